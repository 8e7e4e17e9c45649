/*
 * Turns a link into an imported meeting by running yt-dlp as a child process and handing the file
 * it writes to the ordinary file import. The link is validated and the import slot taken on the
 * caller's thread; the rest runs as one blocking job that prepares the tool, downloads into a
 * temporary folder and then imports from it. The child reports through marked output lines, which
 * one parser turns into progress, title and file path for both the download and the separate title
 * lookup. Errors travel up as text, and a flag decides whether this code or the import job tells
 * the interface.
 */
#include "audio/import/url_import.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <memory>
#include <system_error>

#include "app/app_handle.h"
#include "audio/import/import_job.h"
#include "audio/import/leftovers.h"
#include "audio/import/validation.h"
#include "audio/import/ytdlp_tool.h"
#include "audio/storage/ffmpeg.h"
#include "audio/storage/recording_preferences.h"
#include "core/child_process.h"
#include "core/files.h"
#include "core/log.h"
#include "core/runtime.h"
#include "core/text.h"
#include "core/unicode_text.h"
#include "core/utf8.h"

namespace audio::import {
namespace {

namespace fs = std::filesystem;
using core::Json;
constexpr std::string_view kTarget = "app_lib::audio::url_import";
// The markers set the lines requested through templates apart from whatever else yt-dlp prints.
// ytdlp_args and ytdlp_title_args write them and parse_output_line looks for them, so both sides
// must use the same constants.
constexpr std::string_view kProgressMarker = "PVLOG_PROGRESS ";
constexpr std::string_view kTitleMarker = "PVLOG_TITLE ";
constexpr std::string_view kFileMarker = "PVLOG_FILE ";

// The prefix tells yt-dlp when the template applies and is not printed: "after_move:" with
// kFileMarker gives "after_move:PVLOG_FILE %(filepath)s", and the output line then starts with
// "PVLOG_FILE ".
std::string marked(std::string_view prefix, std::string_view marker, std::string_view field) {
  return fmt::format("{}{}{}", prefix, marker, field);
}

// Reads a padded figure such as "  42.3%" as 42.3. Text that is not wholly a number, such as "NA",
// gives nothing, and values outside 0 to 100 are clamped.
std::optional<float> read_percent(std::string_view text) {
  text = core::unicode::trim(text);
  while (text.ends_with('%')) text.remove_suffix(1);
  text = core::unicode::trim(text);
  // std::from_chars does not accept a leading plus sign.
  if (text.starts_with('+')) text.remove_prefix(1);
  float value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || std::isnan(value))
    return std::nullopt;
  return std::clamp(value, 0.0f, 100.0f);
}

// Whether `path` is a regular file, not a link, inside `folder` once every link on the way is resolved.
// What yt-dlp prints comes from the page it read: a path elsewhere would import a file the user never chose.
bool inside_folder(const fs::path& path, const fs::path& folder) {
  std::error_code ec;
  // symlink_status looks at the last path component itself, so a link is refused even when it
  // points to a regular file.
  if (!fs::is_regular_file(fs::symlink_status(path, ec))) return false;
  const fs::path base = fs::canonical(folder, ec);
  if (ec) return false;
  const fs::path file = fs::canonical(path, ec);
  if (ec) return false;
  // Compared by path components, not as text: for the folder /tmp/a, the file /tmp/ab/x becomes
  // "../ab/x" and is refused, though the strings share a prefix. A result of "." would be the
  // folder itself.
  const fs::path relative = file.lexically_relative(base);
  return !relative.empty() && *relative.begin() != ".." && *relative.begin() != ".";
}

// The audio file yt-dlp wrote into the import's own folder: the path it printed, else "audio.*" in the folder
// (not a ".part").
std::expected<fs::path, std::string> downloaded_file(const std::optional<std::string>& printed,
                                                     const fs::path& folder) {
  std::error_code ec;
  if (printed && inside_folder(*printed, folder)) return fs::path(*printed);
  if (printed && fs::exists(fs::symlink_status(*printed, ec)))
    core::log::warn(kTarget, "Ignoring a downloaded file outside the download folder: {}", *printed);
  // Reached when no printed path was accepted. "audio.m4a" matches, while "audio.m4a.part" does
  // not, because its stem is "audio.m4a". A folder that cannot be listed ends the loop and gives
  // the same error as an empty one.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& path = it->path();
    if (path.stem() == "audio" && path.extension() != ".part" && inside_folder(path, folder)) return path;
  }
  return std::unexpected(std::string("The download produced no audio file"));
}

