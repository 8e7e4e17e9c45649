#pragma once

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/child_process.h"
#include "recording_road/private_devices.h"

// What the road tests need of the private PulseAudio daemon and of the files a recording leaves.
namespace recording_road {

inline std::string text_of(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The duration ffprobe reads from a media file's container, in seconds (0 when it cannot).
inline double media_seconds(const std::filesystem::path& file) {
  const std::string seconds = shell_out({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of",
                                         "default=noprint_wrappers=1:nokey=1", file.string()});
  return std::atof(seconds.c_str());
}

// The mono 16 kHz samples of a media file, decoded by FFmpeg.
inline std::vector<float> decode_16k(const std::filesystem::path& file) {
  auto out = core::run_process(
      {"ffmpeg", "-v", "error", "-i", file.string(), "-f", "f32le", "-ac", "1", "-ar", "16000", "pipe:1"}, {},
      std::chrono::seconds(60));
  if (!out || out->exit_code != 0) return {};
  std::vector<float> samples(out->stdout_text.size() / sizeof(float));
  std::memcpy(samples.data(), out->stdout_text.data(), samples.size() * sizeof(float));
  return samples;
}

// A null sink of the test's own that runs as a sound card does from the start. An idle null sink renders a
// block of up to 2 s ahead and then sleeps: until it wakes, it takes nothing that is played into it and its
// monitor delivers nothing. A recorder kept on its monitor at 20 ms makes it render in 20 ms blocks.
class AwakeSink {
 public:
  // A null sink of its own, loaded now and unloaded at the end.
  AwakeSink(const std::string& name, const std::string& description) : name_(name) {
    module_ = shell_out({"pactl", "load-module", "module-null-sink", "sink_name=" + name,
                         "sink_properties=device.description=" + description});
    if (!module_.empty()) keep_awake();
  }
  // The daemon's sink `name`, kept awake while this lives.
  explicit AwakeSink(const std::string& name) : name_(name) { keep_awake(); }
  ~AwakeSink() {
    keeper_.reset();
    if (!module_.empty()) shell_out({"pactl", "unload-module", module_});
  }
  AwakeSink(const AwakeSink&) = delete;
  AwakeSink& operator=(const AwakeSink&) = delete;
  bool ready() const { return awake_; }
  const std::string& name() const { return name_; }

 private:
  void keep_awake() {
    auto keeper = core::ChildProcess::spawn(
        {"sh", "-c", "exec pacat --record --latency-msec=20 -d " + name_ + ".monitor >/dev/null"});
    if (keeper) keeper_.emplace(std::move(*keeper));
    if (!keeper_) return;
    // The sleeping block ends within 2 s; from then on a short recording of the monitor gets its audio.
    for (int attempt = 0; attempt < 40 && !awake_; ++attempt) awake_ = delivers();
  }
  bool delivers() const {
    const std::string bytes =
        shell_out({"sh", "-c", "timeout -s INT 0.2 pacat --record --latency-msec=20 -d " + name_ + ".monitor | wc -c"});
    return std::atol(bytes.c_str()) > 8000;
  }

  std::string name_, module_;
  std::optional<core::ChildProcess> keeper_;
  bool awake_ = false;
};

// A PrivateMicrophone whose feed is kept awake (AwakeSink): what is played into it is recorded from the start.
class AwakeMicrophone {
 public:
  explicit AwakeMicrophone(const std::string& tag = "road")
      : id_(tag + "_" + std::to_string(::getpid())), feed_("pvln_" + id_ + "_feed", "Feed_" + id_) {
    description_ = "Test Microphone " + id_;
    if (!feed_.ready()) return;
    source_module_ = shell_out({"pactl", "load-module", "module-remap-source", "source_name=pvln_" + id_ + "_mic",
                                "master=" + feed_.name() + ".monitor",
                                "source_properties=\"device.description='" + description_ + "'\""});
  }
  ~AwakeMicrophone() {
    if (!source_module_.empty()) shell_out({"pactl", "unload-module", source_module_});
  }
  AwakeMicrophone(const AwakeMicrophone&) = delete;
  AwakeMicrophone& operator=(const AwakeMicrophone&) = delete;
  bool ready() const { return feed_.ready() && !source_module_.empty(); }
  const std::string& sink() const { return feed_.name(); }
  std::string device_name() const { return description_ + " (input)"; }

 private:
  std::string id_, description_;
  AwakeSink feed_;
  std::string source_module_;
};

}  // namespace recording_road
