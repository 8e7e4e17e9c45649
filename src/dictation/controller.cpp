/*
 * Drives a dictation from shortcut press to delivered text, and keeps the hotkey thread and the
 * standby microphone in line with the settings. Triggers arrive on a channel, dispatch turns them
 * into calls of run, and run starts a session or finishes the active one while it holds SERIAL.
 * Tasks tied to a session remember the GENERATION and SESSION they were started for and quit once
 * either has moved on. Slow work compares GENERATION again before it shows or delivers anything.
 * BUSY marks the finishing stretch, in which new presses are dropped.
 */
#include "dictation/controller.h"

#include <chrono>
#include <memory>
#include <thread>

#include "app/app_handle.h"
#include "audio/recording/recording_control.h"
#include "audio/recording/recording_flag.h"
#include "audio/storage/recording_preferences.h"
#include "core/cancellation.h"
#include "core/ids.h"
#include "core/log.h"
#include "core/runtime.h"
#include "core/time.h"
#include "core/unicode_text.h"
#include "dictation/capture.h"
#include "dictation/control.h"
#include "dictation/dictation_state.h"
#include "dictation/history.h"
#include "dictation/hotkey.h"
#include "dictation/inject.h"
#include "dictation/polish.h"
#include "dictation/session.h"
#include "dictation/text.h"
#include "dictation/voice_edit.h"

