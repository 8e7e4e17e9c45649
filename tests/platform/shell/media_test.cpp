/*
 * Tests byte-range parsing as a plain function, then the /media/audio endpoint over HTTP. The
 * table-driven cases need no server: header and file size go in, offset and length or nothing
 * comes out. The endpoint tests share a fixture that writes real files and installs an admission
 * callback, which has to be in place before a request and is removed afterwards. They expect 200,
 * 206 or 416 for an admitted recording, 404 for a refused path and 401 without the token.
 */
#include "platform/shell/media.h"

#include <fstream>

#include "headless_fixture.h"

namespace platform::shell::headless {
namespace {

namespace fs = std::filesystem;

struct RangeCase {
  // Becomes the suffix of the test name, so it must be unique and use only letters, digits and
  // underscores.
  std::string_view name;
  std::string header;
  std::uint64_t size;
  // Empty means the header yields no usable range. HTTP ends are inclusive, so "bytes=2-5" becomes
  // offset 2 and length 5 - 2 + 1 = 4, while "bytes=-3" of 10 bytes starts at 10 - 3 = 7.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> range;  // offset, length
};
class MediaRanges : public ::testing::TestWithParam<RangeCase> {};

TEST_P(MediaRanges, ReadsOneRangeOfTheFile) {
  auto range = media::parse_range(GetParam().header, GetParam().size);
  ASSERT_EQ(range.has_value(), GetParam().range.has_value());
  // Past the assertion both sides agree, so an empty result here was the expected one and there is
  // nothing to dereference.
  if (!range) return;
  EXPECT_EQ(range->offset, GetParam().range->first);
  EXPECT_EQ(range->length, GetParam().range->second);
}

INSTANTIATE_TEST_SUITE_P(Headers, MediaRanges,
                         ::testing::Values(RangeCase{"open", "bytes=0-", 10, std::pair{0u, 10u}},
                                           RangeCase{"closed", "bytes=2-5", 10, std::pair{2u, 4u}},
                                           RangeCase{"end_past_the_file", "bytes=8-100", 10, std::pair{8u, 2u}},
                                           RangeCase{"suffix", "bytes=-3", 10, std::pair{7u, 3u}},
                                           RangeCase{"suffix_longer_than_the_file", "bytes=-30", 10,
                                                     std::pair{0u, 10u}},
                                           RangeCase{"start_at_the_end", "bytes=10-", 10, std::nullopt},
                                           RangeCase{"end_before_start", "bytes=5-2", 10, std::nullopt},
                                           RangeCase{"several", "bytes=0-1,4-5", 10, std::nullopt},
                                           RangeCase{"other_unit", "items=0-1", 10, std::nullopt},
                                           RangeCase{"not_a_number", "bytes=a-", 10, std::nullopt},
                                           RangeCase{"empty_file", "bytes=-1", 0, std::nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });

// A meeting folder the admission knows, with a ten-byte recording, and a file beside it that it does not.
class MediaFixture : public HeadlessFixture {
 protected:
  void SetUp() override {
    HeadlessFixture::SetUp();
    meeting_ = folder_ / "Weekly_2026-12-16";
    fs::create_directories(meeting_);
    // The temporary stream closes at the end of the statement, so the bytes are on disk before a
    // request reads them.
    std::ofstream(meeting_ / "audio.mp4", std::ios::binary) << "0123456789";
    std::ofstream(folder_ / "secret.wav", std::ios::binary) << "secret";
    // canonical() fails on a path that does not exist, so the folder is created first. The
    // callback compares whole paths, and a symlink in the temporary folder would otherwise spoil
    // the match.
    const fs::path known = fs::canonical(meeting_);
    media::set_admission([known](const fs::path& file) { return file.parent_path() == known; });
  }
  void TearDown() override {
    // The admission is set through a free function, not on a fixture object, so it would outlive
    // this test if left in place.
    media::set_admission(nullptr);
    HeadlessFixture::TearDown();
  }
  httplib::Result get(const fs::path& file, httplib::Headers headers = {}) {
    const std::string target = "/media/audio?path=" + httplib::detail::encode_query_param(file.string());
    return client().Get(target.c_str(), auth(std::move(headers)));
  }
  fs::path meeting_;
};

TEST_F(MediaFixture, AnswersTheWholeFileOrOneRange) {
  auto whole = get(meeting_ / "audio.mp4");
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->status, 200);
  EXPECT_EQ(whole->body, "0123456789");
  EXPECT_EQ(whole->get_header_value("Content-Type"), "audio/mp4");
  EXPECT_EQ(whole->get_header_value("Accept-Ranges"), "bytes");

  auto part = get(meeting_ / "audio.mp4", {{"Range", "bytes=3-5"}});
  ASSERT_TRUE(part);
  EXPECT_EQ(part->status, 206);
  EXPECT_EQ(part->body, "345");
  EXPECT_EQ(part->get_header_value("Content-Range"), "bytes 3-5/10");

  // A player that seeks past the end learns the size instead of getting bytes of another place.
  auto beyond = get(meeting_ / "audio.mp4", {{"Range", "bytes=20-"}});
  ASSERT_TRUE(beyond);
  EXPECT_EQ(beyond->status, 416);
  EXPECT_EQ(beyond->get_header_value("Content-Range"), "bytes */10");
  // The 416 reply may carry a text of its own, but not the start of the recording.
  EXPECT_EQ(beyond->body.find("0123"), std::string::npos);
}

TEST_F(MediaFixture, RefusesWhatNoMeetingFolderHolds) {
  // Two spellings of the file outside, a missing file inside the admitted folder, the folder
  // itself and an empty path all get the same 404.
  for (const fs::path& file :
       {folder_ / "secret.wav", meeting_ / ".." / "secret.wav", meeting_ / "missing.mp4", meeting_, fs::path()}) {
    auto answer = get(file);
    ASSERT_TRUE(answer) << file;
    EXPECT_EQ(answer->status, 404) << file;
    // This covers the file's content and also its name, so a reply that echoed the requested path
    // secret.wav would fail too.
    EXPECT_EQ(answer->body.find("secret"), std::string::npos) << file;
  }
}

TEST_F(MediaFixture, NeedsTheTokenLikeEveryPage) {
  const std::string target =
      "/media/audio?path=" + httplib::detail::encode_query_param((meeting_ / "audio.mp4").string());
  // The file exists and is admitted, so the absent auth() headers alone account for the 401.
  auto answer = client().Get(target.c_str());
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 401);
}

}  // namespace
}  // namespace platform::shell::headless
