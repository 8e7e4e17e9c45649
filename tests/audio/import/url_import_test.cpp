/*
 * Exercises the import of audio from a link, from the typed text to the file in the download
 * folder. Tables of cases cover the functions that only compute: link checks, output parsing,
 * title choice and time limits. Downloads run a shell script in place of yt-dlp, so processes,
 * output and files are real while no media site is contacted. The PVLOG_ markers join the two
 * sides: the command line asks yt-dlp to print them, and the parser looks for them in its output.
 * Progress, cancelling and time pass through DownloadHooks, which lets a test record the reports
 * or move the clock by hand.
 */
#include "audio/import/url_import.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <cerrno>
#include <fstream>
#include <future>
#include <thread>

#include "core/hashing.h"
#include "database/test_support.h"
#include "fakes/ytdlp_stub.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using audio::import::FileLine;
using audio::import::OutputLine;
using audio::import::ProgressLine;
using audio::import::TitleLine;

// --- the link as typed ---------------------------------------------------------------------------------

struct LinkCase {
  std::string name;
  std::string input;
  std::string outcome;  // the serialised link, or the message
};
class ValidateUrl : public ::testing::TestWithParam<LinkCase> {};

TEST_P(ValidateUrl, GivesTheLinkOrTheSentence) {
  auto url = audio::import::validate_url(GetParam().input);
  // Link and message share one column, so a link accepted by mistake shows up as an address where
  // a sentence was expected.
  EXPECT_EQ(url ? url->href() : url.error(), GetParam().outcome);
}

// Builds a link of exactly n bytes, counting the 20 bytes of the head: of_bytes(2048) adds 2028
// letters. n must be at least 20, because the subtraction is unsigned.
std::string of_bytes(std::size_t n) {
  const std::string head = "https://example.com/";
  return head + std::string(n - head.size(), 'a');
}

// Outer blanks go first, including the no-break space U+00A0, so a text of blanks counts as empty.
// An accepted link comes back normalised, with a lower-case host and "/" for an empty path, while
// query and fragment stay. The limit is inclusive: 2048 bytes pass and 2049 do not.
INSTANTIATE_TEST_SUITE_P(
    UrlImport, ValidateUrl,
    ::testing::Values(LinkCase{"spaces_around", " \t https://Example.COM\u00a0", "https://example.com/"},
                      LinkCase{"empty", "   ", "Please enter a link."},
                      LinkCase{"bytes_2048", of_bytes(2048), of_bytes(2048)},
                      LinkCase{"bytes_2049", of_bytes(2049), "The link is too long."},
                      LinkCase{"space_inside", "https://example.com/a b", "The link must not contain spaces."},
                      LinkCase{"wide_space_inside", "https://example.com/a\u3000b",
                               "The link must not contain spaces."},
                      LinkCase{"no_scheme", "example.com/talk", "This is not a valid link."},
                      LinkCase{"ftp", "ftp://example.com/x.mp3", "Only http and https links are supported."},
                      LinkCase{"file", "file:///tmp/x.mp3", "Only http and https links are supported."},
                      LinkCase{"scheme_only", "https://", "This is not a valid link."},
                      LinkCase{"query_kept", "http://v.example/watch?v=1#t=3", "http://v.example/watch?v=1#t=3"}),
    [](const auto& info) { return info.param.name; });

// --- what yt-dlp prints --------------------------------------------------------------------------------

struct LineCase {
  std::string name;
  std::string line;
  // std::monostate stands for a line that carries nothing to use, be it without a marker or with
  // an unusable value.
  OutputLine meaning;
};
class ParseOutputLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(ParseOutputLine, ReadsTheMarkers) {
  const auto got = audio::import::parse_output_line(GetParam().line);
  const auto& want = GetParam().meaning;
  // Must be fatal: the std::get calls below throw if the expected value holds another alternative
  // than the parsed one.
  ASSERT_EQ(got.index(), want.index());
  if (auto* p = std::get_if<ProgressLine>(&got)) {
    EXPECT_FLOAT_EQ(p->percent, std::get<ProgressLine>(want).percent);
  }
  if (auto* t = std::get_if<TitleLine>(&got)) {
    EXPECT_EQ(t->title, std::get<TitleLine>(want).title);
  }
  if (auto* f = std::get_if<FileLine>(&got)) {
    EXPECT_EQ(f->path, std::get<FileLine>(want).path);
  }
}

