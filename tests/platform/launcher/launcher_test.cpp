// The desktop launcher starts its opener with exactly one argument that no opener can read as an option; the
// chooser and the state registry hand out one launcher per application.
#include "platform/launcher/launcher.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "app/state_registry.h"
#include "platform/launcher/recording_launcher.h"
#include "platform/launcher/xdg_launcher.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::launcher::RecordingLauncher;
using platform::launcher::XdgLauncher;

// A stand-in opener that writes each argument it gets on a line of its own.
class FakeOpener : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "pvln-launcher-XXXXXX").string();
    // mkdtemp replaces the X's inside the buffer it is given, so the pattern has to be a writable
    // string.
    root_ = ::mkdtemp(pattern.data());
    opener_ = root_ / "opener";
    // The script writes to args.part and renames it at the end, so a reader that sees the args
    // file sees all of it. The temporary stream is closed when this statement ends, which matters
    // because a file still open for writing cannot be executed.
    std::ofstream(opener_) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" +
                                  (root_ / "args.part").string() + "\"\nmv \"" + (root_ / "args.part").string() +
                                  "\" \"" + args_file().string() + "\"\n";
    // A newly written file has no execute permission, and the launcher could not start it without
    // this.
    fs::permissions(opener_, fs::perms::owner_all);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  fs::path args_file() const { return root_ / "args"; }

  // The lines the opener wrote, once it has written them.
  std::vector<std::string> received() const {
    // The opener runs as a process of its own, so its output may appear after the launching call
    // has returned. If it never comes, the list is empty after ten seconds and the caller's
    // comparison fails.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!fs::exists(args_file()) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    std::ifstream in(args_file());
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  fs::path root_, opener_;
};

// The name looks like options and contains a space. Made absolute it begins with a slash, so the
// opener cannot take it for an option, and it must arrive as one argument.
TEST_F(FakeOpener, PathBeginningWithADashBecomesOneAbsoluteArgument) {
  fs::create_directories(root_ / "-rf --help");
  const fs::path saved = fs::current_path();
  fs::current_path(root_);
  XdgLauncher launcher(opener_.string());
  auto opened = launcher.open_path("-rf --help");
  // The working directory belongs to the whole process. It is put back before the assertion, which
  // could leave the test early, and before TearDown deletes the folder.
  fs::current_path(saved);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(received(), std::vector<std::string>{(root_ / "-rf --help").string()});
}

TEST_F(FakeOpener, UrlIsPassedAsGivenAndEndedChildrenAreReaped) {
  XdgLauncher launcher(opener_.string());
  ASSERT_TRUE(launcher.open_url("https://example.com/a b?x=1"));
  // The space is neither encoded nor used to split the URL in two.
  EXPECT_EQ(received(), std::vector<std::string>{"https://example.com/a b?x=1"});
  // The args file appears just before the script exits, so the child may still be counted as
  // running here and has to be waited for.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (launcher.running() > 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(launcher.running(), 0u);
}

TEST_F(FakeOpener, TextsWithoutASchemeAreRefusedAndNothingStarts) {
  XdgLauncher launcher(opener_.string());
  // In turn: two leading dashes, an empty text, a name without a colon, and a scheme that begins
  // with a digit.
  for (const char* text : {"-x", "--help", "", "example.com", "1http://x"}) {
    auto opened = launcher.open_url(text);
    ASSERT_FALSE(opened) << text;
    EXPECT_EQ(opened.error(), std::string("not a URL: ") + text);
  }
  // Gives an opener started by mistake time to write its file, since a check made at once could
  // miss it.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(fs::exists(args_file()));
}

TEST_F(FakeOpener, ToolsAreStartedFromTheirArgv) {
  XdgLauncher launcher;
  ASSERT_TRUE(launcher.run_tool({opener_.string(), "--", "-a", "two words"}));
  // The first element names the program and is not among the arguments received. The "--" reaches
  // the tool untouched, and "two words" stays one argument.
  EXPECT_EQ(received(), (std::vector<std::string>{"--", "-a", "two words"}));
  // An empty argv and a program that does not exist are both reported by the call itself, not lost
  // in a child process.
  EXPECT_FALSE(launcher.run_tool({}));
  EXPECT_FALSE(launcher.run_tool({(root_ / "no-such-tool").string()}));
}

