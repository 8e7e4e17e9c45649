#pragma once

#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/child_process.h"

// Puts this process's LC_NUMERIC into a locale whose decimal separator is a comma, as the desktop shell
// does for a user who has one. A machine without such a locale gets one made with localedef into a private
// folder, once per process. The destructor goes back to "C".
namespace fakes {

class CommaDecimalLocale {
 public:
  CommaDecimalLocale() { active_ = try_locale() || (make_private_locale() && try_locale()); }
  ~CommaDecimalLocale() { std::setlocale(LC_NUMERIC, "C"); }
  CommaDecimalLocale(const CommaDecimalLocale&) = delete;
  CommaDecimalLocale& operator=(const CommaDecimalLocale&) = delete;

  // False when no comma locale could be had; the caller skips.
  bool active() const { return active_; }

 private:
  static bool try_locale() {
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8"}) {
      if (std::setlocale(LC_NUMERIC, name) && std::string(std::localeconv()->decimal_point) == ",") return true;
    }
    std::setlocale(LC_NUMERIC, "C");
    return false;
  }

  static bool make_private_locale() {
    static const bool made = [] {
      const auto folder = std::filesystem::temp_directory_path() / "pvln-test-locales";
      std::error_code ec;
      std::filesystem::create_directories(folder, ec);
      const auto target = folder / "de_DE.UTF-8";
      if (!std::filesystem::exists(target / "LC_NUMERIC", ec)) {
        // Made under a name of its own and renamed, so a test process running beside this one never reads
        // a half-written locale.
        const auto made_here = folder / ("de_DE.UTF-8." + std::to_string(::getpid()));
        auto run = core::run_process({"localedef", "-i", "de_DE", "-f", "UTF-8", made_here.string()});
        if (!run || run->exit_code > 1) return false;  // 1: made, with warnings
        std::filesystem::rename(made_here, target, ec);
        if (ec) std::filesystem::remove_all(made_here, ec);
      }
      ::setenv("LOCPATH", folder.c_str(), 1);
      return true;
    }();
    return made;
  }

  bool active_ = false;
};

}  // namespace fakes
