#pragma once

#include <onnxruntime_cxx_api.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "parakeet_engine/model.h"

// Small helpers over the ONNX Runtime C++ API shared by the two model types.
namespace parakeet_engine::ort {

// Input tensors own their data for the length of one run.
struct Input {
  std::string name;
  Ort::Value value{nullptr};
};

Ort::MemoryInfo& cpu_memory();

template <class T>
Ort::Value tensor(std::vector<T>& data, const std::vector<std::int64_t>& shape) {
  if (data.empty()) data.reserve(1);  // the runtime refuses a null buffer even for zero elements
  return Ort::Value::CreateTensor<T>(cpu_memory(), data.data(), data.size(), shape.data(), shape.size());
}

bool has_output(Ort::Session& session, const std::string& name);
std::vector<std::string> input_names(Ort::Session& session);

// Runs the session and answers the named outputs in order; a name the model lacks is `OutputNotFound`.
Result<std::vector<Ort::Value>> run(Ort::Session& session, std::vector<Input>& inputs,
                                    const std::vector<std::string>& outputs);

struct Copied {
  std::vector<float> f;
  std::vector<std::int64_t> i;
  std::vector<std::int64_t> shape;
};
// Copies a tensor of 32-bit floats (or signed 64-bit integers) out of the runtime's buffer; another element
// type is a runtime error, as the runtime's own typed accessors report it.
Result<Copied> copy_floats(const Ort::Value& value, const std::string& name);
Result<Copied> copy_int64(const Ort::Value& value, const std::string& name);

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

// Both models' first two stages: the preprocessor's features of the waveforms, then the encoder's values and
// their lengths under the encoder's own output names. `model` names the model in the trace lines.
Result<ValuesAndLengths> encode(Ort::Session& preprocessor, Ort::Session& encoder, std::string_view target,
                                std::string_view model, const std::vector<float>& waveforms,
                                const std::vector<std::int64_t>& shape, const std::vector<std::int64_t>& lens,
                                const std::string& values_output, const std::string& lengths_output);

// Declared shape of a session input; InputNotFound / TensorShape as the models report them.
Result<std::vector<std::int64_t>> declared_shape(Ort::Session& session, const std::string& name);

}  // namespace parakeet_engine::ort
