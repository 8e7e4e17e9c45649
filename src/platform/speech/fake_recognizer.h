#pragma once

#include <mutex>

#include "platform/speech/recognizer.h"

// The scripted recogniser: the test answers authorisation requests and finishes recognitions by hand.
namespace platform::speech {

class FakeRecognizer final : public Recognizer {
 public:
  struct Request {
    std::string path, locale;
    std::vector<std::string> hints;
    std::function<void(Result)> on_result;
    bool cancelled = false;
  };

  Authorization status = Authorization::authorized;
  std::vector<std::string> languages{"en"};
  std::string locale = "en_US";

  Authorization authorization() override { return status; }
  void request_authorization(std::function<void(Authorization)> done) override;
  std::string current_locale() override { return locale; }
  bool supports(std::string_view locale) override;
  std::unique_ptr<Task> recognize(const std::string& path, const std::string& locale, std::vector<std::string> hints,
                                  std::function<void(Result)> on_result) override;

  // Answers the oldest waiting authorisation request with the current status; false when none waits.
  bool answer_authorization();
  std::size_t waiting_authorizations() const;
  // Every recognition started so far, in order.
  std::vector<std::shared_ptr<Request>> requests() const;
  // Delivers a result to a recognition (ignored once it was cancelled, as a real task would).
  static void deliver(Request& request, Result result);

 private:
  mutable std::mutex mutex_;
  std::vector<std::function<void(Authorization)>> pending_;
  std::vector<std::shared_ptr<Request>> requests_;
};

}  // namespace platform::speech
