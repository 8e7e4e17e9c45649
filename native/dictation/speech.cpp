/*
 * Recognises speech in a file, one request at a time, through separate start, poll and cancel
 * calls. speech_start asks for authorization, its callback queues start_recognition on the main
 * loop, and the recognizer's callback queues the storing of speech_result, which speech_poll hands
 * out. Callbacks can arrive late, so the module's epoch and speech_id decide whether their work
 * still counts.
 */
#include <chrono>

#include "core/ids.h"
#include "module.h"

namespace native_dictation {
namespace {

constexpr std::size_t kMaxHints = 100;

// Made on first use and then shared through the module by the calls here.
platform::speech::Recognizer& recognizer() {
  Module& m = module();
  if (!m.speech) m.speech = platform::speech::make_recognizer();
  return *m.speech;
}

std::string locale_for(const std::string& language) {
  if (language.empty() || language == "auto") return recognizer().current_locale();
  return language;
}

// Runs `task` on the main loop when the module has not been reset and the request is still current.
void on_main(const std::string& id, std::function<void()> task) {
  // Taken when the task is queued and compared when it runs. speech_start replaces speech_id and
  // speech_cancel empties it, so work queued for an earlier id is dropped.
  const std::uint64_t epoch = module().epoch;
  desktop().after(std::chrono::milliseconds(0), [id, epoch, task = std::move(task)] {
    if (module().epoch == epoch && module().speech_id == id) task();
  });
}

void start_recognition(const std::string& id, const std::string& path, const std::string& language,
                       std::vector<std::string> vocabulary) {
  Module& m = module();
  auto& r = recognizer();
  // The authorization callback ignores its argument, so the status is read here. Failures go into
  // speech_result, where the next poll finds them.
  if (r.authorization() != platform::speech::Authorization::authorized) {
    m.speech_result = Json{{"error", "Allow Speech Recognition in System Settings to use Apple on-device dictation."}};
    return;
  }
  const std::string locale = locale_for(language);
  if (!r.supports(locale)) {
    m.speech_result = Json{{"error",
                            "On-device speech (PocketSphinx) recognises English only. Choose an installed model in "
                            "dictation preferences."}};
    return;
  }
  if (vocabulary.size() > kMaxHints) vocabulary.resize(kMaxHints);
  m.speech_task = r.recognize(path, locale, std::move(vocabulary), [id](platform::speech::Result result) {
    on_main(id, [result = std::move(result)] {
      Module& m = module();
      // The first stored outcome stands. Text that is not final stores nothing, so polls go on
      // answering with an empty object.
      if (m.speech_result) return;
      if (result.error)
        m.speech_result = Json{{"error", *result.error}};
      else if (result.text && result.final)
        m.speech_result = Json{{"text", *result.text}};
    });
  });
}

}  // namespace

Json speech_available(const Json& request) {
  auto& r = recognizer();
  const auto status = r.authorization();
  return {{"available", r.supports(locale_for(read_string(request, "language")))},
          {"authorized", status == platform::speech::Authorization::authorized},
          {"denied",
           status == platform::speech::Authorization::denied || status == platform::speech::Authorization::restricted}};
}

Json speech_authorize() {
  recognizer().request_authorization([](platform::speech::Authorization) {});
  return Json::object();
}

// Linux has no settings page for speech recognition.
Json speech_settings() { return Json::object(); }

Json speech_start(const Json& request) {
  Module& m = module();
  // The old task and result go before the new id is set, so a poll after this call cannot return
  // the previous request's text.
  if (m.speech_task) m.speech_task->cancel();
  m.speech_task.reset();
  m.speech_result.reset();
  auto id = request.find("id");
  m.speech_id = id != request.end() && id->is_string() ? id->get<std::string>() : core::ids::uuid_v4();
  std::vector<std::string> vocabulary;
  if (auto v = request.find("vocabulary"); v != request.end() && v->is_array()) {
    // One entry that is not a string drops the whole list: ["a", 3] gives no hints.
    bool strings = true;
    for (const auto& entry : *v) strings = strings && entry.is_string();
    if (strings)
      for (const auto& entry : *v) vocabulary.push_back(entry.get<std::string>());
  }
  const std::string path = read_string(request, "path"), language = read_string(request, "language");
  const std::string speech_id = m.speech_id;
  recognizer().request_authorization([speech_id, path, language, vocabulary](platform::speech::Authorization) {
    on_main(speech_id,
            [speech_id, path, language, vocabulary] { start_recognition(speech_id, path, language, vocabulary); });
  });
  return Json::object();
}

// Reading leaves the result in place; speech_start and speech_cancel clear it.
Json speech_poll() { return module().speech_result.value_or(Json::object()); }

Json speech_cancel() {
  Module& m = module();
  m.speech_id.clear();
  if (m.speech_task) m.speech_task->cancel();
  m.speech_task.reset();
  m.speech_result.reset();
  return Json::object();
}

}  // namespace native_dictation
