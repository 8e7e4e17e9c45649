/*
 * Plays a speech recogniser by hand: nothing is decoded, and callbacks wait in lists until a test
 * fires them. Authorisation callbacks queue up and are answered oldest first, while each
 * recognition becomes a shared Request that the test can inspect and finish through deliver(). The
 * mutex guards the two lists, not the public fields or the contents of a Request.
 */
#include "platform/speech/fake_recognizer.h"

#include <algorithm>

#include "platform/speech/locale.h"

namespace platform::speech {
namespace {
class FakeTask final : public Task {
 public:
  explicit FakeTask(std::shared_ptr<FakeRecognizer::Request> r) : request_(std::move(r)) {}
  void cancel() override { request_->cancelled = true; }

 private:
  std::shared_ptr<FakeRecognizer::Request> request_;
};
}  // namespace

void FakeRecognizer::request_authorization(std::function<void(Authorization)> done) {
  std::lock_guard lock(mutex_);
  pending_.push_back(std::move(done));
}

// Compares only the language part, so with the default list "en-GB" is supported; entries of
// `languages` have to be lower case to match.
bool FakeRecognizer::supports(std::string_view l) {
  const std::string language = language_of(l);
  return std::ranges::find(languages, language) != languages.end();
}

std::unique_ptr<Task> FakeRecognizer::recognize(const std::string& path, const std::string& l,
                                                std::vector<std::string> hints, std::function<void(Result)> on_result) {
  // The list and the returned task share this one Request, so a cancel() on the task is visible to
  // a test that got it from requests().
  auto request = std::make_shared<Request>(Request{path, l, std::move(hints), std::move(on_result)});
  std::lock_guard lock(mutex_);
  requests_.push_back(request);
  return std::make_unique<FakeTask>(request);
}

bool FakeRecognizer::answer_authorization() {
  // The callback is moved out and run after the lock is released, because it may call back into
  // this object and the mutex is not recursive.
  std::function<void(Authorization)> done;
  {
    std::lock_guard lock(mutex_);
    if (pending_.empty()) return false;
    done = std::move(pending_.front());
    pending_.erase(pending_.begin());
  }
  done(status);
  return true;
}

std::size_t FakeRecognizer::waiting_authorizations() const {
  std::lock_guard lock(mutex_);
  return pending_.size();
}

std::vector<std::shared_ptr<FakeRecognizer::Request>> FakeRecognizer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void FakeRecognizer::deliver(Request& request, Result result) {
  if (!request.cancelled) request.on_result(std::move(result));
}

}  // namespace platform::speech
