#pragma once

#include <memory>
#include <mutex>

namespace audio::watchers {

class SystemAudioDetector;

// Created on demand by the system-audio monitoring commands.
struct SystemAudioDetectorSlot {
  std::mutex lock;
  std::shared_ptr<SystemAudioDetector> detector;
};

}  // namespace audio::watchers
