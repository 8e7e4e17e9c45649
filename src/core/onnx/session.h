#pragma once

#include <onnxruntime_cxx_api.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The process's one door to ONNX Runtime: the environment, sessions and their options, tensors in and out,
// output names and metadata. The speech and the speaker models build on it.
namespace core::onnx {

struct Error {
  enum class Kind { ort, io, shape, input_not_found, output_not_found, tensor_shape };
  Kind kind;
  // The input/output name for the *_not_found and tensor_shape kinds; otherwise the underlying cause.
  std::string detail;
  // The model file the failure came from, when it is known: a folder holds several, and the person who has
  // to replace one needs to know which.
  std::string file;

  static Error ort(std::string cause) { return {Kind::ort, std::move(cause)}; }
  static Error io(std::string cause) { return {Kind::io, std::move(cause)}; }
  static Error shape(std::string cause) { return {Kind::shape, std::move(cause)}; }
  static Error input_not_found(std::string name) { return {Kind::input_not_found, std::move(name)}; }
  static Error output_not_found(std::string name) { return {Kind::output_not_found, std::move(name)}; }
  static Error tensor_shape(std::string name) { return {Kind::tensor_shape, std::move(name)}; }

  // Names the file, unless a file is named already.
  Error in_file(std::string name) &&;

  // The displayed text: the kind ("ORT error", "I/O error", "Model input not found: x" ...), the file when
  // known ("ORT error in encoder-model.onnx") and the underlying cause after a colon when there is one.
  std::string message() const;
  // The underlying cause (the runtime's or the file system's text), empty when there is none.
  std::string cause() const;
  // The cause when there is one, else the displayed text: what a caller shows that passes runtime errors on.
  std::string text() const;
};

template <class T>
using Result = std::expected<T, Error>;

// The process-wide runtime environment every session is created in.
Ort::Env& env();
Ort::MemoryInfo& cpu_memory();

struct SessionOptions {
  // Threads inside one node; none: the runtime's own choice, or one per processor of a confined process.
  std::optional<int> intra_threads;
  bool parallel = false;  // run independent nodes in parallel
  // Threads that run nodes side by side in parallel mode; none as for intra_threads.
  std::optional<int> inter_threads;
  bool memory_arena = true;
};
// Opens a model on the CPU provider with every graph optimisation.
Result<std::unique_ptr<Ort::Session>> open(const std::filesystem::path& model, const SessionOptions& options);

// Input tensors own their data (or borrow it) for the length of one run.
struct Input {
  std::string name;
  Ort::Value value{nullptr};
};

// A tensor over `data`, which must outlive the run; an empty vector is allowed (0-length axes).
template <class T>
Ort::Value tensor(std::vector<T>& data, const std::vector<std::int64_t>& shape) {
  if (data.empty()) data.reserve(1);  // the runtime refuses a null buffer even for zero elements
  return Ort::Value::CreateTensor<T>(cpu_memory(), data.data(), data.size(), shape.data(), shape.size());
}

bool has_output(Ort::Session& session, const std::string& name);
std::vector<std::string> input_names(Ort::Session& session);
std::vector<std::string> output_names(Ort::Session& session);
// The model's custom metadata; none when the runtime cannot read it.
std::optional<std::map<std::string, std::string>> custom_metadata(Ort::Session& session);
// "Tensor { ty: f32, dimensions: [1, -1] }" for a declared input or output.
std::string describe_type(const Ort::TypeInfo& info);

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

// Declared shape of a session input; InputNotFound / TensorShape as the models report them.
Result<std::vector<std::int64_t>> declared_shape(Ort::Session& session, const std::string& name);

}  // namespace core::onnx
