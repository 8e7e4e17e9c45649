#pragma once

// The dictation controls on a recording shell: tray tooltips, windows, clipboard and pill placement kept;
// a session on a virtual microphone with the desktop recogniser faked and time on a ManualClock.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "audio/recording/recording_flag.h"
#include "core/clock_sleepers.h"
#include "core/log.h"
#include "dictation/commands.h"
#include "dictation/control.h"
#include "dictation/dictation_state.h"
#include "dictation/hotkey.h"
#include "dictation/session.h"
#include "dictation/settings.h"
#include "fakes/command_app.h"
#include "fakes/event_shell.h"
#include "fakes/recording_native.h"
#include "fakes/temp_home.h"
#include "platform/audio_io/virtual_host.h"
#include "platform/kv_store/kv_store.h"

namespace dictation::testing_control {

using core::Json;

// Keeps the tray tooltips and the shown and hidden windows.
class ControlShell : public fakes::EventShell {
 public:
  void set_tray_tooltip(const std::string&, const std::string& tooltip) override {
    std::lock_guard lock(mutex_);
    tooltips.push_back(tooltip);
  }
  std::expected<void, std::string> create_window(const platform::shell::WindowOptions& options) override {
    std::lock_guard lock(mutex_);
    windows.push_back(options);
    return {};
  }
  bool has_window(const std::string& label) const override {
    std::lock_guard lock(mutex_);
    for (const auto& window : windows)
      if (window.label == label) return true;
    return false;
  }
  void show_window(const std::string& label) override {
    std::lock_guard lock(mutex_);
    shown.push_back(label);
  }
  void hide_window(const std::string& label) override {
    std::lock_guard lock(mutex_);
    hidden.push_back(label);
  }
  std::expected<void, std::string> set_clipboard_text(const std::string& text) override {
    std::lock_guard lock(mutex_);
    clipboard = text;
    return {};
  }
  void set_window_size(const std::string&, int width, int height) override {
    std::lock_guard lock(mutex_);
    sizes.push_back({width, height});
  }
  void set_window_position(const std::string&, int x, int y) override {
    std::lock_guard lock(mutex_);
    positions.push_back({x, y});
  }
  std::optional<platform::shell::Monitor> window_monitor(const std::string&) const override {
    std::lock_guard lock(mutex_);
    return monitor;
  }
  void emit_to(const std::string& window, const std::string& event, const Json& payload) override {
    std::lock_guard lock(mutex_);
    if (window == "dictation-pill" && event == "dictation-partial") partials.push_back(payload);
  }
  std::vector<Json> partial_texts() const {
    std::lock_guard lock(mutex_);
    return partials;
  }
  void set_window_ignore_cursor_events(const std::string&, bool ignore) override {
    std::lock_guard lock(mutex_);
    ignoring = ignore;
  }

  mutable std::mutex mutex_;
  std::vector<std::string> tooltips, shown, hidden;
  std::vector<platform::shell::WindowOptions> windows;
  std::string clipboard;
  std::optional<platform::shell::Monitor> monitor;
  std::vector<pill::Point> sizes, positions;
  std::vector<Json> partials;  // "dictation-partial" sent to the pill
  std::optional<bool> ignoring;
};

class Control : public ::testing::Test, protected fakes::CommandApp<ControlShell> {
 protected:
  Control() : root_(fakes::make_temp_home("pvln-dictation-control")) {
    platform::kv_store::reset_cache();
    commands::register_dictation_commands(dispatcher_);
    // No keyboard here: a hotkey thread never starts.
    hotkey::set_backend_factory([]() -> std::expected<std::unique_ptr<global_keys::HotkeyBackend>, global_keys::Error> {
      return std::unexpected(global_keys::Error{global_keys::ErrorKind::AccessibilityNotGranted, ""});
    });
    commands::STATUS.take();
    commands::LAST_TEXT.take();
    DICTATION.active.store(false);
    BUSY.store(false);
  }
  ~Control() override {
    hotkey::set_backend_factory(nullptr);
    DICTATION.active.store(false);
    BUSY.store(false);
    audio::recording::IS_RECORDING.store(false);
    platform::kv_store::reset_cache();
    fakes::remove_temp_home(root_);
  }

