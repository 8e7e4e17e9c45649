/*
 * Reads JSON store files and makes sure a damaged one has a second copy before a write may replace
 * it. read() loads the file and passes its text to json_salvage; when the result is not whole,
 * set_aside() asks keep_aside() for a copy, records the outcome in the Reading and announces new
 * copies through tell(). A writer then calls ready_to_replace() with that same Reading, which
 * tries once more if the first attempt failed. One process-wide Notices object, guarded by its
 * mutex, links the reading threads to the notice handler.
 */
#include "core/store_file.h"

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <vector>

#include "core/files.h"
#include "core/json_salvage.h"
#include "core/log.h"

namespace core::store_file {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kTarget = "app_lib::core::store_file";

// While handler is empty, waiting collects the notices; set_notice_handler() empties it in the
// same locked step that installs a handler, so no notice is lost or told twice.
struct Notices {
  std::mutex mutex;
  std::function<void(const SetAside&)> handler;
  std::vector<SetAside> waiting;
};
Notices& notices() {
  static Notices instance;
  return instance;
}

void tell(SetAside set_aside) {
  // The handler is copied under the lock and called after it is released. The mutex is not
  // recursive, so a handler that called set_notice_handler() or read another damaged file would
  // otherwise deadlock.
  std::function<void(const SetAside&)> handler;
  {
    std::lock_guard lock(notices().mutex);
    if (!notices().handler) {
      notices().waiting.push_back(std::move(set_aside));
      return;
    }
    handler = notices().handler;
  }
  handler(set_aside);
}

std::string system_error(int error) { return std::strerror(error); }

// An earlier copy of the same bytes set aside by an earlier start that never got to replace the file.
std::optional<fs::path> earlier_copy(const fs::path& path, std::string_view prefix, std::string_view bytes) {
  // An unreadable directory gives an empty iteration here, so the answer is simply "no earlier
  // copy".
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(path.parent_path(), ec)) {
    const std::string name = entry.path().filename().string();
    // The cheap tests on name, type and size come first, so only a file of exactly the right
    // length is read and compared.
    if (!name.starts_with(prefix) || !entry.is_regular_file(ec) || entry.file_size(ec) != bytes.size()) continue;
    if (auto held = files::read_all(entry.path()); held && *held == bytes) return entry.path();
  }
  return std::nullopt;
}

// fresh is false when an earlier copy was reused; set_aside() then sends no second notice for the
// same damage.
struct Kept {
  fs::path path;
  bool fresh;
};

// Keeps the file's bytes under "<name>.damaged-<UTC time>": a second name for the same file where the file
// system allows it (nothing to copy, nothing that can fail half-way), else a private copy of the bytes read,
// else, for a file that could not be read, the file itself moved there.
std::expected<Kept, std::string> keep_aside(const fs::path& path, std::optional<std::string_view> bytes) {
  struct stat facts {};
  if (::stat(path.c_str(), &facts) != 0) return std::unexpected(system_error(errno));
  if (!S_ISREG(facts.st_mode)) return std::unexpected(std::string("not a regular file"));
  const std::string prefix = path.filename().string() + ".damaged-";
  if (bytes)
    if (auto earlier = earlier_copy(path, prefix, *bytes)) return Kept{*earlier, false};

  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  const std::string stamp = fmt::format("{:%Y%m%dT%H%M%SZ}", now);
  auto free_name = [&]() -> std::optional<fs::path> {
    // Two copies within one second get different names: the first has no suffix, the next ones
    // "-2" up to "-99". symlink_status does not follow links, so a dangling symbolic link also
    // counts as a taken name.
    for (int n = 1; n < 100; ++n) {
      fs::path candidate = path.parent_path() / (prefix + stamp + (n > 1 ? fmt::format("-{}", n) : ""));
      std::error_code ec;
      if (!fs::exists(fs::symlink_status(candidate, ec))) return candidate;
    }
    return std::nullopt;
  };
  auto name = free_name();
  if (!name) return std::unexpected(std::string("every name for the copy is taken"));
  // link() fails if the name was taken since free_name() looked, so it never overwrites. Both
  // names share one inode, so the chmod changes the original too: 0644 becomes 0600.
  if (::link(path.c_str(), name->c_str()) == 0) {
    // The same file under two names: what it held stays the user's alone.
    if ((facts.st_mode & 077) != 0 && facts.st_uid == ::geteuid()) ::chmod(name->c_str(), facts.st_mode & 0700);
    return Kept{*name, true};
  }
  // Saved at once, because the rename below may overwrite errno and the error reported at the end
  // is the one from link().
  const int link_error = errno;
  if (bytes) {
    if (auto copied = files::write_atomic(*name, *bytes, 0600); !copied) return std::unexpected(copied.error());
    return Kept{*name, true};
  }
  // After this move nothing is left under the original path; it is reached only when there are no
  // bytes to copy.
  if (::rename(path.c_str(), name->c_str()) == 0) return Kept{*name, true};
  return std::unexpected(system_error(link_error));
}