// Percentages are clamped to 0..100, so 150 becomes 100 and -3 becomes 0, while N/A and nan yield
// no progress at all. Titles lose outer blanks and a trailing carriage return, and NA, which
// yt-dlp prints for a missing field, counts as no title. A marker needs a space after it, so
// PVLOG_TITLEx is an ordinary line.
INSTANTIATE_TEST_SUITE_P(
    UrlImport, ParseOutputLine,
    ::testing::Values(LineCase{"progress_padded", "PVLOG_PROGRESS  42.7%", ProgressLine{42.7f}},
                      LineCase{"progress_over", "PVLOG_PROGRESS 150%%", ProgressLine{100.0f}},
                      LineCase{"progress_under", "PVLOG_PROGRESS -3%", ProgressLine{0.0f}},
                      LineCase{"progress_unknown", "PVLOG_PROGRESS N/A", std::monostate{}},
                      LineCase{"progress_nan", "PVLOG_PROGRESS nan%", std::monostate{}},
                      LineCase{"title", "  PVLOG_TITLE  Quarterly review \r", TitleLine{"Quarterly review"}},
                      LineCase{"title_na", "PVLOG_TITLE NA", std::monostate{}},
                      LineCase{"title_empty", "PVLOG_TITLE    ", std::monostate{}},
                      LineCase{"file", "PVLOG_FILE /tmp/x/audio.m4a", FileLine{"/tmp/x/audio.m4a"}},
                      LineCase{"marker_without_space", "PVLOG_TITLEx", std::monostate{}},
                      LineCase{"other", "[download] Destination: audio.m4a", std::monostate{}}),
    [](const auto& info) { return info.param.name; });

struct TitleCase {
  std::string name;
  // Absent and blank are different inputs with the same effect: the choice moves on to the found
  // title.
  std::optional<std::string> given;
  std::optional<std::string> found;
  std::string url;
  std::string title;
};
class MeetingTitle : public ::testing::TestWithParam<TitleCase> {};

TEST_P(MeetingTitle, FirstNotEmptyAndCut) {
  auto url = audio::import::validate_url(GetParam().url);
  ASSERT_TRUE(url);
  EXPECT_EQ(audio::import::meeting_title(GetParam().given, GetParam().found, *url), GetParam().title);
}

