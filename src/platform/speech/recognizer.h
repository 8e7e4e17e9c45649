#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The on-device speech recogniser: which languages it offers, whether the user allowed it, and the
// recognition of one recorded file in the background.
namespace platform::speech {

enum class Authorization { not_determined = 0, denied = 1, restricted = 2, authorized = 3 };

// One answer of a running recognition: a final or partial text, or the failure's description.
struct Result {
  std::optional<std::string> text;
  bool final = true;
  std::optional<std::string> error;
};

// A running recognition; cancel() or destruction stops it, and no result is delivered after cancel().
class Task {
 public:
  virtual ~Task() = default;
  virtual void cancel() = 0;
};

class Recognizer {
 public:
  virtual ~Recognizer() = default;
  virtual Authorization authorization() = 0;
  // Asks the user when the answer is not yet known; `done` may run on any thread.
  virtual void request_authorization(std::function<void(Authorization)> done) = 0;
  // The user's locale ("en_US"; "en" for the C locale).
  virtual std::string current_locale() = 0;
  // Whether `locale` ("en", "en-GB", "de_DE") is recognised on the device.
  virtual bool supports(std::string_view locale) = 0;
  // Recognises a WAV file; `on_result` runs on the recogniser's thread. Hints are words likely to occur.
  virtual std::unique_ptr<Task> recognize(const std::string& path, const std::string& locale,
                                          std::vector<std::string> hints, std::function<void(Result)> on_result) = 0;
};

// PocketSphinx with its English model; none is offered when the model is not installed.
std::unique_ptr<Recognizer> make_recognizer();

}  // namespace platform::speech