// Kills the child and waits for it, unless the signal could not be sent.
void stop(core::ChildProcess& child) {
  if (child.kill()) child.wait();
}

}  // namespace

// Both the import and the title lookup pass through here before a process is started. The checks
// run from the plainest to the most specific, so the user sees the message that fits best; white
// space around the link is trimmed and only white space within it is refused.
std::expected<core::url::Url, std::string> validate_url(std::string_view input) {
  const std::string_view text = core::unicode::trim(input);
  if (text.empty()) return std::unexpected(std::string("Please enter a link."));
  if (text.size() > kMaxUrlBytes) return std::unexpected(std::string("The link is too long."));
  if (core::utf8::contains_white_space(text)) return std::unexpected(std::string("The link must not contain spaces."));
  auto url = core::url::Url::parse(text);
  if (!url) return std::unexpected(std::string("This is not a valid link."));
  if (url->scheme() != "http" && url->scheme() != "https")
    return std::unexpected(std::string("Only http and https links are supported."));
  if (!url->host() || url->host()->empty()) return std::unexpected(std::string("This is not a valid link."));
  return std::move(*url);
}

// Builds the arguments after the program name. --print on its own would make yt-dlp quiet and may
// keep it from downloading, so --no-simulate and --progress restore both, and --newline puts each
// progress report on a line of its own for the line reader. The format list prefers audio-only
// files and ends in broad fallbacks, which is why download_audio checks the final extension. The
// fixed name "audio" is what downloaded_file searches for.
std::vector<std::string> ytdlp_args(const core::url::Url& url, const fs::path& output_folder,
                                    const std::optional<fs::path>& ffmpeg) {
  std::vector<std::string> args{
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
      marked("download:", kProgressMarker, "%(progress._percent_str)s"),
      "--print",
      marked("before_dl:", kTitleMarker, "%(title)s"),
      "--print",
      marked("after_move:", kFileMarker, "%(filepath)s"),
      "-o",
      core::unicode::lossy_utf8((output_folder / "audio.%(ext)s").string())};
  if (ffmpeg) {
    args.emplace_back("--ffmpeg-location");
    args.push_back(core::unicode::lossy_utf8(ffmpeg->string()));
  }
  // "--" keeps a link that starts with "-" from being read as an option.
  args.emplace_back("--");
  args.push_back(url.href());
  return args;
}

// Asks for the title alone: nothing is downloaded, and the shorter socket timeout suits a lookup
// that somebody is waiting for. The marker has no prefix because no later download stage takes
// place.
std::vector<std::string> ytdlp_title_args(const core::url::Url& url) {
  return {"--ignore-config",
          "--no-playlist",
          "--skip-download",
          "--no-warnings",
          "--socket-timeout",
          "15",
          "--print",
          marked("", kTitleMarker, "%(title)s"),
          "--",
          url.href()};
}