// Joins whole pieces, so a character of several bytes is never split; times of zero or less gives
// an empty string.
std::string repeated(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// The order is given title, found title, then the host without its port. The last case shows that
// the cut counts characters: "ä" takes two bytes in UTF-8, so the 200 that remain fill 400 bytes.
INSTANTIATE_TEST_SUITE_P(
    UrlImport, MeetingTitle,
    ::testing::Values(
        TitleCase{"given", " Standup ", "Page", "https://a.example/x", "Standup"},
        TitleCase{"blank_given_takes_found", "   ", " Page ", "https://a.example/x", "Page"},
        TitleCase{"host_when_none", std::nullopt, std::nullopt, "https://Talks.Example.ORG/x", "talks.example.org"},
        TitleCase{"ip_host", std::nullopt, std::nullopt, "http://127.0.0.1:8080/x", "127.0.0.1"},
        TitleCase{"cut_to_200_characters", repeated("ä", 300), std::nullopt, "https://a.example/", repeated("ä", 200)}),
    [](const auto& info) { return info.param.name; });

TEST(UrlImport, CommandLinesEndWithTheLinkAfterADoubleDash) {
  auto url = audio::import::validate_url("https://example.com/-v");
  ASSERT_TRUE(url);
  const auto args = audio::import::ytdlp_args(*url, "/tmp/dl", fs::path("/usr/bin/ffmpeg"));
  // The full list is compared, order included. In yt-dlp --print turns on quiet mode and can imply
  // a simulated run, hence --progress and --no-simulate. --newline puts each progress report on
  // its own line, which the line parser needs, and --ignore-config keeps the user's own settings
  // from changing the output.
  const std::vector<std::string> want{
      "--ignore-config",
      "--no-playlist",
      "--no-mtime",
      "--match-filter",
      "!is_live",
      "-f",
      "bestaudio[ext=m4a]/bestaudio[ext=mp3]/bestaudio[ext=webm]/best[ext=mp4]/bestaudio/best",
      "--max-filesize",
      "4G",
      "--socket-timeout",
      "30",
      "--retries",
      "3",
      "--no-simulate",
      "--newline",
      "--progress",
      "--progress-template",
      "download:PVLOG_PROGRESS %(progress._percent_str)s",
      "--print",
      "before_dl:PVLOG_TITLE %(title)s",
      "--print",
      "after_move:PVLOG_FILE %(filepath)s",
      "-o",
      "/tmp/dl/audio.%(ext)s",
      "--ffmpeg-location",
      "/usr/bin/ffmpeg",
      "--",
      "https://example.com/-v"};
  EXPECT_EQ(args, want);
  auto without = audio::import::ytdlp_args(*url, "/tmp/dl", std::nullopt);
  // Without an FFmpeg path both the option and its value disappear, two entries in all, and the
  // double dash still stands right before the link.
  EXPECT_EQ(without.size(), want.size() - 2);
  EXPECT_EQ(without[without.size() - 2], "--");
  EXPECT_EQ(audio::import::ytdlp_title_args(*url),
            (std::vector<std::string>{"--ignore-config", "--no-playlist", "--skip-download", "--no-warnings",
                                      "--socket-timeout", "15", "--print", "PVLOG_TITLE %(title)s", "--",
                                      "https://example.com/-v"}));
}

struct WatchdogCase {
  std::string name;
  bool cancelled;
  std::chrono::seconds since_activity;
  std::chrono::seconds since_start;
  // An empty verdict lets the download go on; a text ends it and becomes its error.
  std::optional<std::string> verdict;
};
class Watchdog : public ::testing::TestWithParam<WatchdogCase> {};

TEST_P(Watchdog, EndsADownloadOnlyPastItsLimits) {
  EXPECT_EQ(audio::import::watchdog_verdict(GetParam().cancelled, GetParam().since_activity, GetParam().since_start),
            GetParam().verdict);
}

// Both limits are inclusive: exactly 120 s of silence or 7200 s in total is still allowed, one
// second more is not. The last case breaks both limits and is cancelled as well, which shows that
// the cancel is reported first.
INSTANTIATE_TEST_SUITE_P(
    UrlImport, Watchdog,
    ::testing::Values(WatchdogCase{"quiet_120s", false, 120s, 130s, std::nullopt},
                      WatchdogCase{"quiet_121s", false, 121s, 130s, "The download stopped making progress"},
                      WatchdogCase{"running_7200s", false, 1s, 7200s, std::nullopt},
                      WatchdogCase{"running_7201s", false, 1s, 7201s, "The download took too long"},
                      WatchdogCase{"cancel_first", true, 500s, 9000s, "Import cancelled"}),
    [](const auto& info) { return info.param.name; });

// --- downloads by a stand-in for yt-dlp ----------------------------------------------------------------

using fakes::write_ytdlp_stub;

struct DownloadCase {
  std::string name;
  std::string body;
  std::string outcome;  // the file's name, or the failure
  // Compared only when the download succeeds; for a failure it plays no part.
  std::optional<std::string> title;
};
class DownloadAudio : public ::testing::TestWithParam<DownloadCase> {
 protected:
  database::testing::TempDir dir_;
};

TEST_P(DownloadAudio, EndsWithTheFileOrTheReason) {
  const fs::path stub = dir_.path() / "yt-dlp";
  write_ytdlp_stub(stub, GetParam().body);
  const fs::path folder = dir_.path() / "download";
  fs::create_directories(folder);
  std::vector<std::pair<std::uint32_t, std::string>> progress;
  audio::import::DownloadHooks hooks{[&](std::uint32_t p, const std::string& m) { progress.emplace_back(p, m); },
                                     [] { return false; }};
  auto url = audio::import::validate_url("https://media.example/talk");
  auto got = audio::import::download_audio(stub, *url, folder, std::nullopt, hooks);
  EXPECT_EQ(got ? got->file.filename().string() : got.error(), GetParam().outcome);
  if (got) {
    EXPECT_EQ(got->title, GetParam().title);
  }
}

// A printed path counts only if it leads to a file inside the folder once links are followed;
// otherwise the folder is searched, which skips the .part file and accepts WAV in capitals. A
// later title replaces an earlier one, but NA does not. Of several error lines the last is used,
// stripped of repeated prefixes and blanks: "ERROR:ERROR:  boom " gives "boom". Without such a
// line the exit status or signal is named.
INSTANTIATE_TEST_SUITE_P(
    UrlImport, DownloadAudio,
    ::testing::Values(
        DownloadCase{"printed_file_and_title",
                     "printf '%s%s\\n' \"$title_t\" 'Quarterly review' \"$title_t\" NA\n"
                     "echo data > \"${out}m4a\"; printf '%s%s\\n' \"$file_t\" \"${out}m4a\"",
                     "audio.m4a", "Quarterly review"},
        DownloadCase{"found_in_the_folder", "echo x > \"${out}m4a.part\"; echo x > \"${out}WAV\"", "audio.WAV",
                     std::nullopt},
        DownloadCase{"printed_file_missing", "echo x > \"${out}mp3\"; printf '%s%s\\n' \"$file_t\" /nowhere/a.mp3",
                     "audio.mp3", std::nullopt},
        // The page decides what yt-dlp prints: a second title and a file line naming a file elsewhere (here
        // the stand-in itself) import nothing but what came into the download folder.
        DownloadCase{"printed_file_elsewhere",
                     "echo x > \"${out}mp3\"; printf '%s%s\\n' \"$title_t\" Talk \"$title_t\" Other "
                     "\"$file_t\" \"$0\" \"$file_t\" \"${out%/*}/../yt-dlp\"",
                     "audio.mp3", "Other"},
        DownloadCase{"printed_link_to_elsewhere",
                     "ln -s \"$0\" \"${out}wav\"; printf '%s%s\\n' \"$file_t\" \"${out}wav\"",
                     "The download produced no audio file", std::nullopt},
        DownloadCase{"folder_link_to_elsewhere",
                     "mkdir \"${out%/*}/../away\"; echo x > \"${out%/*}/../away/audio.m4a\"; "
                     "ln -s ../away \"${out%/*}/sub\"; printf '%s%s\\n' \"$file_t\" \"${out%/*}/sub/audio.m4a\"",
                     "The download produced no audio file", std::nullopt},
        DownloadCase{"error_line", "echo 'ERROR: first' >&2; echo 'ERROR:ERROR:  boom ' >&2; exit 1",
                     "Download failed: boom", std::nullopt},
        DownloadCase{"exit_code", "echo 'WARNING: meh' >&2; exit 1",
                     "Download failed: yt-dlp exited with exit status: 1", std::nullopt},
        DownloadCase{"killed", "kill -9 $$", "Download failed: yt-dlp exited with signal: 9 (SIGKILL)", std::nullopt},
        DownloadCase{"nothing_written", "exit 0", "The download produced no audio file", std::nullopt},
        DownloadCase{"opus", "echo x > \"${out}opus\"", "The downloaded format (.opus) is not supported", std::nullopt},
        DownloadCase{"no_extension", "echo x > \"${out%.}\"", "The downloaded format (.) is not supported",
                     std::nullopt},
        DownloadCase{"invalid_utf8", "printf 'PVLOG_TITLE \\377\\n'; sleep 30", "stream did not contain valid UTF-8",
                     std::nullopt}),
    [](const auto& info) { return info.param.name; });

TEST(UrlImport, ProgressLinesBecomeTheDownloadsShareOfTheImport) {
  database::testing::TempDir dir;
  const fs::path stub = dir.path() / "yt-dlp";
  write_ytdlp_stub(stub,
                   "for p in '  42.7%' '150%' 'N/A' '42.5%' '43.5%'; do printf '%s%s\\n' \"$progress\" \"$p\"; done\n"
                   "echo x > \"${out}m4a\"");
  std::vector<std::pair<std::uint32_t, std::string>> progress;
  audio::import::DownloadHooks hooks{[&](std::uint32_t p, const std::string& m) { progress.emplace_back(p, m); },
                                     [] { return false; }};
  auto got = audio::import::download_audio(stub, *audio::import::validate_url("https://m.example/"), dir.path(),
                                           std::nullopt, hooks);
  ASSERT_TRUE(got) << got.error();
  // The first number is the share of the whole import, in which a finished download counts for 5:
  // 42.7% of 5 is about 2.1, reported as 2. The text rounds halves to the even number, so 42.5
  // shows 42 and 43.5 shows 44. N/A reports nothing, and a value lower than the one before is
  // still passed on.
  EXPECT_EQ(progress, (std::vector<std::pair<std::uint32_t, std::string>>{{2, "Downloading audio... 43%"},
                                                                          {5, "Downloading audio... 100%"},
                                                                          {2, "Downloading audio... 42%"},
                                                                          {2, "Downloading audio... 44%"}}));
}

TEST(UrlImport, MissingDownloaderCannotStart) {
  auto got = audio::import::download_audio("/nowhere/yt-dlp", *audio::import::validate_url("https://m.example/"),
                                           "/tmp", std::nullopt, {});
  ASSERT_FALSE(got);
  // Only the fixed start is compared; the reason after it is left open.
  EXPECT_TRUE(got.error().starts_with("Could not start the link downloader: ")) << got.error();
}

// Signal 0 delivers nothing and only asks whether the pid exists. A child that has ended but was
// not waited for still exists, so true means it was reaped too. Checking for ESRCH keeps a refused
// permission from passing as gone.
bool process_gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// A stand-in that writes its pid and then stays silent; the clock is moved by hand until the watchdog acts.
std::pair<std::string, pid_t> silent_download(const core::ManualClock& clock, std::function<bool()> cancelled,
                                              const std::function<void()>& meanwhile) {
  database::testing::TempDir dir;
  const fs::path stub = dir.path() / "yt-dlp";
  // exec puts sleep in the place of the shell under the same pid, so the number written to the
  // file belongs to the process that stays silent.
  write_ytdlp_stub(stub, "echo $$ > \"${out%/*}/pid\"; exec sleep 600");
  // The progress hook stays empty, and the clock is handed over as a pointer, so it has to outlive
  // the download.
  audio::import::DownloadHooks hooks{{}, std::move(cancelled), &clock};
  // The download blocks until it ends, so it runs on a thread of its own while this one moves the
  // clock. It refers to locals of this function and must finish before they go.
  auto running = std::async(std::launch::async, [&] {
    return audio::import::download_audio(stub, *audio::import::validate_url("https://m.example/"), dir.path(),
                                         std::nullopt, hooks);
  });
  while (!fs::exists(dir.path() / "pid") || fs::file_size(dir.path() / "pid") == 0) std::this_thread::sleep_for(1ms);
  // The loop above waits for a file that is not empty because the shell creates it before echo
  // fills it, and stoi throws on empty text.
  const pid_t pid = std::stoi(database::testing::read_file(dir.path() / "pid"));
  while (running.wait_for(2ms) != std::future_status::ready) meanwhile();
  auto got = running.get();
  return {got ? std::string("succeeded") : got.error(), pid};
}

TEST(UrlImport, ASilentDownloaderIsKilledAfter120Seconds) {
  core::ManualClock clock;
  // Each round waits up to 2 ms and then adds 5 s, so at least 25 rounds (125 s) are needed to
  // pass the limit of 120 s, which takes only a moment of real time.
  auto [outcome, pid] = silent_download(
      clock, [] { return false; }, [&] { clock.advance(5s); });
  EXPECT_EQ(outcome, "The download stopped making progress");
  EXPECT_TRUE(process_gone(pid));
}

TEST(UrlImport, ACancelKillsTheDownloaderAtTheNextTick) {
  core::ManualClock clock;
  // Atomic because this thread sets it while the download's thread reads it.
  std::atomic<bool> cancel{false};
  auto [outcome, pid] = silent_download(
      clock, [&] { return cancel.load(); },
      [&] {
        // The flag is set before the clock moves, so a check made after the move already sees it.
        // Steps of 250 ms would need more than 480 rounds to reach the limit for silence, which
        // keeps the two endings apart.
        cancel = true;
        clock.advance(250ms);
      });
  EXPECT_EQ(outcome, "Import cancelled");
  EXPECT_TRUE(process_gone(pid));
}

TEST(UrlImport, TitleLookupTakesTheFirstTitleLine) {
  database::testing::TempDir dir;
  const fs::path stub = dir.path() / "yt-dlp";
  const std::string long_title = repeated("x", 300);
  write_ytdlp_stub(stub,
                   "[ \"$link\" = https://m.example/none ] && exit 0\n"
                   "echo noise; echo 'PVLOG_TITLE NA'; echo 'PVLOG_TITLE " +
                       long_title + "'; echo 'PVLOG_TITLE b'; exit 3");
  EXPECT_EQ(audio::import::fetch_title(stub, *audio::import::validate_url("https://m.example/talk")),
            repeated("x", 200));
  EXPECT_EQ(audio::import::fetch_title(stub, *audio::import::validate_url("https://m.example/none")), std::nullopt);
  // A text that is no valid link gives a JSON null here, not an error message.
  EXPECT_EQ(audio::import::fetch_url_title("not a link"), core::Json(nullptr));
}

}  // namespace
