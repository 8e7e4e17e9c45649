/*
 * Checks the GTK shell's accelerator translation, page permissions, origin and window tests, and
 * autostart entry against fixed expectations. Accelerators and permissions run as parameterised
 * suites, where a table row supplies the input, the expected result and the test name. The
 * autostart tests share a fixture that points XDG_CONFIG_HOME at a scratch directory before each
 * test body, so the entry is written there and not in the user's own configuration.
 */
#include "platform/shell/gtk/autostart.h"
#include "platform/shell/gtk/capability.h"
#include "platform/shell/gtk/menus.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace platform::shell::gtk {
namespace {

struct AccelCase {
  // Becomes part of the GoogleTest name, so it must be unique in its suite and hold only letters,
  // digits and underscores.
  std::string_view name;
  std::string_view input;
  // An empty optional means the whole text is refused; an unknown modifier or key yields no
  // partial accelerator.
  std::optional<std::string> expected;
};
class Accelerators : public ::testing::TestWithParam<AccelCase> {};

TEST_P(Accelerators, BecomeGtkNotation) { EXPECT_EQ(gtk_accelerator(GetParam().input), GetParam().expected); }

// In "CmdOrCtrl++" the first plus separates and the second is the key, spelled out as "plus", so
// splitting at each plus would lose it. Letters come out in lower case: N becomes n, and Shift
// appears only as its own modifier.
INSTANTIATE_TEST_SUITE_P(
    Menus, Accelerators,
    ::testing::Values(AccelCase{"ctrl_letter", "CmdOrCtrl+N", "<Control>n"},
                      AccelCase{"shift_digit", "CmdOrCtrl+Shift+1", "<Control><Shift>1"},
                      AccelCase{"comma", "CmdOrCtrl+,", "<Control>comma"},
                      AccelCase{"plus_key", "CmdOrCtrl++", "<Control>plus"},
                      AccelCase{"alt_function", "Alt+F4", "<Alt>F4"},
                      AccelCase{"named_key", "Ctrl+Enter", "<Control>Return"},
                      AccelCase{"unknown_modifier", "Hyper+K", std::nullopt},
                      AccelCase{"unknown_key", "CmdOrCtrl+Foo", std::nullopt},
                      AccelCase{"empty", "", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

struct GrantCase {
  std::string_view name;
  std::string_view plugin;
  std::string_view op;
  bool allowed;
};
class Capability : public ::testing::TestWithParam<GrantCase> {};

TEST_P(Capability, GrantsOnlyWhatTheCapabilityNames) {
  EXPECT_EQ(capability_allows(GetParam().plugin, GetParam().op), GetParam().allowed);
}

// Permission hangs on the pair, not on the plugin alone: window allows set_title but refuses
// set_size, and os allows platform but refuses hostname.
INSTANTIATE_TEST_SUITE_P(
    Pages, Capability,
    ::testing::Values(GrantCase{"notify", "notification", "notify", true},
                      GrantCase{"store_save", "store", "save", true},
                      GrantCase{"dialog_save", "dialog", "save", true},
                      GrantCase{"window_query", "window", "is_visible", true},
                      GrantCase{"window_title", "window", "set_title", true},
                      GrantCase{"window_show", "window", "show", false},
                      GrantCase{"window_resize", "window", "set_size", false},
                      GrantCase{"clipboard", "clipboard-manager", "read_text", false},
                      GrantCase{"global_shortcut", "global-shortcut", "register", false},
                      GrantCase{"shell_open", "shell", "open", false},
                      GrantCase{"autostart", "autostart", "enable", true},
                      GrantCase{"os_platform", "os", "platform", true},
                      GrantCase{"os_hostname", "os", "hostname", false},
                      GrantCase{"process_restart", "process", "restart", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Origins, OnlyTheApplicationsOwnPagesCount) {
  EXPECT_TRUE(is_app_origin("app://localhost/"));
  EXPECT_TRUE(is_app_origin("app://localhost/meetings?tab=tasks"));
  // Starts with the same text as an accepted origin, so a bare prefix comparison would let this
  // other host through.
  EXPECT_FALSE(is_app_origin("app://localhost.evil.example/"));
  EXPECT_FALSE(is_app_origin("https://app.parvolen.example/"));
  EXPECT_FALSE(is_app_origin("about:blank"));
  EXPECT_FALSE(is_app_origin(""));
  EXPECT_TRUE(window_in_capability("main"));
  EXPECT_TRUE(window_in_capability("dictation-pill"));
  EXPECT_FALSE(window_in_capability("login"));
}

class Autostart : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at once apart. Tests within one process reuse
    // the path, so each relies on TearDown having emptied it.
    dir_ = std::filesystem::temp_directory_path() / ("pvln-autostart-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    ::setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

TEST_F(Autostart, EntryQuotesTheExecutable) {
  // Quotes and the dollar sign gain a backslash inside the quoted Exec value, while a percent sign
  // is doubled because a single one starts a field code: 100%$bin becomes 100%%\$bin.
  const auto text = autostart::entry_text("/opt/my apps/parvolen \"log\"/100%$bin");
  EXPECT_NE(text.find("Exec=\"/opt/my apps/parvolen \\\"log\\\"/100%%\\$bin\"\n"), std::string::npos) << text;
  EXPECT_TRUE(text.starts_with("[Desktop Entry]\nType=Application\n"));
}

TEST_F(Autostart, EnableWritesTheEntryAndDisableRemovesIt) {
  EXPECT_EQ(autostart::entry_path(), dir_ / "autostart" / "com.parvolen.app.desktop");
  EXPECT_FALSE(autostart::is_enabled());
  // SetUp creates only dir_, so the autostart folder below it does not exist yet. ASSERT stops
  // here on failure, since the steps below read the written file.
  ASSERT_TRUE(autostart::enable("/usr/bin/parvolen-log"));
  EXPECT_TRUE(autostart::is_enabled());
  std::ifstream in(autostart::entry_path());
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(all.find("Exec=\"/usr/bin/parvolen-log\""), std::string::npos);
  ASSERT_TRUE(autostart::disable());
  EXPECT_FALSE(autostart::is_enabled());
  EXPECT_TRUE(autostart::disable()) << "disabling twice is not an error";
}

}  // namespace
}  // namespace platform::shell::gtk
