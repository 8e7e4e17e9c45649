/*
 * Puts a runtime session and a recording wrapper behind the same interface of named tensors. A
 * real run wraps the caller's buffers as runtime values, runs the session, then copies each output
 * into plain vectors, so results do not depend on runtime memory. The recording variant notes the
 * inputs first, then passes the run to an inner network or a script. Runtime exceptions raised
 * while building inputs or reading outputs come back as error results.
 */
#include "core/onnx/network.h"

namespace core::onnx {
namespace {

class SessionNetwork : public Network {
 public:
  // Names and metadata are read once here, so later queries answer from the stored copies without
  // touching the session.
  explicit SessionNetwork(std::unique_ptr<Ort::Session> session) : session_(std::move(session)) {
    inputs_ = onnx::input_names(*session_);
    outputs_ = onnx::output_names(*session_);
    metadata_ = custom_metadata(*session_);
  }

  bool has_output(const std::string& name) const override {
    for (const auto& output : outputs_) {
      if (output == name) return true;
    }
    return false;
  }
  std::vector<std::string> input_names() const override { return inputs_; }
  std::vector<std::string> output_names() const override { return outputs_; }
  std::optional<std::map<std::string, std::string>> metadata() const override { return metadata_; }

  Result<std::vector<Output>> run(const std::vector<InputView>& inputs,
                                  const std::vector<std::string>& outputs) override {
    std::vector<Input> values;
    try {
      for (const auto& input : inputs) {
        // The runtime only reads inputs; it wants a non-null buffer even for zero elements.
        static float no_float = 0.0f;
        static std::int64_t no_int = 0;
        // Starts empty because the element type, and so the CreateTensor call, is chosen below.
        Ort::Value value{nullptr};
        if (input.element == Element::i64) {
          // CreateTensor wraps this buffer without copying, so the caller's data must stay alive
          // and unchanged until the run ends. The const_cast is needed because its signature takes
          // a mutable pointer.
          auto* data = input.i.empty() ? &no_int : const_cast<std::int64_t*>(input.i.data());
          value = Ort::Value::CreateTensor<std::int64_t>(cpu_memory(), data, input.i.size(), input.shape.data(),
                                                         input.shape.size());
        } else {
          // Every element kind but i64 takes this branch, so an input marked `other` is read
          // through its float span.
          auto* data = input.f.empty() ? &no_float : const_cast<float*>(input.f.data());
          value = Ort::Value::CreateTensor<float>(cpu_memory(), data, input.f.size(), input.shape.data(),
                                                  input.shape.size());
        }
        values.push_back({input.name, std::move(value)});
      }
    } catch (const Ort::Exception& e) {
      return std::unexpected(Error::ort(e.what()));
    }
    auto ran = onnx::run(*session_, values, outputs);
    if (!ran) return std::unexpected(ran.error());
    std::vector<Output> copied;
    for (std::size_t k = 0; k < ran->size(); ++k) {
      // Results are matched to names by position: value k belongs to outputs[k].
      const Ort::Value& value = (*ran)[k];
      Output out;
      try {
        if (!value.IsTensor()) {
          // A non-tensor value has no tensor shape to ask for, so its shape stays empty.
          out.element = Element::other;
        } else {
          auto type = value.GetTensorTypeAndShapeInfo().GetElementType();
          if (type == ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) {
            auto made = copy_floats(value, outputs[k]);
            // One output that cannot be copied fails the whole run; outputs already copied are
            // discarded.
            if (!made) return std::unexpected(made.error());
            out.shape = std::move(made->shape);
            // The element is not set here because Output starts as f32.
            out.f = std::move(made->f);
          } else if (type == ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64) {
            auto made = copy_int64(value, outputs[k]);
            if (!made) return std::unexpected(made.error());
            out.element = Element::i64;
            out.shape = std::move(made->shape);
            out.i = std::move(made->i);
          } else {
            out.element = Element::other;
            // The shape is still reported, so a caller can tell a tensor of another type from a
            // value that is no tensor.
            out.shape = value.GetTensorTypeAndShapeInfo().GetShape();
          }
        }
      } catch (const Ort::Exception& e) {
        return std::unexpected(Error::ort(e.what()));
      }
      copied.push_back(std::move(out));
    }
    return copied;
  }

 private:
  std::unique_ptr<Ort::Session> session_;
  std::vector<std::string> inputs_;
  std::vector<std::string> outputs_;
  std::optional<std::map<std::string, std::string>> metadata_;
};

}  // namespace

Result<std::unique_ptr<Network>> open_network(const std::filesystem::path& model, const SessionOptions& options) {
  auto session = open(model, options);
  if (!session) return std::unexpected(session.error());
  return std::make_unique<SessionNetwork>(std::move(*session));
}

RecordingNetwork::RecordingNetwork(std::unique_ptr<Network> inner) : inner_(std::move(inner)) {}

// Leaves inner_ null, which is what the other methods test to answer from the stored lists and the
// script.
RecordingNetwork::RecordingNetwork(Script script, std::vector<std::string> inputs, std::vector<std::string> outputs,
                                   std::optional<std::map<std::string, std::string>> metadata)
    : script_(std::move(script)),
      inputs_(std::move(inputs)),
      outputs_(std::move(outputs)),
      metadata_(std::move(metadata)) {}

std::vector<std::string> RecordingNetwork::input_names() const { return inner_ ? inner_->input_names() : inputs_; }
std::vector<std::string> RecordingNetwork::output_names() const { return inner_ ? inner_->output_names() : outputs_; }

bool RecordingNetwork::has_output(const std::string& name) const {
  if (inner_) return inner_->has_output(name);
  for (const auto& output : outputs_) {
    if (output == name) return true;
  }
  return false;
}

std::optional<std::map<std::string, std::string>> RecordingNetwork::metadata() const {
  return inner_ ? inner_->metadata() : metadata_;
}

Result<std::vector<Output>> RecordingNetwork::run(const std::vector<InputView>& inputs,
                                                  const std::vector<std::string>& outputs) {
  Run recorded;
  for (const auto& input : inputs) {
    RecordedInput entry{input.name, input.element, input.shape, {}};
    // Values are kept for i64 inputs only; for the rest the list stays empty and the shape is the
    // only trace of their size.
    if (input.element == Element::i64) entry.values.assign(input.i.begin(), input.i.end());
    recorded.push_back(std::move(entry));
  }
  // Stored before the run is made, so a run that fails still appears in runs().
  runs_.push_back(std::move(recorded));
  // The views borrow the caller's data, so a callback must copy whatever it wants to keep.
  if (on_run) on_run(inputs);
  return inner_ ? inner_->run(inputs, outputs) : script_(inputs, outputs);
}

}  // namespace core::onnx
