/*
 * Wraps ONNX Runtime so that failures in opening a model, running it or copying its results come
 * back as an `Error` inside a `Result` instead of as an `Ort::Exception`. A caller opens a
 * session, which is created in the shared `env()`, hands `run` its inputs and output names, then
 * copies the returned tensors into plain vectors. The queries that return bare names or type text
 * have no catch of their own, so a runtime exception in them reaches the caller; `run` calls one
 * of them inside its own try block.
 */
#include "core/onnx/session.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <thread>

#include "core/processors.h"

namespace core::onnx {

// Callable only on an expiring error, whose strings are moved on. The first name wins: an error
// already tagged `a.onnx` keeps that name when an outer caller adds `b.onnx`.
Error Error::in_file(std::string name) && {
  if (file.empty()) file = std::move(name);
  return std::move(*this);
}

// Joins kind, file and cause in that order: kind ort with file `a.onnx` and detail `bad node`
// gives "ORT error in a.onnx: bad node". The kinds that carry a name put it into the first part,
// and cause() is empty for them, so the name is not shown twice.
std::string Error::message() const {
  std::string kind_text = "ORT error";
  switch (kind) {
    case Kind::ort:
      break;
    case Kind::io:
      kind_text = "I/O error";
      break;
    case Kind::shape:
      kind_text = "Array shape error";
      break;
    case Kind::input_not_found:
      kind_text = "Model input not found: " + detail;
      break;
    case Kind::output_not_found:
      kind_text = "Model output not found: " + detail;
      break;
    case Kind::tensor_shape:
      kind_text = "Failed to get tensor shape for input: " + detail;
      break;
  }
  if (!file.empty()) kind_text += " in " + file;
  const std::string inner = cause();
  return inner.empty() ? kind_text : kind_text + ": " + inner;
}

std::string Error::cause() const {
  switch (kind) {
    case Kind::ort:
    case Kind::io:
    case Kind::shape:
      return detail;
    // A kind added to the enum lands here and reports no cause until it is listed above; message()
    // then leaves its detail out too.
    default:
      return {};
  }
}

// Drops the kind and the file name whenever there is a cause, so message() is the one to use where
// those matter.
std::string Error::text() const {
  auto inner = cause();
  return inner.empty() ? message() : inner;
}

Ort::Env& env() {
  // Built on the first call and kept until the process exits; the language makes this
  // initialisation thread-safe.
  static Ort::Env value(ORT_LOGGING_LEVEL_WARNING, "parvolen");
  return value;
}

// tensor() passes this to CreateTensor to say that the buffer it wraps lies in ordinary CPU
// memory.
Ort::MemoryInfo& cpu_memory() {
  static Ort::MemoryInfo info = Ort::MemoryInfo::CreateCpu(OrtDeviceAllocator, OrtMemTypeDefault);
  return info;
}

namespace {

// The runtime sizes its pools by the machine's cores even in a process confined to fewer (an affinity set, a
// container's quota), and pool threads spin while they wait for work: confined to two processors of a busy
// machine, a decoder step of 10 µs took 17 ms.
std::optional<int> confined_threads() {
  const unsigned usable = available_processors();
  // None leaves the runtime's default alone. With 16 hardware threads and 2 usable processors the
  // answer is 2; with 16 usable it is none. A hardware count of 0, which the standard allows for
  // "unknown", also gives none.
  if (usable >= std::thread::hardware_concurrency()) return std::nullopt;
  return static_cast<int>(usable);
}

}  // namespace

Result<std::unique_ptr<Ort::Session>> open(const std::filesystem::path& model, const SessionOptions& options) {
  try {
    Ort::SessionOptions built;
    built.SetGraphOptimizationLevel(GraphOptimizationLevel::ORT_ENABLE_ALL);
    const std::optional<int> confined = confined_threads();
    // An explicit count wins over the confined one; when there is neither, the setter is not
    // called at all.
    if (auto intra = options.intra_threads ? options.intra_threads : confined) built.SetIntraOpNumThreads(*intra);
    if (!options.memory_arena) built.DisableCpuMemArena();
    if (options.parallel) {
      built.SetExecutionMode(ExecutionMode::ORT_PARALLEL);
      if (auto inter = options.inter_threads ? options.inter_threads : confined) built.SetInterOpNumThreads(*inter);
    }
    return std::make_unique<Ort::Session>(env(), model.c_str(), built);
  } catch (const Ort::Exception& e) {
    // Only the file name goes into the error, without its folders.
    return std::unexpected(Error::ort(e.what()).in_file(model.filename().string()));
  }
}

std::string describe_type(const Ort::TypeInfo& info) {
  if (info.GetONNXType() != ONNX_TYPE_TENSOR)
    return fmt::format("non-tensor({})", static_cast<int>(info.GetONNXType()));
  auto tensor = info.GetTensorTypeAndShapeInfo();
  // Indexed by the numeric value of the ONNX element type, so the order must not change: INT64 is
  // 7 and reads "i64". Values from 14 on print as "other".
  static constexpr const char* kNames[] = {"undefined", "f32",    "u8",   "i8",  "u16", "i16", "i32",
                                           "i64",       "string", "bool", "f16", "f64", "u32", "u64"};
  auto type = static_cast<int>(tensor.GetElementType());
  const char* name = type >= 0 && type < 14 ? kNames[type] : "other";
  return fmt::format("Tensor {{ ty: {}, dimensions: [{}] }}", name, fmt::join(tensor.GetShape(), ", "));
}

std::vector<std::string> output_names(Ort::Session& session) {
  Ort::AllocatorWithDefaultOptions allocator;
  std::vector<std::string> names;
  // The name's buffer belongs to a temporary smart pointer, so it is copied into a string before
  // the statement ends and frees it.
  for (std::size_t i = 0; i < session.GetOutputCount(); ++i)
    names.emplace_back(session.GetOutputNameAllocated(i, allocator).get());
  return names;
}

bool has_output(Ort::Session& session, const std::string& name) {
  for (const auto& output : output_names(session)) {
    if (output == name) return true;
  }
  return false;
}

std::vector<std::string> input_names(Ort::Session& session) {
  Ort::AllocatorWithDefaultOptions allocator;
  std::vector<std::string> names;
  for (std::size_t i = 0; i < session.GetInputCount(); ++i)
    names.emplace_back(session.GetInputNameAllocated(i, allocator).get());
  return names;
}

// An empty map means that the model carries no custom metadata, while none means that reading it
// failed.
std::optional<std::map<std::string, std::string>> custom_metadata(Ort::Session& session) {
  try {
    Ort::AllocatorWithDefaultOptions allocator;
    auto metadata = session.GetModelMetadata();
    std::map<std::string, std::string> values;
    for (const auto& key : metadata.GetCustomMetadataMapKeysAllocated(allocator)) {
      auto value = metadata.LookupCustomMetadataMapAllocated(key.get(), allocator);
      // A null lookup becomes an empty string, since a std::string must not be built from a null
      // pointer.
      values.emplace(key.get(), value ? value.get() : "");
    }
    return values;
  } catch (const Ort::Exception&) {
    return std::nullopt;
  }
}

Result<std::vector<Ort::Value>> run(Ort::Session& session, std::vector<Input>& inputs,
                                    const std::vector<std::string>& outputs) {
  try {
    for (const auto& name : outputs) {
      // Checked before any input is moved, so the caller's inputs are still intact after this
      // error.
      if (!has_output(session, name)) return std::unexpected(Error::output_not_found(name));
    }
    std::vector<const char*> in_names;
    std::vector<Ort::Value> in_values;
    for (auto& input : inputs) {
      // The name pointers borrow from `inputs` and `outputs`, whose strings must stay unchanged
      // until Run returns. Only the tensor is moved out, so another run with the same vector needs
      // fresh values.
      in_names.push_back(input.name.c_str());
      in_values.push_back(std::move(input.value));
    }
    std::vector<const char*> out_names;
    for (const auto& name : outputs) out_names.push_back(name.c_str());
    return session.Run(Ort::RunOptions{nullptr}, in_names.data(), in_values.data(), in_values.size(), out_names.data(),
                       out_names.size());
  } catch (const Ort::Exception& e) {
    return std::unexpected(Error::ort(e.what()));
  }
}

namespace {
// `T` and `type` must describe the same element, because the buffer is read as `T` once the tag
// has matched. The data goes to `f` for float and to `i` otherwise; the other vector stays empty.
template <class T>
Result<Copied> copy_as(const Ort::Value& value, ONNXTensorElementDataType type, const char* type_name,
                       const std::string& name) {
  try {
    if (!value.IsTensor()) return std::unexpected(Error::ort(fmt::format("output {} is not a tensor", name)));
    auto info = value.GetTensorTypeAndShapeInfo();
    if (info.GetElementType() != type) {
      return std::unexpected(Error::ort(fmt::format("output {} does not hold {} elements", name, type_name)));
    }
    Copied out;
    out.shape = info.GetShape();
    const T* data = value.GetTensorData<T>();
    // The product of the dimensions: shape [2, 3] copies 6 elements, and a 0-length axis copies
    // none.
    std::size_t count = info.GetElementCount();
    if constexpr (std::is_same_v<T, float>) {
      out.f.assign(data, data + count);
    } else {
      out.i.assign(data, data + count);
    }
    return out;
  } catch (const Ort::Exception& e) {
    return std::unexpected(Error::ort(e.what()));
  }
}
}  // namespace

Result<Copied> copy_floats(const Ort::Value& value, const std::string& name) {
  return copy_as<float>(value, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, "f32", name);
}
Result<Copied> copy_int64(const Ort::Value& value, const std::string& name) {
  return copy_as<std::int64_t>(value, ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64, "i64", name);
}

Result<std::vector<std::int64_t>> declared_shape(Ort::Session& session, const std::string& name) {
  try {
    Ort::AllocatorWithDefaultOptions allocator;
    for (std::size_t i = 0; i < session.GetInputCount(); ++i) {
      if (session.GetInputNameAllocated(i, allocator).get() != name) continue;
      auto info = session.GetInputTypeInfo(i);
      if (info.GetONNXType() != ONNX_TYPE_TENSOR) return std::unexpected(Error::tensor_shape(name));
      // A dimension the model leaves open comes back as -1, so test for that before using an axis
      // as a size.
      return info.GetTensorTypeAndShapeInfo().GetShape();
    }
    return std::unexpected(Error::input_not_found(name));
  } catch (const Ort::Exception& e) {
    return std::unexpected(Error::ort(e.what()));
  }
}

}  // namespace core::onnx
