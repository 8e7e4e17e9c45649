/*
 * Checks parse_sha256sums on literal lists and ensure_ytdlp against a local download host. The
 * fixture points PARVOLEN_YTDLP_RELEASE_URL at that host, publishes a checksum list with an
 * executable, and gives the test a temporary tool folder. A test arranges what the host serves,
 * what is installed and how old the recorded check is, then looks at the request log, the
 * executable's bytes and the saved state. The list is requested before the executable, so the
 * request count shows how far a preparation went: 0 for a fresh tool, 1 for an unchanged digest, 2
 * for a download.
 */
#include "audio/import/ytdlp_tool.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "core/hashing.h"
#include "database/test_support.h"
#include "fakes/download_host.h"

namespace {

namespace fs = std::filesystem;
using audio::import::ToolState;

// The list is searched for yt-dlp_linux. `digest` is the expected answer in lower case, and
// nullopt means that no line yields one.
struct SumsCase {
  std::string name;
  std::string list;
  std::optional<std::string> digest;
};
class ParseSums : public ::testing::TestWithParam<SumsCase> {};

TEST_P(ParseSums, FindsTheDigestOfTheName) {
  EXPECT_EQ(audio::import::parse_sha256sums(GetParam().list, "yt-dlp_linux"), GetParam().digest);
}

// Both have the 64 hex digits of a SHA-256. The upper-case one is expected back as 64 'b', which
// shows that the parser lowers its answer.
const std::string kHex(64, 'a');
const std::string kUpper(64, 'B');

// A bad line is skipped rather than ending the search: in short_digest_skipped the name first
// follows 63 digits and is found on the second line. The name must match whole, so
// yt-dlp_linux.zip does not count, and a "\r\n" ending must not stick to it.
INSTANTIATE_TEST_SUITE_P(
    YtdlpTool, ParseSums,
    ::testing::Values(
        SumsCase{"plain", kHex + "  yt-dlp_linux\n", kHex},
        SumsCase{"asterisk_and_upper_case", "x  other\r\n" + kUpper + " *yt-dlp_linux\r\n", std::string(64, 'b')},
        SumsCase{"extra_tokens_ignored", kHex + " yt-dlp_linux trailing words", kHex},
        SumsCase{"short_digest_skipped", std::string(63, 'a') + "  yt-dlp_linux\n" + kUpper + "  yt-dlp_linux",
                 std::string(64, 'b')},
        SumsCase{"not_hex_skipped", std::string(63, 'a') + "g  yt-dlp_linux\n", std::nullopt},
        SumsCase{"other_names_only", kHex + "  yt-dlp_macos\n" + kHex + "  yt-dlp_linux.zip", std::nullopt},
        SumsCase{"one_token_lines", kHex + "\n\n", std::nullopt}),
    [](const auto& info) { return info.param.name; });

// Whole seconds since the epoch, the unit of checked_at. The tests subtract from it to set an age:
// 23 * 3600 back is still fresh, 25 * 3600 back is due.
std::uint64_t now_secs() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

std::string read(const fs::path& path) { return database::testing::read_file(path); }

// A release host with a checksum list and an executable, and a tool folder of its own.
class Provisioning : public ::testing::Test {
 protected:
  // The variable belongs to the whole process, so it is set before a test calls ensure_ytdlp and
  // removed in TearDown, while host_ still exists.
  void SetUp() override {
    ::setenv("PARVOLEN_YTDLP_RELEASE_URL", (host_.base_url() + "/releases/latest/download/").c_str(), 1);
    publish("#!/bin/sh\necho release one\n");
  }
  void TearDown() override { ::unsetenv("PARVOLEN_YTDLP_RELEASE_URL"); }

