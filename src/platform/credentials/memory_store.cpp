/*
 * Keeps secrets in a map keyed by the (service, account) pair and can be told to fail. Getting,
 * setting and removing take the mutex, pass through take_failure(), which logs the call and may
 * answer with a scripted error, and only then touch the map. The scripting and inspection methods
 * take the same mutex but skip that step, so they neither show up in the call log nor use up a
 * scripted failure.
 */
#include "platform/credentials/memory_store.h"

namespace platform::credentials {
namespace {

Error scripted(Errc code) {
  switch (code) {
    case Errc::not_found:
      return {code, "The credential entry does not exist."};
    case Errc::locked:
      return {code, "The credential store is locked."};
    case Errc::unavailable:
      return {code, "The credential store is not available."};
    case Errc::timed_out:
      return {code, "The credential store did not answer in time."};
    case Errc::failed:
      break;
  }
  // Stands after the switch so that a code matching no case still yields an error, reported as
  // failed.
  return {Errc::failed, "The credential store refused the request."};
}

}  // namespace

// The caller must already hold mutex_, which is not recursive. The call is logged before a failure
// is chosen, so failed calls are in calls() too.
std::optional<Error> MemoryStore::take_failure(std::string_view operation, std::string_view service,
                                               std::string_view account) {
  calls_.push_back({std::string(operation), std::string(service), std::string(account)});
  // The one-shot failure wins and is used up: after fail_next(locked) and fail_always(failed),
  // three calls answer locked, failed, failed.
  if (fail_next_) {
    auto code = *fail_next_;
    fail_next_.reset();
    return scripted(code);
  }
  if (fail_always_) return scripted(*fail_always_);
  return std::nullopt;
}

std::expected<std::string, Error> MemoryStore::get(std::string_view service, std::string_view account) {
  std::lock_guard lock(mutex_);
  if (auto failure = take_failure("get", service, account)) return std::unexpected(*failure);
  auto it = entries_.find({std::string(service), std::string(account)});
  if (it == entries_.end()) return std::unexpected(scripted(Errc::not_found));
  return it->second;
}

std::expected<void, Error> MemoryStore::set(std::string_view service, std::string_view account,
                                            std::string_view secret) {
  std::lock_guard lock(mutex_);
  if (auto failure = take_failure("set", service, account)) return std::unexpected(*failure);
  entries_[{std::string(service), std::string(account)}] = std::string(secret);
  return {};
}

std::expected<void, Error> MemoryStore::remove(std::string_view service, std::string_view account) {
  std::lock_guard lock(mutex_);
  if (auto failure = take_failure("remove", service, account)) return std::unexpected(*failure);
  // Erasing by key does nothing when the key is absent, so a second removal succeeds as well.
  entries_.erase({std::string(service), std::string(account)});
  return {};
}

void MemoryStore::fail_next(Errc code) {
  std::lock_guard lock(mutex_);
  fail_next_ = code;
}

void MemoryStore::fail_always(std::optional<Errc> code) {
  std::lock_guard lock(mutex_);
  fail_always_ = code;
}

std::optional<std::string> MemoryStore::secret(std::string_view service, std::string_view account) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find({std::string(service), std::string(account)});
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

std::size_t MemoryStore::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

std::vector<MemoryStore::Call> MemoryStore::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

void MemoryStore::clear_calls() {
  std::lock_guard lock(mutex_);
  calls_.clear();
}

}  // namespace platform::credentials