struct SchemeCase {
  const char* text;
  bool scheme;
};
class UrlScheme : public ::testing::TestWithParam<SchemeCase> {};

TEST_P(UrlScheme, IsALetterThenLettersDigitsPlusMinusDot) {
  EXPECT_EQ(platform::launcher::has_url_scheme(GetParam().text), GetParam().scheme) << GetParam().text;
}

// Nothing has to follow the colon, so "x-scheme.1:" counts. "C" has no colon, "a b:c" has a space
// before it, and ":x" has no letter in front.
INSTANTIATE_TEST_SUITE_P(Launcher, UrlScheme,
                         ::testing::Values(SchemeCase{"https://x", true}, SchemeCase{"file:///tmp", true},
                                           SchemeCase{"mailto:a@b", true}, SchemeCase{"svn+ssh://h", true},
                                           SchemeCase{"x-scheme.1:", true}, SchemeCase{"-https://x", false},
                                           SchemeCase{"/tmp/x", false}, SchemeCase{"C", false},
                                           SchemeCase{"a b:c", false}, SchemeCase{":x", false}));

TEST(LauncherChoice, TestVariablePicksTheRecordingBackEnd) {
  ::setenv(platform::launcher::kBackendVariable, "test", 1);
  // The variable is looked up at each call, so unsetting it is enough to get the desktop launcher
  // next.
  auto chosen = platform::launcher::make_launcher();
  EXPECT_NE(dynamic_cast<RecordingLauncher*>(chosen.get()), nullptr);
  ::unsetenv(platform::launcher::kBackendVariable);
  auto desktop = platform::launcher::make_launcher();
  EXPECT_NE(dynamic_cast<XdgLauncher*>(desktop.get()), nullptr);
}

// The assembly registers make_launcher()'s choice at start; a launcher a test registered first stays.
TEST(LauncherChoice, RegistryKeepsTheInjectedOrTheFirstMadeLauncher) {
  app::StateRegistry injected_states;
  auto injected = std::make_shared<RecordingLauncher>();
  // Launchers are registered under the interface type, so the recording and the desktop one
  // compete for the same slot and the first keeps it.
  injected_states.manage<platform::launcher::Launcher>(injected);
  injected_states.manage<platform::launcher::Launcher>(platform::launcher::make_launcher());
  EXPECT_EQ(injected_states.get<platform::launcher::Launcher>().get(), injected.get());

  ::setenv(platform::launcher::kBackendVariable, "test", 1);
  app::StateRegistry states;
  states.manage<platform::launcher::Launcher>(platform::launcher::make_launcher());
  auto first = states.get<platform::launcher::Launcher>();
  // This makes another launcher object, so the equal pointers below show that the first
  // registration was kept.
  states.manage<platform::launcher::Launcher>(platform::launcher::make_launcher());
  EXPECT_EQ(states.get<platform::launcher::Launcher>(), first);
  ::unsetenv(platform::launcher::kBackendVariable);
}

TEST(RecordingLauncherTest, RecordsWhatTheDesktopBackEndWouldPassAndFailsOnRequest) {
  RecordingLauncher launcher;
  ASSERT_TRUE(launcher.open_path("/tmp/a folder"));
  ASSERT_TRUE(launcher.open_url("https://x"));
  // The failure is used up by the next call, so the same tool starts normally when asked again.
  launcher.fail_next("cannot start");
  auto failed = launcher.run_tool({"tool", "-v"});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "cannot start");
  ASSERT_TRUE(launcher.run_tool({"tool", "-v"}));
  EXPECT_FALSE(launcher.open_url("-x"));
  auto launches = launcher.launches();
  // Five calls leave three records: the scripted failure and the refused "-x" are not kept. The
  // tool is therefore at index 2, with its program name as the first element of argv.
  ASSERT_EQ(launches.size(), 3u);
  EXPECT_EQ(launches[0].argv, std::vector<std::string>{"/tmp/a folder"});
  EXPECT_EQ(launches[1].kind, RecordingLauncher::Kind::url);
  EXPECT_EQ(launches[2].argv, (std::vector<std::string>{"tool", "-v"}));
}

}  // namespace
