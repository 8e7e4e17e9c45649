#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace audio::storage::mp4 {

// Joins checkpoints, MP4 files of one AAC track each, into `output` with its index at the front: the packets
// are copied in order and timed as FFmpeg's concat join times them (each file at the sum of the durations
// before it, a first packet that would overlap the file before moved just after it), and the first file's
// encoder delay is left out as a single file leaves it out. It reads only the indexes and copies the audio,
// where FFmpeg's join handles every packet: an hour's join takes a fraction of the time.
// A file it does not recognise (another layout, codec set-up or track count) is refused with the reason; the
// caller joins with FFmpeg then. `output` is overwritten; on failure it is removed.
std::expected<void, std::string> join(const std::vector<std::filesystem::path>& inputs,
                                      const std::filesystem::path& output);

}  // namespace audio::storage::mp4