// Lines without a usable value become std::monostate, which callers pass over. Trimming comes
// first and also takes the marker's trailing space when nothing follows it, so a bare "PVLOG_FILE
// " yields no FileLine with an empty path.
OutputLine parse_output_line(std::string_view line) {
  line = core::unicode::trim(line);
  if (line.starts_with(kProgressMarker)) {
    if (auto percent = read_percent(line.substr(kProgressMarker.size()))) return ProgressLine{*percent};
    return std::monostate{};
  }
  if (line.starts_with(kTitleMarker)) {
    const std::string_view title = core::unicode::trim(line.substr(kTitleMarker.size()));
    // yt-dlp prints "NA" for a field it has no value for; as a title it would hide the fallback to
    // the host name.
    if (title.empty() || title == "NA") return std::monostate{};
    return TitleLine{std::string(title)};
  }
  if (line.starts_with(kFileMarker)) return FileLine{std::string(core::unicode::trim(line.substr(kFileMarker.size())))};
  return std::monostate{};
}

// Takes the first choice that is not blank: the given title, the one yt-dlp found, the link's
// host, then "Import". A given title of "  " with a found "Weekly sync" results in "Weekly sync".
std::string meeting_title(const std::optional<std::string>& given, const std::optional<std::string>& found,
                          const core::url::Url& url) {
  std::string_view title;
  if (given) title = core::unicode::trim(*given);
  if (title.empty() && found) title = core::unicode::trim(*found);
  // title may become a view of this string, so it has to live until the copy in the return
  // statement.
  const std::string host = url.host().value_or("");
  if (title.empty()) title = host;
  if (title.empty()) title = "Import";
  return std::string(core::utf8::first_characters(title, kMaxTitleCharacters));
}

// Cancellation is tested first, so a cancelled download that has also stalled is reported as
// cancelled. Both limits are exclusive: a duration equal to the limit still passes.
std::optional<std::string> watchdog_verdict(bool cancelled, std::chrono::steady_clock::duration since_activity,
                                            std::chrono::steady_clock::duration since_start) {
  if (cancelled) return "Import cancelled";
  if (since_activity > kSilenceLimit) return "The download stopped making progress";
  if (since_start > kDownloadLimit) return "The download took too long";
  return std::nullopt;
}

// Runs yt-dlp to its end and returns the file with the title, if one was printed. It blocks the
// calling thread; hooks.clock must point to a clock, while the cancelled and progress hooks may be
// empty. Once the child has started, an early return out of the reading loop goes through stop()
// first.
std::expected<Downloaded, std::string> download_audio(const fs::path& executable, const core::url::Url& url,
                                                      const fs::path& folder, const std::optional<fs::path>& ffmpeg,
                                                      const DownloadHooks& hooks) {
  const core::Clock& clock = *hooks.clock;
  std::vector<std::string> argv{executable.string()};
  for (auto& arg : ytdlp_args(url, folder, ffmpeg)) argv.push_back(std::move(arg));
  core::ProcessOptions options;
  // Error lines are read in the same loop as normal output, so the last "ERROR:" text is at hand
  // when the exit code is not 0.
  options.stderr_lines = true;
  auto child = core::ChildProcess::spawn(argv, options);
  if (!child) return std::unexpected(fmt::format("Could not start the link downloader: {}", child.error()));

  const auto started = clock.steady_now();
  auto last_activity = started;
  auto next_tick = started;
  std::optional<std::string> title, file, last_error;
  while (!child->output_closed()) {
    auto read = child->read_output(next_tick, clock);
    using Kind = core::OutputRead::Kind;
    if (read.kind == Kind::timed_out) {
      // The deadline advances by a fixed step and only here, so incoming lines do not push the
      // next check back.
      next_tick += kWatchdogPeriod;
      const auto now = clock.steady_now();
      if (auto verdict = watchdog_verdict(hooks.cancelled && hooks.cancelled(), now - last_activity, now - started)) {
        stop(*child);
        return std::unexpected(*verdict);
      }
      continue;
    }
    // One stream has closed; the loop condition decides whether there is still output to wait for.
    if (read.kind == Kind::closed) continue;
    if (read.kind == Kind::failed || !core::utf8::is_valid(read.text)) {
      stop(*child);
      return std::unexpected(read.kind == Kind::failed ? read.text : std::string("stream did not contain valid UTF-8"));
    }
    if (read.stream == core::OutputStream::standard_error && read.text.starts_with("ERROR:")) {
      std::string_view message = read.text;
      while (message.starts_with("ERROR:")) message.remove_prefix(6);
      last_error = std::string(core::unicode::trim(message));
    }
    // Any valid line counts as activity, even one that parses to nothing, so the silence limit
    // measures output and not download progress.
    last_activity = clock.steady_now();
    const auto meaning = parse_output_line(read.text);
    if (const auto* progress = std::get_if<ProgressLine>(&meaning)) {
      // The download fills the first 5 points of the whole import's progress, rounded down: 50%
      // gives 2 and 100% gives 5. The message carries the download's own percentage.
      if (hooks.progress)
        hooks.progress(static_cast<std::uint32_t>(progress->percent / 100.0f * 5.0f),
                       fmt::format("Downloading audio... {:.0f}%", progress->percent));
    } else if (const auto* found = std::get_if<TitleLine>(&meaning)) {
      title = found->title;
    } else if (const auto* path = std::get_if<FileLine>(&meaning)) {
      file = path->path;
    }
  }

  // The exit code is checked before the folder is searched, so a file left by a failed run is not
  // taken for a result.
  const auto code = child->wait();
  if (!code) return std::unexpected(std::string("yt-dlp could not be waited for"));
  if (*code != 0)
    return std::unexpected(
        fmt::format("Download failed: {}", last_error.value_or("yt-dlp exited with " + child->status_text())));
  auto audio = downloaded_file(file, folder);
  if (!audio) return std::unexpected(audio.error());
  std::string extension = audio->extension().string();
  // Drops the dot and lowers the case, so ".M4A" is compared as "m4a", the form used in the error
  // message too.
  if (!extension.empty()) extension.erase(0, 1);
  extension = core::text::ascii_lower(extension);
  if (std::find(kSupportedFormats.begin(), kSupportedFormats.end(), extension) == kSupportedFormats.end())
    return std::unexpected(fmt::format("The downloaded format (.{}) is not supported", extension));
  return Downloaded{*audio, title};
}

