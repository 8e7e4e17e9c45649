#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The desktop as the native dictation module sees it: the frontmost application and its focused
// window and text field, keystrokes posted to it, the clipboard, deferred work on the main loop and the
// microphone's mute state. Every method runs on the main thread, except after(), which any thread may call;
// none waits for the user.
namespace platform::input {

struct App {
  std::int32_t pid = 0;
  std::string name;    // the application's own name
  std::string bundle;  // its identifier, "" when unknown
};

// A window or a text field of some application, compared by identity.
class Element {
 public:
  virtual ~Element() = default;
  virtual bool same(const Element& other) const = 0;
};
using ElementPtr = std::shared_ptr<const Element>;

struct TextRange {  // in UTF-16 units
  std::int64_t location = 0;
  std::int64_t length = 0;
};

// What one clipboard holds: each representation by its type name.
struct ClipboardEntry {
  std::string type;
  std::string data;
  friend bool operator==(const ClipboardEntry&, const ClipboardEntry&) = default;
};
using ClipboardSnapshot = std::vector<ClipboardEntry>;

// Ends a value-change observation when destroyed.
class Observation {
 public:
  virtual ~Observation() = default;
};

class Desktop {
 public:
  virtual ~Desktop() = default;

  // Whether the process may read other applications' elements and post keystrokes.
  virtual bool trusted() = 0;
  // Whether the system hides keystrokes from every other process right now (a password prompt).
  virtual bool secure_input() = 0;
  virtual std::int32_t own_pid() = 0;
  virtual std::optional<App> frontmost() = 0;
  virtual bool running(std::int32_t pid) = 0;

  virtual ElementPtr focused_window(std::int32_t pid) = 0;
  // Asks the application to expose its elements to assistive programs; errors are ignored.
  virtual void prepare(std::int32_t pid) = 0;
  // The focused text input of the application, secure ones included; null when it has none.
  virtual ElementPtr focused_element(std::int32_t pid) = 0;
  virtual bool secure(const Element& element) = 0;
  // Whether the element takes pasted text like a terminal (and so reads no editable value).
  virtual bool terminal(const Element& element) = 0;
  virtual std::optional<std::string> value(const Element& element) = 0;
  virtual std::optional<std::string> selected_text(const Element& element) = 0;
  virtual std::optional<TextRange> selected_range(const Element& element) = 0;
  // Calls `changed` on the main loop whenever the element's value changes; null when it cannot.
  virtual std::unique_ptr<Observation> observe_value(const ElementPtr& element, std::int32_t pid,
                                                     std::function<void()> changed) = 0;

  // The key that types `character` together with the shortcut modifier in the current layout.
  virtual std::optional<std::uint32_t> shortcut_key(std::string_view character) = 0;
  // Whether keystrokes can be made at all right now.
  virtual bool can_post() = 0;
  // Whether the user holds keys now that a shortcut keystroke (the shortcut modifier, with Shift for
  // terminals) would not hold itself: those of the shortcut that asked for it, say, which would reach the
  // process with it. Where keystrokes go to a process with their own modifiers, never.
  virtual bool foreign_keys_held(bool terminal) = 0;
  // Posts the key, down then up, to the process with exactly the shortcut modifier held (with Shift for
  // terminals). Posts nothing and answers false while foreign keys are held: the process would see them too.
  virtual bool post_shortcut(std::int32_t pid, std::uint32_t key, bool terminal) = 0;
  // The desktop's clock, for the waits of a delivery that span several calls.
  virtual std::chrono::steady_clock::time_point now() { return std::chrono::steady_clock::now(); }

  // Grows by one with every change of the clipboard's contents, whoever made it.
  virtual std::int64_t clipboard_change_count() = 0;
  virtual ClipboardSnapshot clipboard_snapshot() = 0;
  virtual void clipboard_clear() = 0;
  // Replaces the contents with plain text; false when the clipboard cannot be written.
  virtual bool clipboard_set_text(const std::string& text) = 0;
  virtual void clipboard_write(const ClipboardSnapshot& snapshot) = 0;
  virtual std::optional<std::string> clipboard_text() = 0;

  // Runs `task` on the main loop after `delay`.
  virtual void after(std::chrono::milliseconds delay, std::function<void()> task) = 0;

  // The default microphone's mute switch (1 muted, 0 not), none when there is no sound server or device.
  virtual std::optional<int> input_muted() = 0;
};

// X11 when a display answers; the scripted fake with PARVOLEN_INPUT=fake (its script from
// PARVOLEN_INPUT_SCRIPT); otherwise a desktop that answers every question negatively.
std::unique_ptr<Desktop> make_desktop();

}  // namespace platform::input