  static std::string digest(const std::string& bytes) { return core::hashing::to_hex(core::hashing::sha256(bytes)); }
  // Serves `bytes` as the executable, listed with `listed` (its own digest by default).
  void publish(const std::string& bytes, std::optional<std::string> listed = std::nullopt) {
    // The macOS line comes first, so a parser that took the first digest of the list would fail
    // here. Passing a `listed` that is not the digest of `bytes` produces a checksum mismatch.
    host_.serve("/releases/latest/download/SHA2-256SUMS",
                fakes::Served::bytes(std::string(64, 'c') + "  yt-dlp_macos\n" + listed.value_or(digest(bytes)) +
                                     "  yt-dlp_linux\n"));
    host_.serve("/releases/latest/download/yt-dlp_linux", fakes::Served::bytes(bytes));
  }
  void down() {
    host_.serve("/releases/latest/download/SHA2-256SUMS", fakes::Served::missing());
    host_.serve("/releases/latest/download/yt-dlp_linux", fakes::Served::missing());
  }
  // Leaves the folder as an earlier preparation would. Bytes and state are given separately, so a
  // test can pair a digest with whatever check time it needs.
  void install(const std::string& bytes, ToolState state) {
    fs::create_directories(dir());
    // The temporary stream closes at the end of this statement, so the bytes are written out
    // before the mode is set or the file is read.
    std::ofstream(executable()) << bytes;
    fs::permissions(executable(), static_cast<fs::perms>(0755));
    audio::import::write_state(dir(), state);
  }
  fs::path dir() const { return tmp_.path() / "tools" / "yt-dlp"; }
  fs::path executable() const { return dir() / "yt-dlp_linux"; }
  std::size_t requests() const { return host_.requests().size(); }

  database::testing::TempDir tmp_;
  fakes::DownloadHost host_;
};

TEST_F(Provisioning, AnAbsentToolIsDownloadedCheckedAndRemembered) {
  const std::string release = "#!/bin/sh\necho release one\n";
  auto got = audio::import::ensure_ytdlp(dir());
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, executable());
  EXPECT_EQ(host_.requests(), (std::vector<std::string>{"/releases/latest/download/SHA2-256SUMS",
                                                        "/releases/latest/download/yt-dlp_linux"}));
  EXPECT_EQ(read(executable()), release);
  // owner_all is 0700: the owner may run the file, and group and others get no access.
  EXPECT_EQ(fs::status(executable()).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_FALSE(fs::exists(dir() / "yt-dlp_linux.part"));
  const std::string state = read(dir() / "state.json");
  // The time is not known exactly, so the text is compared up to it and the rest is read as a
  // number; stod stops at the closing brace.
  const std::string prefix = "{\"sha256\":\"" + digest(release) + "\",\"checked_at\":";
  ASSERT_TRUE(state.starts_with(prefix)) << state;
  EXPECT_NEAR(std::stod(state.substr(prefix.size())), static_cast<double>(now_secs()), 5);
}

TEST_F(Provisioning, AFreshToolIsUsedWithoutAnyRequest) {
  // A check time one hour ahead, as after the clock was set back, also counts as fresh. The host
  // offers different bytes throughout, so a surviving "old" shows that the release was not
  // consulted.
  for (std::uint64_t checked : {now_secs() - 23 * 3600, now_secs() + 3600}) {
    install("old", ToolState{digest("old"), checked});
    auto got = audio::import::ensure_ytdlp(dir());
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(requests(), 0u);
    EXPECT_EQ(read(executable()), "old");
  }
}

TEST_F(Provisioning, ADueToolWithTheSameDigestOnlyRenewsTheCheck) {
  const std::string release = "#!/bin/sh\necho release one\n";
  install(release, ToolState{digest(release), now_secs() - 25 * 3600});
  auto got = audio::import::ensure_ytdlp(dir());
  ASSERT_TRUE(got) << got.error();
  // The listed digest equals the recorded one, so the executable is not requested again.
  EXPECT_EQ(host_.requests(), std::vector<std::string>{"/releases/latest/download/SHA2-256SUMS"});
  EXPECT_EQ(read(executable()), release);
  const ToolState state = audio::import::read_state(dir());
  EXPECT_EQ(state.sha256, digest(release));
  EXPECT_GE(state.checked_at, now_secs() - 5);
}

TEST_F(Provisioning, ANewReleaseReplacesTheOldOne) {
  install("old", ToolState{digest("old"), now_secs() - 25 * 3600});
  publish("new release");
  ASSERT_TRUE(audio::import::ensure_ytdlp(dir()));
  EXPECT_EQ(read(executable()), "new release");
  EXPECT_EQ(audio::import::read_state(dir()).sha256, digest("new release"));
}

TEST_F(Provisioning, AStateWithOneKeyCountsAsEmpty) {
  install("old", ToolState{});
  // Replaces the state that install() wrote. The time is recent, so had it been accepted on its
  // own, the tool would count as fresh and there would be no request.
  std::ofstream(dir() / "state.json") << "{\"checked_at\":" << now_secs() << "}";
  publish("old");
  ASSERT_TRUE(audio::import::ensure_ytdlp(dir()));
  EXPECT_EQ(requests(), 2u) << "an unknown digest differs from the listed one";
  EXPECT_EQ(audio::import::read_state(dir()).sha256, digest("old"));
}

TEST_F(Provisioning, WithoutTheNetworkAnInstalledCopyServesAndAnAbsentOneFails) {
  down();
  auto absent = audio::import::ensure_ytdlp(dir());
  ASSERT_FALSE(absent);
  EXPECT_TRUE(absent.error().starts_with("Could not download the link downloader: ")) << absent.error();
  EXPECT_FALSE(fs::exists(executable()));

  install("old", ToolState{digest("old"), now_secs() - 25 * 3600});
  auto installed = audio::import::ensure_ytdlp(dir());
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(read(executable()), "old");
  EXPECT_EQ(audio::import::read_state(dir()).checked_at, now_secs() - 25 * 3600) << "still due";
}

TEST_F(Provisioning, AListedExecutableThatCannotBeFetchedLeavesTheInstalledCopy) {
  install("old", ToolState{digest("old"), now_secs() - 25 * 3600});
  publish("new release");
  // Must follow publish(), which sets both paths. The list now names a new digest while the
  // executable itself is missing.
  host_.serve("/releases/latest/download/yt-dlp_linux", fakes::Served::missing());
  auto got = audio::import::ensure_ytdlp(dir());
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(read(executable()), "old");
  EXPECT_EQ(audio::import::read_state(dir()).sha256, digest("old"));
}

TEST_F(Provisioning, AWrongDigestRefusesAndWritesNothing) {
  publish("tampered", digest("genuine"));
  auto absent = audio::import::ensure_ytdlp(dir());
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error(), "The downloaded yt-dlp failed its checksum check (expected " + digest("genuine") +
                                ", got " + digest("tampered") + ")");
  EXPECT_FALSE(fs::exists(executable()));
  EXPECT_FALSE(fs::exists(dir() / "yt-dlp_linux.part"));