// A missing title is not treated as an error: a failed start, a timeout and output without a title
// line all give nullopt.
std::optional<std::string> fetch_title(const fs::path& executable, const core::url::Url& url) {
  std::vector<std::string> argv{executable.string()};
  for (auto& arg : ytdlp_title_args(url)) argv.push_back(std::move(arg));
  core::ProcessOptions options;
  options.capture_stderr = false;
  auto out = core::run_process(argv, options, kTitleLookupLimit);
  if (!out || out->timed_out) return std::nullopt;
  const std::string text = core::unicode::lossy_utf8(out->stdout_text);
  std::string_view rest = text;
  // The output arrives as one text here, so it is split by hand; a last line without a newline is
  // still parsed. The first usable title wins.
  while (!rest.empty()) {
    const auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    const auto meaning = parse_output_line(line);
    if (const auto* found = std::get_if<TitleLine>(&meaning))
      return std::string(core::utf8::first_characters(found->title, kMaxTitleCharacters));
  }
  return std::nullopt;
}

namespace {

void emit_downloading(app::AppHandle& app, std::uint32_t percent, const std::string& message) {
  app.emit("import-progress", Json{{"stage", "downloading"}, {"progress_percentage", percent}, {"message", message}});
}

// Steps before the file import; the import's own failures are reported by the import job itself.
std::expected<void, std::string> run_url_import(app::AppHandle& app, const core::url::Url& url,
                                                const UrlImportArgs& args, bool& reported) {
  emit_downloading(app, 0, "Preparing the downloader...");
  // A recordings folder that cannot take the meeting is found before anything is downloaded for it.
  const auto preferences = audio::storage::recording_preferences::load_recording_preferences();
  // Preparing the folder can fail, and that error should come before the time spent on the tool
  // and the download.
  if (auto ready = audio::storage::recording_preferences::prepare_recordings_folder(preferences.save_folder); !ready)
    return std::unexpected(ready.error());
  auto dir = tool_dir();
  if (!dir) return std::unexpected(dir.error());
  auto executable = ensure_ytdlp(*dir);
  if (!executable) return std::unexpected(executable.error());
  // Catches a cancellation made while the tool was being prepared, before a temporary folder is
  // created or a child started.
  if (is_import_cancelled()) return std::unexpected(std::string("Import cancelled"));
  auto folder = core::files::TempFolder::create(kDownloadPrefix);
  if (!folder) return std::unexpected(folder.error());
  // Held while the download and the import run; a process ended meanwhile leaves it for the next cleaner.
  auto mark = JobMark::place(folder->path());
  // Failing to place the mark is only logged, and the import goes on without it.
  if (!mark) core::log::warn(kTarget, "The download folder is not marked as in progress: {}", mark.error());
  emit_downloading(app, 0, "Downloading audio...");
  DownloadHooks hooks{[&app](std::uint32_t p, const std::string& message) { emit_downloading(app, p, message); },
                      [] { return is_import_cancelled(); }};
  auto downloaded = download_audio(*executable, url, folder->path(), audio::storage::ffmpeg::find_ffmpeg_path(), hooks);
  if (!downloaded) return std::unexpected(downloaded.error());
  core::log::info(kTarget, "Downloaded {} to {}", url.href(), downloaded->file.string());
  const std::string title = meeting_title(args.title, downloaded->title, url);
  // Set before the call, because from here on the import job reports failures itself; otherwise
  // start_url_import would send a second "import-error" for the same failure.
  reported = true;
  // Called directly, so `folder` and `mark` stay alive until it returns and the downloaded file
  // remains in place while it is imported.
  auto imported = import_guarded(app, ImportArgs{core::unicode::lossy_utf8(downloaded->file.string()), title,
                                                 args.language, args.model, args.provider});
  if (!imported) return std::unexpected(imported.error());
  return {};
}

}  // namespace

