/*
 * Checks how a log file is shown in a terminal window and how a settings pane becomes a command
 * line. The fixture puts a fake xterm in a temporary folder at the front of PATH, and the test of
 * opening and closing points standard error at a file, which is where the console finds its log.
 * The fake records its arguments, so the test can compare the command actually run.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "console_utils/console_utils.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A stand-in terminal on a private PATH that writes its arguments to a file and then waits, as a window would.
class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "pvln-console-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs a writable buffer.
    root_ = ::mkdtemp(pattern.data());
    fs::create_directories(root_ / "bin");
    const fs::path terminal = root_ / "bin" / "xterm";
    // Each argument goes on its own line, so word boundaries stay visible. With exec the sleep
    // takes over the shell's process, so the process started is the one that stays open.
    std::ofstream(terminal) << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << (root_ / "argv").string()
                            << "'\nexec sleep 30\n";
    fs::permissions(terminal, fs::perms::owner_all);
    // The old value is kept for TearDown and also appended to the new one, so the script still
    // finds the system's sleep.
    old_path_ = std::getenv("PATH");
    ::setenv("PATH", ((root_ / "bin").string() + ":" + old_path_).c_str(), 1);
  }
  void TearDown() override {
    ::setenv("PATH", old_path_.c_str(), 1);
    fs::remove_all(root_);
  }
  std::string argv_file() {
    // The terminal runs in its own time: 200 looks, 10 ms apart, allow about 2 seconds. If the
    // file never appears, the text comes back empty.
    for (int i = 0; i < 200 && !fs::exists(root_ / "argv"); ++i) std::this_thread::sleep_for(10ms);
    std::ifstream in(root_ / "argv");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  fs::path root_;
  std::string old_path_;
};

TEST_F(ConsoleTest, TerminalFollowsTheLogFile) {
  // The terminal is told apart by its file name even when given as a full path: this one takes
  // "--" before the command, xterm takes "-e".
  EXPECT_EQ(console_utils::Console::terminal_argv("/usr/bin/gnome-terminal", "/tmp/l"),
            (std::vector<std::string>{"/usr/bin/gnome-terminal", "--", "tail", "-n", "200", "-f", "/tmp/l"}));
  EXPECT_EQ(console_utils::Console::terminal_argv("xterm", "/tmp/l"),
            (std::vector<std::string>{"xterm", "-e", "tail", "-n", "200", "-f", "/tmp/l"}));
}

// Standard error pointed at a file for the test's length, as a service manager would do for the application.
class StderrToFile {
 public:
  // The duplicate keeps the real standard error reachable, so the destructor can put it back.
  explicit StderrToFile(const fs::path& file) : saved_(::dup(STDERR_FILENO)) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
  }
  ~StderrToFile() {
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
  }

 private:
  int saved_;
};

TEST_F(ConsoleTest, ShowHideAndToggleWhenTheLogIsAFile) {
  const fs::path log = root_ / "app.log";
  StderrToFile redirect(log);
  ASSERT_EQ(console_utils::Console::log_file(), log);
  // The first candidate does not exist, so opening succeeds only if the search goes on to the
  // next.
  console_utils::Console console({"no-such-terminal", "xterm"});
  EXPECT_EQ(console.toggle_console(), "Console opened in Terminal");
  EXPECT_EQ(argv_file(), "-e\ntail\n-n\n200\n-f\n" + log.string() + "\n");
  EXPECT_TRUE(console.is_open());
  EXPECT_EQ(console.toggle_console(), "Console closed");
  EXPECT_FALSE(console.is_open());
  // Hiding a console that is already closed is no error and gives the same answer.
  EXPECT_EQ(console.hide_console(), "Console closed");
}

TEST_F(ConsoleTest, WithoutATerminalOrALogFileTheCommandSaysWhy) {
  console_utils::Console console({"no-such-terminal"});
  const auto shown = console.show_console();
  ASSERT_FALSE(shown);
  EXPECT_TRUE(shown.error().starts_with("Failed to open console: ")) << shown.error();
}

TEST_F(ConsoleTest, SettingsPaneMapsOntoTheSettingsTool) {
  // The fake tool is found first on PATH, so the expected path is known whether or not the system
  // has a real one. An empty pane name falls back to "privacy".
  const fs::path tool = root_ / "bin" / "gnome-control-center";
  std::ofstream(tool) << "#!/bin/sh\n";
  fs::permissions(tool, fs::perms::owner_all);
  EXPECT_EQ(console_utils::system_settings_argv("Privacy_Microphone"),
            (std::vector<std::string>{tool.string(), "microphone"}));
  EXPECT_EQ(console_utils::system_settings_argv(""), (std::vector<std::string>{tool.string(), "privacy"}));
}

}  // namespace
