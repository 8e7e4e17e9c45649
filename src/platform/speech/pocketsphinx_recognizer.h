#pragma once

#include <expected>

#include "platform/speech/recognizer.h"

// PocketSphinx with Debian's US English model: English only; the user is never asked (nothing leaves the
// computer). Each recognition runs on a thread of its own; vocabulary hints are not used.
namespace platform::speech {

bool pocketsphinx_installed();

class PocketSphinxRecognizer final : public Recognizer {
 public:
  Authorization authorization() override;
  void request_authorization(std::function<void(Authorization)> done) override;
  std::string current_locale() override;
  bool supports(std::string_view locale) override;
  std::unique_ptr<Task> recognize(const std::string& path, const std::string& locale, std::vector<std::string> hints,
                                  std::function<void(Result)> on_result) override;
};

}  // namespace platform::speech