// On failure kept_as stays as it was, which keeps replaceable() false. On success an older failure
// text is cleared, since ready_to_replace() may call this again with the same Reading.
void set_aside(const fs::path& path, std::optional<std::string_view> bytes, Reading& reading) {
  auto kept = keep_aside(path, bytes);
  if (!kept) {
    reading.failure = kept.error();
    return;
  }
  reading.kept_as = kept->path;
  reading.failure.clear();
  if (kept->fresh) tell({path, kept->path});
}

void warn(const fs::path& path, const Reading& reading, const std::string& what) {
  if (reading.kept_as)
    core::log::warn(kTarget,
                    "Could not read all of {} ({}); what could be read is kept, and the file is set aside as {}",
                    path.string(), what, reading.kept_as->string());
  else
    core::log::warn(kTarget,
                    "Could not read all of {} ({}); what could be read is kept, and the file could not be set aside "
                    "({}), so it is not replaced",
                    path.string(), what, reading.failure);
}

}  // namespace

Reading read(const fs::path& path) {
  Reading reading;
  std::error_code ec;
  const auto status = fs::status(path, ec);
  if (!fs::exists(status)) return reading;
  // Set before any reading, so each early return below reports a file that is not whole.
  reading.whole = false;
  if (!fs::is_regular_file(status)) {
    reading.failure = "not a regular file";
    core::log::warn(kTarget, "Could not read {}: not a regular file; it is not replaced", path.string());
    return reading;
  }
  auto text = files::read_all(path);
  if (!text) {
    set_aside(path, std::nullopt, reading);
    warn(path, reading, text.error());
    return reading;
  }
  auto salvaged = json_salvage::salvage_object(*text);
  reading.value = std::move(salvaged.value);
  if (salvaged.whole) {
    reading.whole = true;
    return reading;
  }
  set_aside(path, std::string_view(*text), reading);
  warn(path, reading,
       fmt::format("damaged at byte {} of {}; {} left out", salvaged.damage_at, text->size(),
                   salvaged.dropped == 1 ? std::string("1 value") : fmt::format("{} values", salvaged.dropped)));
  return reading;
}

std::expected<void, std::string> ready_to_replace(const fs::path& path, Reading& reading) {
  std::error_code ec;
  // Nothing at the path means nothing to lose, so the write may go ahead even after a failed
  // reading.
  if (reading.replaceable() || !fs::exists(fs::symlink_status(path, ec))) return {};
  // The Reading does not hold the raw bytes, so they are read again; text must stay alive while
  // set_aside() uses the view into it.
  auto text = files::read_all(path);
  set_aside(path, text ? std::optional<std::string_view>(*text) : std::nullopt, reading);
  if (reading.replaceable()) {
    core::log::warn(kTarget, "{} is set aside as {} before it is replaced", path.string(), reading.kept_as->string());
    return {};
  }
  return std::unexpected(fmt::format("{} could not be read whole and could not be set aside ({}); it is not replaced",
                                     path.string(), reading.failure));
}

void set_notice_handler(std::function<void(const SetAside&)> handler) {
  // Waiting notices are delivered on the calling thread, outside the lock. An empty handler leaves
  // them queued for the next one.
  std::vector<SetAside> waiting;
  {
    std::lock_guard lock(notices().mutex);
    notices().handler = handler;
    if (handler) waiting.swap(notices().waiting);
  }
  for (const auto& set_aside : waiting) handler(set_aside);
}

}  // namespace core::store_file
