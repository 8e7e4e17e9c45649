#pragma once

#include <whisper.h>

#include "whisper_engine/whisper_backend.h"

namespace whisper_engine::backend {

// The decoding parameters of every run: whisper.cpp's beam-search defaults with the engine's values set.
// The texts in `decoding` must outlive the parameters.
whisper_full_params full_params(const Decoding& decoding);

}  // namespace whisper_engine::backend
