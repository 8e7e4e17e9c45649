#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace core {
class ChildProcess;
}

namespace audio::storage::encode {

// An encoding into the checkpoint form that takes its samples as they come (raw 32-bit float little-endian),
// so that finishing it costs only the last moment's audio. FFmpeg runs from start() to finish().
class Encoder {
 public:
  static std::expected<Encoder, std::string> start(std::uint32_t sample_rate, std::uint16_t channels,
                                                   const std::filesystem::path& output,
                                                   std::optional<std::filesystem::path> ffmpeg = std::nullopt);
  Encoder(Encoder&&) noexcept;
  Encoder& operator=(Encoder&&) noexcept;
  ~Encoder();  // an unfinished encoding is ended; its output is left as it is

  // False once FFmpeg has stopped taking audio; finish() then tells why.
  bool feed(std::string_view samples);
  std::uint64_t fed_bytes() const { return fed_bytes_; }
  // Ends the input and waits for the file; the failure names what FFmpeg said went wrong.
  std::expected<void, std::string> finish();

 private:
  Encoder() = default;
  std::unique_ptr<core::ChildProcess> child_;
  std::filesystem::path output_;
  std::uint64_t fed_bytes_ = 0;
  bool stopped_taking_ = false;
};

// Encodes raw 32-bit float little-endian samples into an MP4 file with AAC-LC at 192 kbit/s, index at the
// front. `ffmpeg` defaults to the locator's answer. The output file must not exist yet.
std::expected<void, std::string> encode_single_audio(std::string_view samples, std::uint32_t sample_rate,
                                                     std::uint16_t channels, const std::filesystem::path& output,
                                                     std::optional<std::filesystem::path> ffmpeg = std::nullopt);

// Encodes an audio file FFmpeg can read into the same form. The output file must not exist yet.
std::expected<void, std::string> encode_file(const std::filesystem::path& input, const std::filesystem::path& output,
                                             const std::filesystem::path& ffmpeg);

// FFmpeg's words for an output it could not finish (its index never reached a full disk), though it exits
// with success then: the file plays nothing.
bool unfinished(std::string_view stderr_text);

// What a failed FFmpeg run says went wrong, in a line for the user: the system's reason when its log names
// one (a full disk), else its last line of error that is not the closing "Conversion failed!".
std::string failure_reason(std::string_view stderr_text);

// One line of an FFmpeg concat script: file '<path>' with each single quote written as '\''.
std::string concat_line(const std::filesystem::path& absolute_path);

// The join of MP4 files listed in a concat script, streams copied, the index moved to the front, the
// output overwritten.
std::vector<std::string> concat_arguments(const std::filesystem::path& ffmpeg, const std::filesystem::path& list,
                                          const std::filesystem::path& output);

}  // namespace audio::storage::encode
