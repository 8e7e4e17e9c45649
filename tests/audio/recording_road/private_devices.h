#pragma once

#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/child_process.h"

// Sound devices of a test's own on the shared private PulseAudio daemon of scripts/with-services, so other
// tests playing into the daemon's virtual devices cannot reach its recordings.
namespace recording_road {

inline std::string shell_out(const std::vector<std::string>& argv) {
  auto out = core::run_process(argv, {}, std::chrono::seconds(20));
  if (!out || out->exit_code != 0) return {};
  std::string text = out->stdout_text;
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// A null sink to play into and a source remapped from its monitor.
class PrivateMicrophone {
 public:
  explicit PrivateMicrophone(const std::string& tag = "") {
    const std::string id = tag + std::to_string(::getpid());
    sink_ = "pvln_road_feed_" + id;
    description_ = "Road Microphone " + id;
    feed_module_ = shell_out({"pactl", "load-module", "module-null-sink", "sink_name=" + sink_,
                              "sink_properties=device.description=RoadFeed" + id});
    source_module_ =
        shell_out({"pactl", "load-module", "module-remap-source", "source_name=pvln_road_mic_" + id,
                   "master=" + sink_ + ".monitor", "source_properties=\"device.description='" + description_ + "'\""});
  }
  ~PrivateMicrophone() {
    if (!source_module_.empty()) shell_out({"pactl", "unload-module", source_module_});
    if (!feed_module_.empty()) shell_out({"pactl", "unload-module", feed_module_});
  }
  PrivateMicrophone(const PrivateMicrophone&) = delete;
  PrivateMicrophone& operator=(const PrivateMicrophone&) = delete;
  bool ready() const { return !feed_module_.empty() && !source_module_.empty(); }
  const std::string& sink() const { return sink_; }
  std::string device_name() const { return description_ + " (input)"; }

 private:
  std::string sink_, description_, feed_module_, source_module_;
};

// A null sink whose monitor a recording takes as the computer's audio output.
class PrivateSpeaker {
 public:
  explicit PrivateSpeaker(const std::string& tag = "") {
    const std::string id = tag + std::to_string(::getpid());
    sink_ = "pvln_road_speaker_" + id;
    description_ = "RoadSpeaker" + id;
    module_ = shell_out({"pactl", "load-module", "module-null-sink", "sink_name=" + sink_,
                         "sink_properties=device.description=" + description_});
  }
  ~PrivateSpeaker() {
    if (!module_.empty()) shell_out({"pactl", "unload-module", module_});
  }
  PrivateSpeaker(const PrivateSpeaker&) = delete;
  PrivateSpeaker& operator=(const PrivateSpeaker&) = delete;
  bool ready() const { return !module_.empty(); }
  const std::string& sink() const { return sink_; }
  std::string device_name() const { return description_ + " (output)"; }

 private:
  std::string sink_, description_, module_;
};

}  // namespace recording_road
