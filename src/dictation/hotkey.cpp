/*
 * Runs one background thread that owns the hotkey backend and turns key events into triggers or
 * direct calls on the dictation. Once start has created the backend, the other functions reach it
 * by queueing a Command on a channel kept in a mutex-guarded Control; the thread takes at most one
 * command per pass, then drains the key events. Without a running thread, commands are dropped and
 * suspend returns an error. stop merely queues a request, and join waits for the end. The stored
 * sender marks a running thread, so the thread clears it itself when it ends.
 */
#include "dictation/hotkey.h"

#include <mutex>
#include <thread>

#include "app/app_handle.h"
#include "core/log.h"
#include "core/runtime.h"
#include "dictation/control.h"
#include "dictation/dictation_state.h"

namespace dictation::hotkey {
namespace {

using global_keys::Hotkey;
using global_keys::HotkeyBackend;
using global_keys::HotkeyId;
using global_keys::HotkeyState;

constexpr const char* kTarget = "app_lib::dictation::hotkey";

struct Control {
  std::mutex mutex;
  std::shared_ptr<core::Channel<Command>> sender;  // present exactly while a thread runs
  // Stays joinable after the worker has returned, until start or join collects it; assigning over
  // a joinable std::thread would terminate the program.
  std::thread thread;
  BackendFactory factory;
};

Control& control() {
  static Control instance;
  return instance;
}

// Called on the hotkey thread as it ends, before run closes the channel. From here on send_command
// answers no_thread and start may set up a successor.
void clear_control() {
  std::lock_guard lock(control().mutex);
  control().sender.reset();
}

// Once run has begun, the members are used on the worker thread alone and need no lock; other
// threads reach them through the command channel. app_ is a reference and has to outlive the
// thread.
class HotkeyThread {
 public:
  HotkeyThread(app::AppHandle& app, std::shared_ptr<TriggerChannel> triggers, std::unique_ptr<HotkeyBackend> backend,
               std::shared_ptr<core::Channel<Command>> commands)
      : app_(app), triggers_(std::move(triggers)), backend_(std::move(backend)), commands_(std::move(commands)) {}

  void run() {
    while (true) {
      // The wait for a command also sets the polling pace for key events: 10 ms while the main
      // shortcut is held, 50 ms otherwise. An empty result means a timeout or a closed channel,
      // which the next test tells apart.
      auto command = commands_->recv_for(main_pressed_ ? std::chrono::milliseconds(10) : std::chrono::milliseconds(50));
      if (!command && commands_->closed()) {
        core::log::debug(kTarget, "Dictation: hotkey control channel closed");
        clear_control();
        break;
      }
      if (command && !apply(*command)) break;
      // Read before the events are drained, so it is older than any press_counter_ that handle
      // records below. chord_rule therefore runs first: after handle, a key going down between the
      // two readings would make a fresh press look like a chord.
      const std::uint32_t count = backend_->key_down_count();
      std::vector<global_keys::HotkeyEvent> events;
      while (auto event = backend_->try_recv()) events.push_back(*event);
      chord_rule(events, count);
      for (const auto& event : events) handle(event);
    }
    // suspend may still hold a copy of the sender, so the channel is closed as well as dropped.
    // The backend goes before triggers_ closes: whoever sees that close finds the backend already
    // released.
    commands_->close();
    commands_.reset();
    backend_.reset();
    triggers_->close();
  }

 private:
  // false: the thread ends.
  bool apply(const Command& command) {
    if (auto* r = std::get_if<Rebind>(&command)) {
      // The old binding goes first, even if the new text is then refused: a failed rebind leaves
      // no main shortcut rather than the former one.
      if (main_) (void)backend_->unregister(*main_);
      main_.reset();
      if (!r->shortcut) {
        core::log::info(kTarget, "Dictation: hotkey cleared");
      } else if (auto hotkey = Hotkey::from_str(*r->shortcut); !hotkey) {
        core::log::warn(kTarget, "Dictation: '{}' is not a valid hotkey: {}", *r->shortcut, hotkey.error().to_string());
      } else if (auto id = backend_->register_hotkey(*hotkey); !id) {
        core::log::warn(kTarget, "Dictation: could not bind '{}': {} \u2014 it may be claimed by another application",
                        *r->shortcut, id.error().to_string());
      } else {
        main_ = *id;
        main_modifier_only_ = !hotkey->key;
        core::log::info(kTarget, "\U0001F399\uFE0F Dictation hotkey bound: {}", *r->shortcut);
      }
      // Sent after a failed binding too: the reply says the command was handled, not that a
      // shortcut is bound.
      if (r->ack) r->ack->send(true);
      // The release of a key held during the rebind may no longer match main_. If main_pressed_
      // stayed true, handle would ignore the next press as a repeat.
      main_pressed_ = false;
      chord_watch_ = false;
    } else if (auto* c = std::get_if<SetCancelBinding>(&command)) {
      // Repeated requests change nothing. A failed registration leaves cancel_ empty, so a later
      // request tries again.
      if (c->bind && !cancel_) {
        auto hotkey = Hotkey::from_str("Escape");
        auto id = backend_->register_hotkey(*hotkey);
        if (id)
          cancel_ = *id;
        else
          core::log::warn(kTarget, "Dictation: could not bind {} to cancel: {}", "Escape", id.error().to_string());
      } else if (!c->bind && cancel_) {
        (void)backend_->unregister(*cancel_);
        cancel_.reset();
      }
    } else if (auto* e = std::get_if<SetExtras>(&command)) {
      // Both slots are replaced together, and an absent text unbinds its slot; suspend clears them
      // this way with an empty SetExtras.
      rebind_extra(paste_last_, e->paste_last);
      rebind_extra(edit_, e->edit);
      edit_pressed_ = false;
    } else {
      core::log::debug(kTarget, "Dictation: hotkey thread stopping");
      clear_control();
      return false;
    }
    return true;
  }

