#pragma once

#include <onnxruntime_cxx_api.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/onnx/session.h"
#include "parakeet_engine/model.h"

// The runtime helpers of the shared door, and the run shape the two speech model types share.
namespace parakeet_engine::ort {

using core::onnx::Copied;
using core::onnx::copy_floats;
using core::onnx::copy_int64;
using core::onnx::cpu_memory;
using core::onnx::declared_shape;
using core::onnx::has_output;
using core::onnx::Input;
using core::onnx::input_names;
using core::onnx::run;
using core::onnx::tensor;

// The shape the preprocessor and both encoders share: values and their lengths in, and out again as floats
// and 64-bit integers, each under the model's own names. The inputs live until the run is over.
template <class T>
struct Named {
  std::string name;
  std::vector<T> data;
  std::vector<std::int64_t> shape;
};
struct ValuesAndLengths {
  Copied values;
  Copied lengths;
};
Result<ValuesAndLengths> run_values_and_lengths(Ort::Session& session, Named<float> values, Named<std::int64_t> lengths,
                                                const std::string& values_output, const std::string& lengths_output);

// A session and the file it was opened from, which its failures name.
struct FileSession {
  Ort::Session& session;
  std::string_view file;
};

// Both models' first two stages: the preprocessor's features of the waveforms, then the encoder's values and
// their lengths under the encoder's own output names. `model` names the model in the trace lines.
Result<ValuesAndLengths> encode(FileSession preprocessor, FileSession encoder, std::string_view target,
                                std::string_view model, const std::vector<float>& waveforms,
                                const std::vector<std::int64_t>& shape, const std::vector<std::int64_t>& lens,
                                const std::string& values_output, const std::string& lengths_output);

}  // namespace parakeet_engine::ort
