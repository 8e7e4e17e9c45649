#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/onnx/session.h"

// A network seen only through named tensors: what a model needs of a session, so that its caller can be run
// on the real runtime or on a wrapper that records every run (and may answer it by script).
namespace core::onnx {

enum class Element { f32, i64, other };

// A named input over the caller's data, borrowed for the length of the run (no copy is made).
struct InputView {
  std::string name;
  std::vector<std::int64_t> shape;
  std::span<const float> f;
  std::span<const std::int64_t> i;
  Element element = Element::f32;

  static InputView floats(std::string name, std::span<const float> data, std::vector<std::int64_t> shape) {
    return {std::move(name), std::move(shape), data, {}, Element::f32};
  }
  static InputView int64(std::string name, std::span<const std::int64_t> data, std::vector<std::int64_t> shape) {
    return {std::move(name), std::move(shape), {}, data, Element::i64};
  }
};

// An output copied out of the runtime. A type that is neither f32 nor i64 arrives as `other`, without data.
struct Output {
  Element element = Element::f32;
  std::vector<std::int64_t> shape;
  std::vector<float> f;
  std::vector<std::int64_t> i;
};

class Network {
 public:
  virtual ~Network() = default;
  virtual bool has_output(const std::string& name) const = 0;
  virtual std::vector<std::string> input_names() const = 0;
  virtual std::vector<std::string> output_names() const = 0;
  // Custom metadata; none when it cannot be read.
  virtual std::optional<std::map<std::string, std::string>> metadata() const = 0;
  // Runs with the inputs in the given order and answers the named outputs in order.
  virtual Result<std::vector<Output>> run(const std::vector<InputView>& inputs,
                                          const std::vector<std::string>& outputs) = 0;
};

// A session on the real runtime.
Result<std::unique_ptr<Network>> open_network(const std::filesystem::path& model, const SessionOptions& options);

// Records every run: each input's name, shape and (for 64-bit integers) values, and the float input's size.
// Runs go to the wrapped network, or to `script` when there is none.
class RecordingNetwork : public Network {
 public:
  struct RecordedInput {
    std::string name;
    Element element;
    std::vector<std::int64_t> shape;
    std::vector<std::int64_t> values;  // i64 inputs only
  };
  using Run = std::vector<RecordedInput>;
  using Script =
      std::function<Result<std::vector<Output>>(const std::vector<InputView>&, const std::vector<std::string>&)>;

  explicit RecordingNetwork(std::unique_ptr<Network> inner);
  // Scripted: `inputs` and `outputs` list the tensors the network has, `metadata` what it carries.
  RecordingNetwork(Script script, std::vector<std::string> inputs, std::vector<std::string> outputs,
                   std::optional<std::map<std::string, std::string>> metadata);

  bool has_output(const std::string& name) const override;
  std::vector<std::string> input_names() const override;
  std::vector<std::string> output_names() const override;
  std::optional<std::map<std::string, std::string>> metadata() const override;
  Result<std::vector<Output>> run(const std::vector<InputView>& inputs,
                                  const std::vector<std::string>& outputs) override;

  const std::vector<Run>& runs() const { return runs_; }
  // Called with each run's inputs before it runs (a test keeps what it needs of the float data).
  std::function<void(const std::vector<InputView>&)> on_run;

 private:
  std::unique_ptr<Network> inner_;
  Script script_;
  std::vector<std::string> inputs_;
  std::vector<std::string> outputs_;
  std::optional<std::map<std::string, std::string>> metadata_;
  std::vector<Run> runs_;
};

}  // namespace core::onnx