  // Empties the slot before trying the new text, so an invalid or refused shortcut leaves it
  // unbound.
  void rebind_extra(std::optional<HotkeyId>& slot, const std::optional<std::string>& text) {
    if (auto old = std::exchange(slot, std::nullopt)) (void)backend_->unregister(*old);
    if (!text) return;
    auto hotkey = Hotkey::from_str(*text);
    if (!hotkey) {
      core::log::warn(kTarget, "Dictation: '{}' is not a valid hotkey: {}", *text, hotkey.error().to_string());
      return;
    }
    auto id = backend_->register_hotkey(*hotkey);
    if (!id) {
      core::log::warn(kTarget, "Dictation: could not bind '{}': {}", *text, id.error().to_string());
      return;
    }
    slot = *id;
  }

  // Another key going down while a modifier-only main shortcut is held makes the press part of a chord.
  void chord_rule(const std::vector<global_keys::HotkeyEvent>& events, std::uint32_t count) {
    // A release in this batch ends the press normally, even if the key count has changed since;
    // handle deals with it next.
    for (const auto& event : events)
      if (main_ && event.id == *main_ && event.state == HotkeyState::Released) return;
    // With 7 recorded at the press and 8 read now, another key has gone down. Testing for
    // inequality still works when the 32-bit count wraps to 0.
    if (main_pressed_ && chord_watch_ && count != press_counter_) {
      core::log::debug(kTarget, "Dictation: shortcut used in a chord; abandoning the press");
      // The flag is true for a press made while no dictation was active, so a press during a
      // running one is not abandoned. exchange reads and clears it in one step, so one press is
      // not abandoned twice.
      if (PRESS_STARTS.exchange(false)) commands::abandon_press(app_);
      chord_watch_ = false;
    }
  }

  void send(Trigger trigger) { triggers_->send({trigger, GENERATION.load()}); }

  void handle(const global_keys::HotkeyEvent& event) {
    const bool pressed = event.state == HotkeyState::Pressed;
    if (cancel_ && event.id == *cancel_) {
      if (pressed) commands::cancel_session(app_);
    } else if (paste_last_ && event.id == *paste_last_) {
      if (pressed && !DICTATION.active.load() && !BUSY.load()) {
        app::AppHandle* app = &app_;
        // Handed to a blocking worker so that pasting does not hold up the polling of keys.
        app_.runtime().spawn_blocking([app] { commands::paste_last(*app); });
      }
    } else if (edit_ && event.id == *edit_) {
      // The flag drops repeated press events of a held key. It changes even when BUSY holds back
      // the trigger, so it keeps following the physical key.
      if (pressed && !edit_pressed_) {
        if (!BUSY.load()) send(Trigger::EditPressed);
        edit_pressed_ = true;
      } else if (!pressed && edit_pressed_) {
        if (!BUSY.load()) send(Trigger::EditReleased);
        edit_pressed_ = false;
      }
    } else if (main_ && event.id == *main_) {
      if (pressed && !main_pressed_) {
        press_counter_ = backend_->key_down_count();
        if (!BUSY.load()) {
          // Stored before the trigger goes out, so whoever receives MainPressed finds the flag
          // already describing this press.
          PRESS_STARTS.store(!DICTATION.active.load());
          send(Trigger::MainPressed);
        }
        main_pressed_ = true;
        chord_watch_ = main_modifier_only_;
      } else if (!pressed && main_pressed_) {
        if (!BUSY.load()) send(Trigger::MainReleased);
        main_pressed_ = false;
        chord_watch_ = false;
      }
    }
  }

