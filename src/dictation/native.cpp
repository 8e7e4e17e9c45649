/*
 * Carries JSON requests to the native module on the main thread and turns its C strings back into
 * JSON or a failure text. call uses the installed transport if there is one, otherwise
 * main_thread_call, which posts exchange as a job and blocks on a future until it has run. Built
 * on call, target captures the receiving application, and apple_transcribe takes a recording
 * through a start, poll and cancel sequence.
 */
#include "dictation/native.h"

#include <fcntl.h>
#include <pvln_dictation.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <limits>
#include <mutex>
#include <thread>

#include "app/app_handle.h"
#include "core/ids.h"
#include "dictation/dictation_state.h"
#include "dictation/session.h"
#include "platform/shell/shell.h"

namespace dictation::native {
namespace {

using core::Json;

std::mutex g_transport_mutex;
Transport g_transport;

// The module's bytes as valid UTF-8: every invalid sequence becomes U+FFFD.
std::string repair_utf8(const char* text) {
  std::string out;
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  while (*p) {
    const unsigned char c = *p;
    // The high bits of the lead byte give the length: 0xC3 starts with 110, so 2. A stray
    // continuation byte such as 0x80 gives 0 and counts as invalid.
    int length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0;
    bool valid = length > 0;
    // Stops at the first byte that is no continuation. The terminating zero is such a byte, so a
    // sequence cut off at the end is not read past it.
    for (int i = 1; valid && i < length; ++i) valid = (p[i] & 0xc0) == 0x80;
    // 0xC0 and 0xC1 could only encode values below 0x80, which have a one-byte form.
    if (valid && length == 2) valid = c >= 0xc2;
    if (valid && length == 3) {
      const unsigned cp = (c & 0x0f) << 12 | (p[1] & 0x3f) << 6 | (p[2] & 0x3f);
      // Refuses overlong forms and UTF-16 surrogates: ED A0 80 decodes to 0xD800 and is invalid.
      valid = cp >= 0x800 && (cp < 0xd800 || cp > 0xdfff);
    }
    if (valid && length == 4) {
      const unsigned cp = (c & 0x07) << 18 | (p[1] & 0x3f) << 12 | (p[2] & 0x3f) << 6 | (p[3] & 0x3f);
      valid = cp >= 0x10000 && cp <= 0x10ffff;
    }
    if (!valid) {
      out += "\xef\xbf\xbd";
      // Steps over one byte only, so a valid character right after a broken lead byte survives. ED
      // A0 80 therefore becomes three replacement characters.
      ++p;
      continue;
    }
    out.append(reinterpret_cast<const char*>(p), static_cast<std::size_t>(length));
    p += length;
  }
  return out;
}

// Sends exactly one result: the job's own, or "channel closed" when the job is dropped unrun.
class Reply {
 public:
  explicit Reply(std::shared_ptr<std::promise<Result>> promise) : promise_(std::move(promise)) {}
  // The source is left with a null promise, so its destructor sends nothing.
  Reply(Reply&& other) noexcept : promise_(std::move(other.promise_)) {}
  Reply(const Reply&) = delete;
  ~Reply() {
    if (promise_) promise_->set_value(std::unexpected(std::string("channel closed")));
  }
  void send(Result result) {
    promise_->set_value(std::move(result));
    // Without this the destructor would set a second value, which std::promise answers with an
    // exception.
    promise_.reset();
  }