// Returns as soon as the job is queued. A bad link or a busy slot is returned to the caller as an
// error, while later failures reach the interface as "import-error" events. The job holds `app` by
// reference, so the handle must outlive it.
std::expected<Json, std::string> start_url_import(app::AppHandle& app, UrlImportArgs args) {
  auto url = validate_url(args.url);
  if (!url) return std::unexpected(url.error());
  auto slot = ImportSlot::take();
  if (!slot) return std::unexpected(std::string("Import already in progress"));
  // Shared ownership lets the job keep the slot after this function has returned.
  auto held = std::make_shared<ImportSlot>(std::move(*slot));
  app.runtime().spawn_blocking([&app, url = std::move(*url), args = std::move(args), held]() mutable {
    bool reported = false;
    auto done = run_url_import(app, url, args, reported);
    if (!done) {
      core::log::error(kTarget, "URL import failed: {}", done.error());
      if (!reported) app.emit("import-error", Json{{"error", done.error()}});
    }
    // Drops the job's hold when its work is done instead of whenever the runtime destroys the
    // closure; the lambda is mutable for this.
    held.reset();
  });
  return Json{{"message", "Import started"}};
}

// A link that does not validate gives null, not an error, as does a tool that cannot be prepared
// or a title that is not found. Only a missing tool folder is returned as an error. No import slot
// is taken, so a lookup is not refused while an import runs.
std::expected<Json, std::string> fetch_url_title(std::string_view text) {
  auto url = validate_url(text);
  if (!url) return Json(nullptr);
  auto dir = tool_dir();
  if (!dir) return std::unexpected(dir.error());
  auto executable = ensure_ytdlp(*dir);
  if (!executable) {
    core::log::warn(kTarget, "Could not prepare yt-dlp for the title lookup: {}", executable.error());
    return Json(nullptr);
  }
  auto title = fetch_title(*executable, *url);
  return title ? Json(*title) : Json(nullptr);
}

}  // namespace audio::import