namespace dictation::commands {
namespace {

using namespace std::chrono_literals;
using core::Json;
constexpr const char* kTarget = "app_lib::dictation::commands";
constexpr auto kChordWait = 200ms;
constexpr auto kLevelEvery = 50ms;
constexpr auto kWatchEvery = 100ms;
// 1200 looks at 100 ms apart follow a pasted text for about two minutes, plus the time the calls
// take.
constexpr int kWatchLimit = 1200;
// 300 polls at 200 ms apart leave the user about a minute to answer the permission prompt.
constexpr int kAuthorizePolls = 300;
constexpr auto kAuthorizeEvery = 200ms;
constexpr auto kTimeLimit = 30min;
constexpr auto kWarmUpAfter = 3s;
constexpr std::size_t kPolishWords = 4;
// The time-limit task looks this often whether its session still runs, so that it ends with the session.
constexpr auto kTimeLimitLook = 1s;

// Releases SERIAL when the call ends, whichever way.
struct Permit {
  // Blocks until the run in progress has ended, so start_path and finish_path never overlap.
  Permit() { SERIAL.acquire(); }
  ~Permit() { SERIAL.release(); }
  // A copy would release SERIAL a second time and let two runs in at once.
  Permit(const Permit&) = delete;
  Permit& operator=(const Permit&) = delete;
};

// Adds the corrected spellings to the user's own words, so that recognition and polishing are
// given the wanted form and not the misheard one. Duplicates are kept.
std::vector<std::string> vocabulary(app::AppHandle& app, const std::vector<history::Replacement>& replacements) {
  std::vector<std::string> words = audio::recording::load_custom_vocabulary(app);
  for (const auto& replacement : replacements) words.push_back(replacement.corrected);
  return words;
}

std::optional<std::string> preferred_microphone() {
  return audio::storage::recording_preferences::load_recording_preferences().preferred_mic_device;
}

void start_level_task(app::AppHandle& app, std::uint64_t session, std::uint64_t generation) {
  // The app is captured by reference and must outlive the task. The loop notices a stopped,
  // replaced or cancelled session at its next tick, about 50 ms later at most.
  app.runtime().spawn_blocking([&app, session, generation] {
    while (GENERATION.load() == generation && SESSION.load() == session && DICTATION.active.load()) {
      app.emit_to(pill::kLabel, "dictation-level", session::level());
      core::sleep_for(clock(), kLevelEvery);
    }
  });
}

// A session left running is finished as a press would, 30 minutes after it began listening.
void start_time_limit(app::AppHandle& app, std::uint64_t session, std::uint64_t generation) {
  app.runtime().spawn_blocking([&app, session, generation] {
    const auto end = clock().steady_now() + kTimeLimit;
    auto current = [&] {
      return GENERATION.load() == generation && SESSION.load() == session && DICTATION.active.load();
    };
    // The last sleep is cut to what is left: with 0.4 s to go it sleeps 0.4 s, not 1 s. std::min
    // needs the duration type spelled out because its two arguments differ in type.
    for (auto now = clock().steady_now(); current() && now < end; now = clock().steady_now())
      core::sleep_for(clock(), std::min<std::chrono::steady_clock::duration>(kTimeLimitLook, end - now));
    // The loop also ends when the session does; calling run then would find nothing to finish and
    // start a new dictation.
    if (!current()) return;
    core::log::info(kTarget, "Dictation: 30 minutes reached; finishing");
    run(app, false);
  });
}

// The desktop's on-device recogniser must be offered for the language and allowed by the user.
std::expected<void, std::string> authorize_on_device(app::AppHandle& app, const std::string& language,
                                                     std::uint64_t generation) {
  const Json ask{{"op", "appleAvailable"}, {"language", language}};
  auto reply = native::call(app, ask);
  if (!reply) return std::unexpected(reply.error());
  if (reply->value("available", false) != true)
    return std::unexpected(
        "On-device speech (PocketSphinx) recognises English only. Choose an installed model in dictation "
        "preferences.");
  if (reply->value("authorized", false) == true) return {};
  // Only a failed call counts here; the user's choice is read from the polls below.
  if (auto asked = native::call(app, Json{{"op", "speechAuthorize"}}); !asked) return std::unexpected(asked.error());
  for (int poll = 0; poll < kAuthorizePolls; ++poll) {
    // Looked at before each poll, so that a cancel ends the wait after about one interval and not
    // after the full minute.
    if (GENERATION.load() != generation) return std::unexpected("Dictation cancelled");
    reply = native::call(app, ask);
    if (!reply) return std::unexpected(reply.error());
    if (reply->value("authorized", false) == true) return {};
    if (reply->value("denied", false) == true)
      return std::unexpected(
          "Allow Speech Recognition in System Settings, then try again. Your audio will stay on this Mac.");
    core::sleep_for(clock(), kAuthorizeEvery);
  }
  return std::unexpected("Allow Speech Recognition in System Settings, then try again.");
}

void start_path(app::AppHandle& app, const settings::DictationSettings& settings, bool edit,
                std::chrono::steady_clock::time_point pressed, std::uint64_t generation) {
  // Moves SESSION on before anything can fail, so that tasks still following the previous session,
  // such as watch_corrections, stop.
  const std::uint64_t session_number = SESSION.fetch_add(1) + 1;
  // Opened first: on failure the pill, the tray and the cancel binding are still untouched, and
  // the error is all there is to show.
  if (auto opened = session::open(preferred_microphone()); !opened) return show_error(app, opened.error());
  if (settings.learn_corrections) {
    // Ends the watch over the previously pasted text and learns from it, since the watch task
    // leaves without finishing once SESSION has moved.
    if (auto reply = native::call(app, Json{{"op", "watchFinish"}})) save_observed_correction(app, *reply);
  }
  // Read before pill::show, so that the pill's appearance cannot change which target is recorded.
  TARGET.set(native::target(app));
  EDITING.store(edit);
  if (edit) {
    auto selection = voice_edit::capture_selection(app);
    if (!selection) {
      session::cancel();
      EDITING.store(false);
      // After a cancel the error is stale and stays unshown; the session is closed either way.
      if (GENERATION.load() == generation) show_error(app, selection.error());
      return;
    }
    SELECTION.set(std::move(*selection));
  }
  status(app, Json{{"state", "starting"}});
  pill::show(app);
  hotkey::set_cancel_binding(true);
  if (settings.engine == settings::SpeechEngine::apple) {
    if (auto allowed = authorize_on_device(app, session::resolve_language(settings), generation); !allowed) {
      session::cancel();
      if (GENERATION.load() == generation) show_error(app, allowed.error());
      return;
    }
  }
  // The permission wait can last about a minute, so a cancel may have come in meanwhile; the
  // session must not start then.
  if (GENERATION.load() != generation) return session::cancel();
  if (auto started = session::start(); !started) return show_error(app, started.error());
  // Modifiers alone may turn out to be the beginning of another key combination, so listening is
  // announced no sooner than 200 ms after the press. If the steps so far took 120 ms, 80 ms are
  // slept; from 200 ms on there is no wait.
  if (hotkey::is_modifier_only(settings::DictationSettings::effective_shortcut(settings))) {
    const auto waited = clock().steady_now() - pressed;
    if (waited < kChordWait) core::sleep_for(clock(), kChordWait - waited);
  }
  // A cancel during the wait ends here, before the tray, the cue or the started event announce
  // anything.
  if (GENERATION.load() != generation) return session::cancel();
  set_tray_active(app, true);
  status(app, Json{{"state", "listening"},
                   {"startedAt", core::time::unix_millis_now()},
                   {"mode", settings::to_string(settings.mode)},
                   {"editing", edit}});
  app.emit("dictation-started", nullptr);
  if (settings.sound) play_cue(app, true);
  if (!edit && settings.streaming && settings.engine == settings::SpeechEngine::automatic)
    session::begin_live(app, vocabulary(app, history::replacements(app)), session::resolve_language(settings),
                        settings.audio_vocabulary_boost, generation);
  // Both tasks quit at once unless DICTATION.active is set and the numbers match, so they are
  // started after the session.
  start_level_task(app, session_number, generation);
  start_time_limit(app, session_number, generation);
}

void finish_path(app::AppHandle& app, const settings::DictationSettings& settings, std::uint64_t generation) {
  // Set before the slow work, so that presses made meanwhile are dropped instead of queueing
  // behind SERIAL.
  BUSY.store(true);
  status(app, Json{{"state", "working"}});
  set_tray_active(app, false);
  const auto replacements = history::replacements(app);
  const auto words = vocabulary(app, replacements);
  auto result = session::finish(app, settings, words, generation);
  // The ending for a run that is still current. A run overtaken by a cancel clears BUSY but leaves
  // the cancel binding alone. Each return from here on must do one or the other, or BUSY would go
  // on blocking presses.
  auto done = [&] {
    hotkey::set_cancel_binding(false);
    BUSY.store(false);
  };
  // Reads and clears the flag in one step, so that it is down on every way out. The result goes to
  // finish_edit unchecked, failures included.
  if (EDITING.exchange(false)) {
    auto selection = SELECTION.take();
    if (GENERATION.load() != generation) return BUSY.store(false);
    finish_edit(app, result, std::move(selection), generation);
    return done();
  }
  if (GENERATION.load() != generation) return BUSY.store(false);
  if (!result) {
    show_error(app, result.error());
    return done();
  }
  if (result->text.empty()) {
    show_error(app, "No speech heard. Try again a little closer to your microphone.");
    return done();
  }
  const native::Target target = TARGET.take().value_or(native::Target{});
  const std::string language = text::editing_language(result->text, result->language);
  // The order from here is cleanup, spoken commands, polishing, the user's replacements, then
  // tone. Replacements follow polishing so that the user's spellings also apply to what polishing
  // wrote.
  std::string text = text::cleanup(result->text, language, settings.cleanup != settings::Cleanup::none);
  if (settings.voice_commands) text = text::commands(text, language);
  std::optional<std::string> notice = result->notice;
  // "See you tomorrow" has three tokens and skips polishing; "see you tomorrow morning" has four
  // and gets it. If polishing fails, the cleaned text stays and the error becomes the notice,
  // unless there already is one.
  if (settings.cleanup == settings::Cleanup::medium && text::white_space_tokens(text).size() >= kPolishWords) {
    auto polished = polish::polish(app, text, words);
    if (polished)
      text = std::move(*polished);
    else if (!notice)
      notice = polished.error();
  }
  if (GENERATION.load() != generation) return BUSY.store(false);
  std::vector<text::Pair> pairs;
  for (const auto& replacement : replacements) pairs.emplace_back(replacement.heard, replacement.corrected);
  text = text::replace(text, pairs);
  // A target without a bundle is classed by its name; a category with no style set gets the
  // natural tone.
  const auto tone = settings.styles.find(text::category(target.bundle.empty() ? target.name : target.bundle));
  text = text::style(text, tone == settings.styles.end() ? settings::Tone::natural : tone->second, language);
  // Something was recognised but nothing remained after the steps above. This ends quietly,
  // without an error, and LAST_TEXT keeps its former value.
  if (text.empty()) {
    pill::hide(app);
    status(app, Json{{"state", "idle"}});
    return done();
  }
  // Stored before delivery, so that paste_last can still offer the text when delivery fails or is
  // cancelled.
  LAST_TEXT.set(text);
  if (settings.save_history) {
    history::Entry entry{core::ids::uuid_v4(),     core::time::rfc3339_utc_now(), result->raw, text,
                         result->duration_seconds, result->transcribe_ms,         target.name, result->language};
    if (auto appended = history::append(app, std::move(entry)); !appended) notice = appended.error();
  }
  pill::hide(app);
  if (GENERATION.load() != generation) return BUSY.store(false);
  settings::DictationSettings delivery_settings = settings;
  // A notice from the session turns automatic insertion off for this delivery, on a copy so that
  // the settings stay as they are. The test is on result->notice: a failed polish or history write
  // leaves insertion on.
  if (result->notice) delivery_settings.auto_insert = false;
  std::string delivery = "manual";
  if (auto delivered = inject::deliver(app, target, text, delivery_settings); delivered) {
    delivery = *delivered;
  } else {
    notice = delivered.error();
  }
  if (GENERATION.load() != generation) return BUSY.store(false);
  // Only a paste returns the state to idle. Any other outcome, a failed delivery with its default
  // of "manual" included, keeps the text in view as a result.
  const Json answer{{"state", delivery == "pasted" ? "idle" : "result"},
                    {"text", text},
                    {"delivery", delivery},
                    {"notice", notice ? Json(*notice) : Json(nullptr)},
                    {"transcribeMs", result->transcribe_ms}};
  status(app, answer);
  app.emit("dictation-result", answer);
  if (delivery != "pasted") pill::show_result(app);
  if (delivery == "pasted" && settings.learn_corrections) watch_corrections(app, generation);
  done();
}

// The trigger dispatcher: one trigger at a time, judged against the state the previous run left.
void dispatch(app::AppHandle& app, std::shared_ptr<hotkey::TriggerChannel> triggers) {
  while (auto next = triggers->recv()) {
    const auto [trigger, generation] = *next;
    // A trigger sent before a cancel carries an older number and is dropped. run works on this
    // thread, so later triggers wait in the channel until it returns.
    if (generation != GENERATION.load() || BUSY.load()) continue;
    const auto settings = settings::load(app);
    if (!settings.enabled) continue;
    const bool active = DICTATION.active.load();
    const bool hold = settings.mode == settings::DictationMode::hold;
    switch (trigger) {
      case hotkey::Trigger::MainPressed:
        // In hold mode a press while active is ignored and the release finishes; otherwise each
        // press toggles and releases do nothing.
        if (!(hold && active)) run(app, false);
        break;
      case hotkey::Trigger::MainReleased:
        // EDITING tells which shortcut opened the session: letting go of the main one must not end
        // a voice edit.
        if (hold && active && !EDITING.load()) run(app, false);
        break;
      case hotkey::Trigger::EditPressed:
        if (!(hold && active)) run(app, true);
        break;
      case hotkey::Trigger::EditReleased:
        if (hold && active && EDITING.load()) run(app, true);
        break;
    }
  }
}

// Set when the applied settings have dictation on and the microphone kept ready; the standby watcher reads it.
std::atomic<bool> KEEP_READY{false};
// Set while the watcher task runs, so that register_controls starts no second one.
std::atomic<bool> STANDBY_WATCH{false};
constexpr auto kStandbyEvery = 1s;
constexpr auto kDrainLimit = 2s;

// Fires when the application goes away, so that a background task still waiting never runs after it.
struct Lifetime {
  core::CancellationToken ended;
  ~Lifetime() { ended.cancel(); }
};

// Registers the object whose destructor fires the token, and hands out the token. Tasks keep it by
// value, so they can wait on it without touching an app that is going away.
core::CancellationToken lifetime(app::AppHandle& app) {
  app.states().manage(std::make_shared<Lifetime>());
  return app.states().get<Lifetime>()->ended;
}

// Once a second: a microphone held open between dictations while the user asked for it, none while a
// meeting is recorded. A dictation takes the held one over; the next tick after it opens another.
void watch_standby(app::AppHandle& app) {
  app.runtime().spawn_blocking([ended = lifetime(app)] {
    while (!ended.wait_for(kStandbyEvery, clock())) standby_tick();
    session::set_standby(std::nullopt);
    // The runtime joins this task on the way out: the dropped microphones close before the process ends.
    if (!capture::DictationCapture::drain(kDrainLimit))
      core::log::warn(kTarget, "Dictation: a microphone thread still runs at exit");
    STANDBY_WATCH.store(false);
  });
}

// Guards serving, so that two calls of apply cannot both start a hotkey thread.
std::mutex dispatcher_mutex;
std::shared_ptr<hotkey::TriggerChannel> serving;  // the channel of the hotkey thread that runs

bool bindable_extra(const std::string& shortcut) {
  return !shortcut.empty() && settings::DictationSettings::is_safe(shortcut) && !hotkey::is_modifier_only(shortcut);
}

}  // namespace

void run(app::AppHandle& app, bool edit) {
  // Taken before the wait for SERIAL, so that the chord wait in start_path counts that time too.
  const auto pressed = clock().steady_now();
  if (BUSY.load()) return;
  // Compared again once the permit is held: a press that queued behind another run and was
  // overtaken by a cancel does nothing.
  const std::uint64_t generation = GENERATION.load();
  Permit permit;
  if (GENERATION.load() != generation || BUSY.load()) return;
  const auto settings = settings::load(app);
  if (!settings.enabled) return;
  // The edit argument plays no part here; how the active session ends depends on EDITING, set at
  // its start.
  if (DICTATION.active.load()) return finish_path(app, settings, generation);
  start_path(app, settings, edit, pressed, generation);
}

void toggle(app::AppHandle& app) { run(app, false); }

void standby_tick() {
  if (!KEEP_READY.load()) return session::set_standby(std::nullopt);
  // The permit is tried last, so the earlier conditions return with none to give back. During a
  // dictation the standby microphone is left as it is.
  if (DICTATION.active.load() || BUSY.load() || !SERIAL.try_acquire()) return;
  SERIAL.release();  // taken only to see that no press is being handled
  if (audio::recording::IS_RECORDING.load()) return session::set_standby(std::nullopt);
  // Read every second: only a change of the held microphone is worth a line in the log (set_standby's).
  const auto preferred =
      audio::storage::recording_preferences::load_recording_preferences_quietly().preferred_mic_device;
  // The outer optional says whether to hold a microphone, the inner one which. With no preference
  // stored the outer is still set, unlike the nullopt above that lets the microphone go.
  session::set_standby(std::optional<std::optional<std::string>>(preferred));
}

namespace {

// At launch nothing runs yet: switched off, there is nothing to cancel and nobody to tell.
void apply(app::AppHandle& app, const settings::DictationSettings& settings, bool launching) {
  // Stored ahead of the early return, so that switching dictation off also makes the next standby
  // tick let the microphone go.
  KEEP_READY.store(settings.enabled && settings.keep_mic_ready);
  if (!settings.enabled) {
    if (!launching) cancel_session(app);
    hotkey::stop();
    return;
  }
  {
    std::lock_guard lock(dispatcher_mutex);
    // A running hotkey thread keeps its channel and dispatcher; only a new thread gets new ones.
    if (!serving || serving->closed()) {
      auto triggers = std::make_shared<hotkey::TriggerChannel>();
      // serving changes only on success, so after a failure the next call of apply tries again.
      if (hotkey::start(app, triggers)) {
        serving = triggers;
        app.runtime().spawn_blocking([&app, triggers] { dispatch(app, triggers); });
      } else {
        app.emit("dictation-needs-permission", nullptr);
      }
    }
  }
  // Done on every enabled call, because a hotkey thread that was kept must still learn of changed
  // shortcuts.
  hotkey::rebind(settings::DictationSettings::effective_shortcut(settings));
  auto extra = [](const std::string& shortcut) -> std::optional<std::string> {
    const std::string trimmed(core::unicode::trim(shortcut));
    if (!bindable_extra(trimmed)) return std::nullopt;
    return trimmed;
  };
  hotkey::set_extras(extra(settings.paste_last_shortcut), extra(settings.edit_shortcut));
  if (settings.engine != settings::SpeechEngine::apple)
    app.runtime().spawn_blocking([ended = lifetime(app)] {
      if (!ended.wait_for(kWarmUpAfter, clock())) session::warm_up();
    });
}

}  // namespace

void apply_settings(app::AppHandle& app, const settings::DictationSettings& settings) { apply(app, settings, false); }

void register_controls(app::AppHandle& app) {
  apply(app, settings::load(app), true);
  // apply has set KEEP_READY by now, so the first tick sees the stored choice.
  if (!STANDBY_WATCH.exchange(true)) watch_standby(app);
  app.runtime().spawn_blocking([&app] {
    if (auto state = native::call(app, Json{{"op", "microphoneState"}}))
      core::log::info(kTarget, "Dictation macOS microphone state: {}", state->dump());
  });
}

void save_observed_correction(app::AppHandle& app, const Json& reply) {
  // Replies without both texts are passed over silently, so callers can hand in the reply of each
  // poll as it comes.
  if (!reply.is_object()) return;
  auto before = reply.find("before");
  auto after = reply.find("after");
  if (before == reply.end() || after == reply.end() || !before->is_string() || !after->is_string()) return;
  auto learned = history::learn(app, before->get<std::string>(), after->get<std::string>());
  if (!learned) {
    core::log::warn(kTarget, "Dictation correction: could not save: {}", learned.error());
  } else if (*learned > 0) {
    core::log::info(kTarget, "Dictation correction: saved {} spelling changes", *learned);
    app.emit("dictation-learned", *learned);
  } else {
    core::log::info(kTarget, "Dictation correction: edit did not contain a new eligible spelling change");
  }
}

void watch_corrections(app::AppHandle& app, std::uint64_t generation) {
  // Read here and not in the task, so that a dictation started before the task gets its turn is
  // noticed.
  const std::uint64_t session = SESSION.load();
  app.runtime().spawn_blocking([&app, generation, session] {
    auto current = [&] { return GENERATION.load() == generation && SESSION.load() == session; };
    for (int count = 1;; ++count) {
      core::sleep_for(clock(), kWatchEvery);
      if (!current()) return;
      if (!settings::load(app).learn_corrections) break;
      if (auto reply = native::call(app, Json{{"op", "watch"}})) {
        save_observed_correction(app, *reply);
        if (reply->is_object() && reply->value("done", false) == true) return;
      }
      if (count >= kWatchLimit) break;
    }
    if (!current()) return;
    const bool learn = settings::load(app).learn_corrections;
    // Reached when the looks are used up or learning was switched off; the setting read just above
    // decides between finishing the watch and stopping it.
    if (auto reply = native::call(app, Json{{"op", learn ? "watchFinish" : "watchStop"}}))
      save_observed_correction(app, *reply);
  });
}

void paste_last(app::AppHandle& app) {
  if (DICTATION.active.load() || BUSY.load()) return;
  // A Permit would wait for the run in progress; this gives up instead, so that no paste follows
  // long after the key press.
  if (!SERIAL.try_acquire()) return;
  struct Release {
    ~Release() { SERIAL.release(); }
  } release;
  auto text = LAST_TEXT.get();
  // Falls back to the history when this process has no text of its own yet.
  if (!text || text->empty()) text = history::latest_text(app);
  if (!text) return show_error(app, "Nothing to paste yet. Dictate something first.");
  const native::Target target = native::target(app);
  const auto settings = settings::load(app);
  auto delivered = inject::deliver(app, target, *text, settings);
  if (!delivered) return show_error(app, delivered.error());
  if (*delivered == "pasted") return;
  status(app, Json{{"state", "result"}, {"text", *text}, {"delivery", *delivered}});
  pill::show_result(app);
}

}  // namespace dictation::commands
