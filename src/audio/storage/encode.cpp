/*
 * Runs FFmpeg as a child process to turn raw float samples or an existing audio file into AAC in
 * MP4, and builds the script lines and arguments for joining such files. An Encoder owns one
 * running child: start() spawns it, feed() pushes samples down its stdin, and finish() closes that
 * pipe, waits, and judges the result by exit status and stderr together. encode_single_audio()
 * drives these three steps for samples already in memory, while encode_file() lets FFmpeg read its
 * input itself. Both routes share the output arguments, the time limit and the reading of FFmpeg's
 * log.
 */
#include "audio/storage/encode.h"

#include "audio/storage/ffmpeg.h"
#include "audio/storage/write_alarm.h"
#include "core/child_process.h"
#include "core/log.h"

namespace audio::storage::encode {
namespace fs = std::filesystem;
namespace {
constexpr std::string_view kTarget = "app_lib::audio::encode";
// In finish() this counts from the closing of stdin, so the time spent feeding a long recording
// does not use it up; in encode_file() it covers the whole run.
constexpr auto kEncodeLimit = std::chrono::minutes(10);

// Mono AAC-LC at 192 kbit/s in an MP4 whose index sits at the front.
void add_checkpoint_output(std::vector<std::string>& argv, const fs::path& output) {
  // FFmpeg applies options to the next file named after them, so the caller must have put its -i
  // input into argv before this call, and the output path has to come last.
  for (const char* arg :
       {"-c:a", "aac", "-b:a", "192k", "-profile:a", "aac_low", "-movflags", "+faststart", "-f", "mp4"})
    argv.emplace_back(arg);
  argv.push_back(output.string());
}

}  // namespace

std::expected<Encoder, std::string> Encoder::start(std::uint32_t sample_rate, std::uint16_t channels,
                                                   const fs::path& output, std::optional<fs::path> ffmpeg) {
  if (!ffmpeg) ffmpeg = ffmpeg::find_ffmpeg_path();
  if (!ffmpeg) return std::unexpected(std::string(ffmpeg::kMissingToSave));
  core::log::debug(kTarget, "Using FFmpeg at: \"{}\"", ffmpeg->string());
  // Raw samples carry no header, so format, rate and channel count must be given before -i: 48000
  // and 1 become "-f f32le -ar 48000 -ac 1 -i pipe:0".
  std::vector<std::string> argv = {ffmpeg->string(),         "-f", "f32le", "-ar", std::to_string(sample_rate), "-ac",
                                   std::to_string(channels), "-i", "pipe:0"};
  add_checkpoint_output(argv, output);
  core::log::debug(kTarget, "FFmpeg command: {}", fmt::join(argv, " "));
  core::ProcessOptions options;
  options.pipe_stdin = true;
  options.capture_stdout = false;  // FFmpeg writes nothing there when its output is a file
  auto child = core::ChildProcess::spawn(argv, options);
  if (!child) return std::unexpected(fmt::format("Failed to spawn FFmpeg process: {}", child.error()));
  core::log::debug(kTarget, "FFmpeg process spawned");
  Encoder encoder;
  encoder.child_ = std::make_unique<core::ChildProcess>(std::move(*child));
  encoder.output_ = output;
  return encoder;
}

// Defaulted here because the header only forward-declares core::ChildProcess, and unique_ptr needs
// the complete type to destroy it. A moved-from encoder has no child, so its feed() returns false
// and its finish() fails.
Encoder::Encoder(Encoder&&) noexcept = default;
Encoder& Encoder::operator=(Encoder&&) noexcept = default;
Encoder::~Encoder() = default;

bool Encoder::feed(std::string_view samples) {
  if (!child_ || stopped_taking_) return false;
  if (child_->write_stdin(samples)) {
    // Counts only writes that succeeded as a whole; a failed one adds nothing, even if FFmpeg read
    // part of it.
    fed_bytes_ += samples.size();
    return true;
  }
  // FFmpeg stopped reading: it could not open or write its output.
  stopped_taking_ = true;
  return false;
}

std::expected<void, std::string> Encoder::finish() {
  if (!child_) return std::unexpected(std::string("FFmpeg process already finished"));
  // Taking the child out of the member makes a second finish() fail and a later feed() return
  // false, and releases the process object on each return below.
  const std::unique_ptr<core::ChildProcess> child = std::move(child_);
  if (stopped_taking_) {
    child->terminate();
    const std::string stderr_text = child->stderr_text();
    core::log::error(kTarget, "FFmpeg stopped taking audio; its stderr: {}", stderr_text);
    return std::unexpected(fmt::format("Failed to write audio data to FFmpeg: {}", failure_reason(stderr_text)));
  }
  core::log::debug(kTarget, "Dropping stdin");
  // End of file on stdin is what tells FFmpeg that the audio is complete; without it the wait
  // below would run into the limit.
  child->close_stdin();
  core::log::debug(kTarget, "Waiting for FFmpeg process to exit");
  auto status = child->wait_for(kEncodeLimit);
  if (!status) {
    child->terminate();
    return std::unexpected(std::string("FFmpeg process did not finish in time"));
  }
  const std::string stderr_text = child->stderr_text();
  core::log::debug(kTarget, "FFmpeg process exited with status: {}", *status);
  core::log::debug(kTarget, "FFmpeg stderr: {}", stderr_text);
  if (*status == 0 && !unfinished(stderr_text)) return {};
  if (*status == 0) {
    core::log::error(kTarget, "FFmpeg could not finish {}: {}", output_.string(), stderr_text);
    return std::unexpected(fmt::format("FFmpeg could not finish the file: {}", failure_reason(stderr_text)));
  }
  core::log::error(kTarget, "FFmpeg process failed with status: {}", *status);
  core::log::error(kTarget, "FFmpeg stderr: {}", stderr_text);
  // A full disk or a vanished folder is named, so the user learns what to do about it.
  return std::unexpected(
      fmt::format("FFmpeg process failed with status: exit status: {} ({})", *status, failure_reason(stderr_text)));
}

std::expected<void, std::string> encode_single_audio(std::string_view samples, std::uint32_t sample_rate,
                                                     std::uint16_t channels, const fs::path& output,
                                                     std::optional<fs::path> ffmpeg) {
  core::log::debug(kTarget, "Starting FFmpeg process for {} bytes of audio data", samples.size());
  // Refused before a process is started, so no output file is created for empty input.
  if (samples.empty()) return std::unexpected(std::string("No audio data provided for encoding"));
  auto encoder = Encoder::start(sample_rate, channels, output, std::move(ffmpeg));
  if (!encoder) return std::unexpected(encoder.error());
  // The result can be ignored: a failed write sets stopped_taking_, and finish() then returns the
  // error.
  encoder->feed(samples);
  return encoder->finish();
}

std::expected<void, std::string> encode_file(const fs::path& input, const fs::path& output, const fs::path& ffmpeg) {
  // With -nostdin FFmpeg cannot stop to ask whether to overwrite; an output that already exists
  // makes the run fail instead.
  std::vector<std::string> argv = {ffmpeg.string(), "-nostdin", "-i", input.string()};
  add_checkpoint_output(argv, output);
  core::log::debug(kTarget, "FFmpeg command: {}", fmt::join(argv, " "));
  auto run = core::run_process(argv, {}, kEncodeLimit);
  if (!run) return std::unexpected(run.error());
  if (run->exit_code == 0 && !unfinished(run->stderr_text)) return {};
  core::log::error(kTarget, "FFmpeg could not encode {}: {}", input.string(), run->stderr_text);
  return std::unexpected(failure_reason(run->stderr_text));
}

bool unfinished(std::string_view stderr_text) {
  return stderr_text.find("Error writing trailer") != std::string_view::npos ||
         stderr_text.find("Error closing file") != std::string_view::npos;
}

std::string failure_reason(std::string_view stderr_text) {
  if (auto reason = WriteAlarm::system_reason(stderr_text)) return *reason;
  std::string_view rest = stderr_text;
  // Walks the log from its last line upwards. For "in.wav: Invalid data\nConversion failed!\n" the
  // first pass sees an empty line, the second the closing phrase, and the third returns "in.wav:
  // Invalid data". Lines starting with '[' are passed over as well.
  while (!rest.empty()) {
    const std::size_t cut = rest.rfind('\n');
    std::string_view line = cut == std::string_view::npos ? rest : rest.substr(cut + 1);
    rest = cut == std::string_view::npos ? std::string_view() : rest.substr(0, cut);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
    if (!line.empty() && line != "Conversion failed!" && !line.starts_with('[')) return std::string(line);
  }
  return "FFmpeg gave no reason";
}

// Nothing can be escaped inside single quotes in a concat script, so a quote closes the string,
// stands escaped, and opens it again: /a/it's.mp4 becomes file '/a/it'\''s.mp4'.
std::string concat_line(const fs::path& absolute_path) {
  std::string escaped;
  for (char c : absolute_path.string()) {
    if (c == '\'')
      escaped += "'\\''";
    else
      escaped += c;
  }
  return "file '" + escaped + "'\n";
}

// The concat reader rejects absolute paths unless -safe 0 stands before its -i. Copying streams
// needs no re-encoding but relies on the listed files sharing the same codec settings.
std::vector<std::string> concat_arguments(const fs::path& ffmpeg, const fs::path& list, const fs::path& output) {
  return {ffmpeg.string(), "-f",         "concat", "-safe",        "0", "-i", list.string(), "-c", "copy",
          "-movflags",     "+faststart", "-y",     output.string()};
}

}  // namespace audio::storage::encode