 private:
  std::shared_ptr<std::promise<Result>> promise_;
};

Result main_thread_call(app::AppHandle& app, const core::Json& request) {
  auto& shell = app.shell();
  // Posting from the main thread and then waiting would block the very thread that has to run the
  // job.
  if (shell.on_main_thread()) return exchange(request, pvln_dictation_call, pvln_dictation_free);
  auto promise = std::make_shared<std::promise<Result>>();
  auto answer = promise->get_future();
  auto reply = std::make_shared<Reply>(std::move(promise));
  shell.post([request, reply]() mutable {
    reply->send(exchange(request, pvln_dictation_call, pvln_dictation_free));
    reply.reset();
  });
  reply.reset();  // the queued job holds the only sender now
  // If the queue drops the job unrun, the last Reply goes with it and this returns "channel
  // closed". With a copy still held in this function the wait would not end.
  return answer.get();
}

// 300 polls 200 ms apart make 60 s of sleeping, plus the time of the calls.
constexpr int kSpeechPolls = 300;
constexpr auto kSpeechPoll = std::chrono::milliseconds(200);

// The temporary file holds the user's speech: made only by us, readable only by us, gone on every path.
class TemporaryWav {
 public:
  static std::expected<TemporaryWav, std::string> write(const std::vector<std::uint8_t>& bytes) {
    // ".tmp", six random letters and digits, ".wav"; mkstemps creates it exclusively with mode 0600.
    std::string name = (std::filesystem::temp_directory_path() / ".tmpXXXXXX.wav").string();
    // The 4 is the length of ".wav", the suffix to leave alone. The chosen characters are written
    // into name itself.
    const int fd = ::mkstemps(name.data(), 4);
    if (fd < 0) return std::unexpected(std::string("Could not write the recording: ") + std::strerror(errno));
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    // Takes over the path before anything is written, so the failure return below removes the file
    // too.
    TemporaryWav file{std::filesystem::path(name)};
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    // Saved at once, because close may change errno.
    const int error = errno;
    ::close(fd);
    if (n != static_cast<ssize_t>(bytes.size()))
      return std::unexpected(std::string("Could not write the recording: ") +
                             (n < 0 ? std::strerror(error) : "the disk took only part of it"));
    return std::expected<TemporaryWav, std::string>(std::move(file));
  }
  // Leaves the source with an empty path, so the moved-from object does not delete the file.
  TemporaryWav(TemporaryWav&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  ~TemporaryWav() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  explicit TemporaryWav(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

}  // namespace

Result exchange(const core::Json& request, ModuleCall module_call, ModuleFree module_free) {
  const std::string text = core::to_compact(core::sorted_keys(request));
  char* raw = module_call(text.c_str());
  if (!raw) return std::unexpected(std::string("Native dictation could not allocate a response"));
  const std::string reply = repair_utf8(raw);
  module_free(raw);
  core::Json parsed;
  try {
    parsed = core::Json::parse(reply);
  } catch (const core::Json::parse_error& e) {
    return std::unexpected(std::string(e.what()));
  }
  if (parsed.is_object()) {
    // Only a string counts as a failure. An "error" that is null or of another type is handed on
    // as part of a normal reply.
    auto error = parsed.find("error");
    if (error != parsed.end() && error->is_string()) return std::unexpected(error->get<std::string>());
  }
  return parsed;
}

void set_transport(Transport transport) {
  std::lock_guard lock(g_transport_mutex);
  g_transport = std::move(transport);
}

Result call(app::AppHandle& app, core::Json request) {
  Transport transport;
  {
    std::lock_guard lock(g_transport_mutex);
    // Copied under the lock and called outside it, so a slow request does not hold up
    // set_transport or other callers.
    transport = g_transport;
  }
  request = core::sorted_keys(request);
  if (transport) return transport(app, request);
  return main_thread_call(app, request);
}

Target read_target(const core::Json& reply) {
  Target target;
  if (!reply.is_object()) return target;
  // Takes an integer only if it is not negative and fits: against the 32-bit maximum, 4294967296
  // gives nothing instead of being cut down to 0.
  const auto unsigned_of = [](const core::Json& v, std::uint64_t max) -> std::optional<std::uint64_t> {
    if (v.is_number_unsigned() && v.get<std::uint64_t>() <= max) return v.get<std::uint64_t>();
    if (v.is_number_integer() && v.get<std::int64_t>() >= 0 && static_cast<std::uint64_t>(v.get<std::int64_t>()) <= max)
      return static_cast<std::uint64_t>(v.get<std::int64_t>());
    return std::nullopt;
  };
  if (auto id = reply.find("id"); id != reply.end()) {
    auto v = unsigned_of(*id, std::numeric_limits<std::uint64_t>::max());
    // A key of the wrong type discards the whole Target, including fields already read. A key that
    // is absent just leaves its default.
    if (!v) return {};
    target.id = *v;
  }
  if (auto pid = reply.find("process_id"); pid != reply.end()) {
    auto v = unsigned_of(*pid, std::numeric_limits<std::uint32_t>::max());
    if (!v) return {};
    target.process_id = static_cast<std::uint32_t>(*v);
  }
  for (auto [key, field] : {std::pair{"name", &target.name}, std::pair{"bundle", &target.bundle}}) {
    auto found = reply.find(key);
    if (found == reply.end()) continue;
    if (!found->is_string()) return {};
    *field = found->get<std::string>();
  }
  return target;
}

Target target(app::AppHandle& app, const Sleep& sleep) {
  auto first = call(app, {{"op", "target"}});
  if (!first) return {};
  const auto retry_wanted = [](const core::Json& reply) {
    auto found = reply.is_object() ? reply.find("retryFocus") : reply.end();
    return reply.is_object() && found != reply.end() && found->is_boolean() && found->get<bool>();
  };
  bool retry = retry_wanted(*first);
  // The retries send back the id of the first reply, or null when it had none.
  const core::Json id = first->is_object() && first->contains("id") ? (*first)["id"] : core::Json();
  for (int round = 0; retry && round < 3; ++round) {
    if (sleep)
      sleep(std::chrono::milliseconds(50));
    else
      core::sleep_for(clock(), std::chrono::milliseconds(50));
    // A retry only makes the module look for the field again; the Target is read from the first
    // reply. A failed retry ends the loop without losing it.
    auto again = call(app, {{"op", "targetRetry"}, {"id", id}});
    retry = again && retry_wanted(*again);
  }
  return read_target(*first);
}

std::expected<std::string, std::string> apple_transcribe(app::AppHandle& app, const std::vector<float>& samples,
                                                         const std::string& language,
                                                         const std::vector<std::string>& vocabulary,
                                                         std::uint64_t generation) {
  // Lives until this function returns, so the WAV file is there for as long as the recogniser is
  // polled.
  auto file = TemporaryWav::write(session::wav_bytes(samples));
  if (!file) return std::unexpected(file.error());
  auto started = call(app, Json{{"op", "speechStart"},
                                {"id", core::ids::uuid_v4()},
                                {"path", file->path().string()},
                                {"language", language},
                                {"vocabulary", vocabulary}});
  if (!started) return std::unexpected(started.error());
  // Stands unless the loop is left by a break, which makes it the answer for running out of polls.
  std::expected<std::string, std::string> outcome =
      std::unexpected("On-device speech took too long. Try again or choose an installed model.");
  for (int poll = 0; poll < kSpeechPolls; ++poll) {
    if (GENERATION.load() != generation) {
      outcome = std::unexpected("Dictation cancelled");
      break;
    }
    core::sleep_for(clock(), kSpeechPoll);
    auto reply = call(app, Json{{"op", "speechPoll"}});
    if (!reply) {
      outcome = std::unexpected(reply.error());
      break;
    }
    // A reply without a string "text" means still working. An empty string is an answer and ends
    // the loop.
    if (reply->is_object() && reply->contains("text") && (*reply)["text"].is_string()) {
      outcome = (*reply)["text"].get<std::string>();
      break;
    }
  }
  // The recogniser is released whatever the outcome; the file goes with `file`.
  (void)call(app, Json{{"op", "speechCancel"}});
  return outcome;
}

}  // namespace dictation::native
