// The headless shell as outside tools see it: curl with a cookie jar, as a browser would use it.
#include "headless_fixture.h"

#include "core/files.h"

#include <cstdio>
#include <cstdlib>

namespace platform::shell::headless {
namespace {

// Collects standard output until end of file and drops the exit status, so a failed command shows
// up only as missing or unexpected text. The command goes through the shell, which leaves quoting
// to the caller.
std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

class HeadlessCurl : public HeadlessFixture {
 protected:
  void SetUp() override {
    if (std::system("curl --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "curl is not installed";
    HeadlessFixture::SetUp();
    // Folder and port come from the base fixture, so its SetUp has to run first.
    jar_ = (folder_ / "jar").string();
    base_ = "http://127.0.0.1:" + std::to_string(shell_->port());
  }
  // The time limit turns a server that never answers into a failed comparison instead of a hung
  // test.
  std::string curl(const std::string& arguments) { return run("curl -s --max-time 10 " + arguments); }

  std::string jar_;
  std::string base_;
};

TEST_F(HeadlessCurl, CookieFromTheUrlFileOpensTheBridge) {
  std::string url = core::files::read_all(folder_ / "headless-url").value();
  url.pop_back();  // line end
  // This request must come first: -c stores the cookie that the later calls send with -b.
  EXPECT_NE(curl("-c " + jar_ + " '" + url + "'").find("start page"), std::string::npos);
  EXPECT_EQ(curl("-b " + jar_ + " -H 'Content-Type: application/json' -d '{\"cmd\":\"echo_cancellation_supported\"}' " +
                 base_ + "/ipc/invoke"),
            R"({"ok":true,"value":true})");
  // No jar is passed, so the missing cookie gives 401; the next two send it and still get 403 for
  // a foreign Origin or Host.
  EXPECT_EQ(curl("-o /dev/null -w '%{http_code}' " + base_ + "/ipc/shell"), "401");
  EXPECT_EQ(curl("-b " + jar_ + " -o /dev/null -w '%{http_code}' -H 'Origin: http://evil.example' " + base_ +
                 "/ipc/shell"),
            "403");
  EXPECT_EQ(curl("-b " + jar_ + " -o /dev/null -w '%{http_code}' -H 'Host: evil.example' " + base_ + "/ipc/shell"),
            "403");
}

TEST_F(HeadlessCurl, CompressedPagesDecodeInCurl) {
  if (curl("--version").find("brotli") == std::string::npos) GTEST_SKIP() << "curl without brotli";
  // Run only to fill the jar; the page itself is discarded.
  curl("-c " + jar_ + " '" + base_ + "/?token=" + kToken + "'");
  // Here -D - prints the headers into the same output as the decoded body, so one string proves
  // both the encoding and the text.
  std::string answer = curl("-b " + jar_ + " --compressed -D - " + base_ + "/meetings");
  EXPECT_NE(answer.find("Content-Encoding: br"), std::string::npos) << answer;
  EXPECT_NE(answer.find("meetings page"), std::string::npos);
}

}  // namespace
}  // namespace platform::shell::headless