  std::vector<std::string> event_names() const {
    std::vector<std::string> names;
    for (const auto& event : shell_.events()) names.push_back(event.name);
    return names;
  }

  static Json record(Json changes = Json::object()) {
    Json value = settings::to_json(settings::DictationSettings{});
    for (const auto& [key, v] : changes.items()) value[key] = v;
    return value;
  }

  bool sent(const Json& request) const {
    for (const auto& call : native_.calls())
      if (call.request == request) return true;
    return false;
  }

  std::filesystem::path root_;
  fakes::RecordingNative native_;
};

// A running session on a virtual microphone, with the desktop recogniser faked and time on a ManualClock.
class TimeLimit : public Control {
 protected:
  static core::ManualClock& manual() {
    static core::ManualClock instance;  // outlives every task that sleeps on it
    return instance;
  }
  void SetUp() override {
    // Three seconds at once, so that the recording is long enough however fast the test runs.
    speak(std::vector<float>(48'000, 0.1F));
    hears("dictated");
    ASSERT_TRUE(settings::save(app_, settings::from_json(record({{"enabled", true},
                                                                 {"engine", "apple"},
                                                                 {"shortcut", "Ctrl+Alt+D"},
                                                                 {"sound", false},
                                                                 {"learnCorrections", false}}))
                                         .value()));
  }
  // The default microphone: these 16 kHz samples, all delivered at once.
  void speak(const std::vector<float>& samples, const std::string& name = "mic") {
    const auto mic = root_ / (name + ".wav");
    const auto bytes = session::wav_bytes(samples);
    std::ofstream(mic, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    platform::audio_io::set_default_host(
        platform::audio_io::VirtualHost::make({{.name = "Mic", .file = mic, .realtime = false}}, "Mic"));
  }
  // For the cases that move time by hand; the recogniser's 200 ms polls then wait for the test as well.
  void use_manual_clock() { CLOCK.store(&manual()); }
  // Moves the clock on while a finish waits for its next poll of the recogniser, until `done`.
  bool pump_until(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(30)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      if (core::wait_for_sleepers(manual(), 1, std::chrono::milliseconds(5)))
        manual().advance(std::chrono::milliseconds(200));
    }
    return true;
  }
  // The desktop recogniser, allowed and offered, hears `text`; every paste succeeds.
  void hears(std::string text) {
    native_.answer = [text = std::move(text)](const Json& request) -> native::Result {
      const std::string op = request.value("op", "");
      if (op == "appleAvailable") return Json{{"available", true}, {"authorized", true}};
      if (op == "speechPoll") return Json{{"text", text}};
      if (op == "deliver") return Json{{"delivery", "pasted"}};
      return Json::object();
    };
  }
  void TearDown() override {
    commands::cancel_session(app_);
    CLOCK.store(nullptr);
    while (core::wait_for_sleepers(manual(), 1, std::chrono::milliseconds(20))) manual().advance(std::chrono::hours(1));
    platform::audio_io::set_default_host(nullptr);
  }
  // Lets the clock move once the level task and the time-limit task both sleep on it.
  void advance(std::chrono::seconds by) {
    ASSERT_TRUE(core::wait_for_sleepers(manual(), 2));
    manual().advance(by);
    ASSERT_TRUE(core::wait_for_sleepers(manual(), 2));
  }
};

inline std::size_t logged(const core::log::CaptureSink& log, std::string_view part) {
  std::size_t n = 0;
  for (const auto& record : log.records()) n += record.message.find(part) != std::string::npos;
  return n;
}

}  // namespace dictation::testing_control
