#pragma once

#include "core/hardware_profile.h"

// What the engine makes of the process-wide hardware profile: its context settings, beam size and threads.
namespace whisper_engine {

struct ContextSettings {
  bool use_gpu = false;
  bool flash_attention = false;
  int beam_size = 1;
  unsigned threads = 2;
};

ContextSettings context_settings_for(const core::HardwareProfile& profile);

}  // namespace whisper_engine