  app::AppHandle& app_;
  std::shared_ptr<TriggerChannel> triggers_;
  std::unique_ptr<HotkeyBackend> backend_;
  std::shared_ptr<core::Channel<Command>> commands_;
  std::optional<HotkeyId> main_;
  bool main_modifier_only_ = false;
  bool main_pressed_ = false;
  bool chord_watch_ = false;
  std::uint32_t press_counter_ = 0;
  std::optional<HotkeyId> paste_last_;
  std::optional<HotkeyId> edit_;
  bool edit_pressed_ = false;
  std::optional<HotkeyId> cancel_;
};

// A set factory takes precedence; an empty one falls through to the real manager.
std::expected<std::unique_ptr<HotkeyBackend>, global_keys::Error> make_backend(const BackendFactory& factory) {
  if (factory) return factory();
  auto manager = global_keys::HotkeyManager::new_with_blocking();
  if (!manager) return std::unexpected(manager.error());
  return std::unique_ptr<HotkeyBackend>(std::move(*manager));
}

// Sends under the CONTROL lock; false without a thread or when it has ended.
enum class Sent { ok, no_thread, failed };
// One lock spans the check and the send, so clear_control cannot empty the sender in between.
Sent send_command(Command command) {
  std::lock_guard lock(control().mutex);
  if (!control().sender) return Sent::no_thread;
  return control().sender->send(std::move(command)) ? Sent::ok : Sent::failed;
}

}  // namespace

bool start(app::AppHandle& app, std::shared_ptr<TriggerChannel> triggers) {
  Control& c = control();
  std::lock_guard lock(c.mutex);
  if (c.sender) return true;
  auto backend = make_backend(c.factory);
  if (!backend) {
    core::log::warn(kTarget, "Dictation: hotkey backend unavailable: {}", backend.error().to_string());
    return false;
  }
  // Joining under the lock cannot deadlock: the old thread emptied sender in clear_control, its
  // last use of this mutex.
  if (c.thread.joinable()) c.thread.join();  // an earlier thread that has ended
  auto commands = std::make_shared<core::Channel<Command>>();
  c.sender = commands;
  c.thread = std::thread([worker = std::make_shared<HotkeyThread>(app, std::move(triggers), std::move(*backend),
                                                                  std::move(commands))] { worker->run(); });
  return true;
}

void rebind(const std::string& shortcut) {
  switch (send_command(Rebind{shortcut, nullptr})) {
    case Sent::ok:
      break;
    case Sent::no_thread:
      core::log::warn(kTarget, "Dictation: hotkey thread is not running; nothing bound");
      break;
    case Sent::failed:
      core::log::warn(kTarget, "Dictation: hotkey thread has stopped");
      break;
  }
}

void set_extras(std::optional<std::string> paste_last, std::optional<std::string> edit) {
  send_command(SetExtras{std::move(paste_last), std::move(edit)});
}

void set_cancel_binding(bool bind) { send_command(SetCancelBinding{bind}); }

void stop() { send_command(Stop{}); }

std::expected<void, std::string> suspend() {
  std::shared_ptr<core::Channel<Command>> sender;
  {
    std::lock_guard lock(control().mutex);
    sender = control().sender;
  }
  if (!sender) return std::unexpected(std::string("Dictation hotkey backend is not running"));
  // Queued ahead of the Rebind, so the single reply to that command confirms that the extras were
  // handled too.
  sender->send(SetExtras{});
  auto ack = std::make_shared<core::Channel<bool>>();
  if (!sender->send(Rebind{std::nullopt, ack}))
    return std::unexpected(std::string("Dictation hotkey thread has stopped"));
  // Waits without the control mutex, which the hotkey thread needs in clear_control if it is
  // ending.
  if (!ack->recv_for(std::chrono::seconds(1)))
    return std::unexpected(std::string("Timed out while suspending the dictation shortcut"));
  return {};
}

// A text that does not parse answers false, the same as a shortcut with an ordinary key.
bool is_modifier_only(const std::string& shortcut) {
  auto hotkey = Hotkey::from_str(shortcut);
  return hotkey && !hotkey->key;
}

void request_permission() {
  // The X11 desktop has no permission page: keyboard access comes with the display.
  core::log::debug(kTarget, "Dictation: no Accessibility settings to open on this desktop");
}

void set_backend_factory(BackendFactory factory) {
  std::lock_guard lock(control().mutex);
  control().factory = std::move(factory);
}

void join() {
  std::thread thread;
  {
    // The thread is moved out and joined after the lock is released, because an ending thread
    // still has to take this mutex in clear_control.
    std::lock_guard lock(control().mutex);
    thread = std::move(control().thread);
  }
  if (thread.joinable()) thread.join();
}

}  // namespace dictation::hotkey