  const ToolState old{digest("old"), now_secs() - 25 * 3600};
  install("old", old);
  // A failed download falls back to the installed copy, but a mismatch is an error even with one.
  // The old check time stays, so the tool is still due.
  auto installed = audio::import::ensure_ytdlp(dir());
  ASSERT_FALSE(installed) << "a copy exists, yet the failed check is the answer";
  EXPECT_EQ(read(executable()), "old");
  EXPECT_EQ(audio::import::read_state(dir()).checked_at, old.checked_at);
}

TEST_F(Provisioning, AListWithoutTheExecutableFailsEvenWithACopy) {
  host_.serve("/releases/latest/download/SHA2-256SUMS",
              fakes::Served::bytes(std::string(64, 'c') + "  yt-dlp_macos\n"));
  install("old", ToolState{digest("old"), now_secs() - 25 * 3600});
  auto got = audio::import::ensure_ytdlp(dir());
  // The list was reached, so this is not handled like a lost network: the installed copy is not
  // offered.
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "The yt-dlp release lists no checksum for yt-dlp_linux");
}

TEST_F(Provisioning, TwoPreparationsAtOnceDownloadOnce) {
  std::vector<std::expected<fs::path, std::string>> results(2);
  {
    // Each thread writes its own element, and both are joined at the closing brace, before the
    // results are read. Two requests are one list and one executable, so the later preparation
    // used what the earlier one had stored.
    std::jthread a([&] { results[0] = audio::import::ensure_ytdlp(dir()); });
    std::jthread b([&] { results[1] = audio::import::ensure_ytdlp(dir()); });
  }
  for (const auto& r : results) ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(requests(), 2u);
  EXPECT_EQ(read(executable()), "#!/bin/sh\necho release one\n");
}

}  // namespace
