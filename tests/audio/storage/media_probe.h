/*
 * Lets tests examine finished media from the outside and make speech to encode. probe asks ffprobe
 * about the codec and duration, while top_level_boxes reads the MP4 layout from the bytes
 * themselves; box_index then turns its list into positions, so that a test can check that the
 * index precedes the audio. The functions are inline so that several test files can include them.
 */
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/json.h"
#include "storage_test_env.h"

namespace audio_test {

// ffprobe's view of the first stream and the container.
struct Probe {
  std::string codec;
  std::string profile;
  int channels = 0;
  double duration = 0;
};

inline Probe probe(const fs::path& file) {
  const auto out = run_tool({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name,profile,channels",
                             "-show_entries", "format=duration", "-of", "json", file.string()});
  // Empty output is parsed as an empty object, so the Probe keeps its defaults: no codec, 0
  // channels, duration 0.
  const auto json = core::Json::parse(out.empty() ? "{}" : out);
  Probe p;
  if (json.contains("streams") && !json["streams"].empty()) {
    const auto& s = json["streams"][0];
    p.codec = s.value("codec_name", "");
    p.profile = s.value("profile", "");
    p.channels = s.value("channels", 0);
  }
  // ffprobe writes the duration as a JSON string, hence the conversion.
  if (json.contains("format")) p.duration = std::stod(json["format"].value("duration", "0"));
  return p;
}

// The types of the file's top-level MP4 boxes, in file order.
inline std::vector<std::string> top_level_boxes(const fs::path& file) {
  const std::string data = read_file(file);
  std::vector<std::string> boxes;
  std::uint64_t at = 0;
  while (at + 8 <= data.size()) {
    std::uint64_t size = 0;
    // Sizes are big-endian and count the 8-byte header: bytes 00 00 00 20 give 32, so the next box
    // starts 32 bytes on. The unsigned cast keeps bytes above 0x7f from being sign-extended.
    for (int i = 0; i < 4; ++i) size = (size << 8) | static_cast<unsigned char>(data[at + i]);
    boxes.push_back(data.substr(at + 4, 4));
    // A size of 1 means that the real size is in the 8 bytes after the type.
    if (size == 1 && at + 16 <= data.size()) {
      size = 0;
      for (int i = 8; i < 16; ++i) size = (size << 8) | static_cast<unsigned char>(data[at + i]);
    }
    // Size 0 means that the box runs to the end of the file. Stopping here also keeps the loop
    // from standing still; the type is already recorded.
    if (size < 8) break;
    at += size;
  }
  return boxes;
}

// Gives the first match, or -1 if there is none.
inline std::ptrdiff_t box_index(const std::vector<std::string>& boxes, const std::string& type) {
  auto it = std::find(boxes.begin(), boxes.end(), type);
  return it == boxes.end() ? -1 : it - boxes.begin();
}

// Speech from espeak-ng, resampled by sox to 48 kHz mono float and repeated to `seconds`.
inline std::vector<float> synthetic_speech(const fs::path& folder, double seconds) {
  fs::create_directories(folder);
  const fs::path wav = folder / "speech.wav";
  const fs::path raw = folder / "speech.f32";
  run_tool({"espeak-ng", "-s", "170", "-w", wav.string(),
            "The quarterly planning meeting starts now. We review the roadmap, the budget and the open risks."});
  // The repeats come before the trim, so the cut applies to the lengthened sound.
  run_tool({"sox", wav.string(), "-r", "48000", "-c", "1", "-e", "floating-point", "-b", "32", "-t", "raw",
            raw.string(), "repeat", "40", "trim", "0", std::to_string(seconds)});
  const std::string bytes = read_file(raw);
  // Two seconds are 96000 samples, or 384000 bytes; the division drops an incomplete last sample.
  std::vector<float> samples(bytes.size() / sizeof(float));
  std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
  return samples;
}

}  // namespace audio_test
