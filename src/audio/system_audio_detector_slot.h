#pragma once

#include <memory>
#include <mutex>

namespace audio {

class SystemAudioDetector;

// Created on demand by the system-audio monitoring commands.
struct SystemAudioDetectorSlot {
  std::mutex lock;
  std::shared_ptr<SystemAudioDetector> detector;
};

}  // namespace audio
