#pragma once

#include <map>
#include <mutex>

#include "core/json.h"
#include "platform/input/desktop.h"

// The scripted desktop: applications, windows and fields set by the test, keystrokes and clipboard
// writes recorded, deferred work on a virtual clock that the test advances. A posted paste shortcut
// pastes the clipboard's text into the focused field and a copy shortcut copies its selected text, as an
// application would.
namespace platform::input {

struct FakeField {
  std::optional<std::string> value;
  std::optional<std::string> selected_text;
  std::optional<TextRange> selected_range;
  bool secure = false;
  bool terminal = false;
  bool observable = true;
};

struct PostedShortcut {
  std::int32_t pid;
  std::uint32_t key;
  bool terminal;
  friend bool operator==(const PostedShortcut&, const PostedShortcut&) = default;
};

class FakeDesktop final : public Desktop {
 public:
  FakeDesktop();
  // State from a JSON script: {"trusted", "apps": [{"pid", "name", "bundle"}], "frontmost", "windows":
  // {pid: id}, "fields": [{"id", "value", "selected", "secure", "terminal"}], "focus": {pid: field id},
  // "layout": {character: key}, "clipboard": text}.
  static std::unique_ptr<FakeDesktop> from_script(const core::Json& script);

  // --- the test's side (any thread) ---
  bool trusted_ = true;
  bool secure_input_ = false;
  bool can_post_ = true;
  bool clipboard_fails_ = false;   // set_text refuses
  bool applies_shortcuts_ = true;  // the focused application pastes and copies on the shortcuts
  // What happens once a paste is posted, before the delivery looks at the field again (the user's own doing
  // meanwhile); runs once.
  std::function<void()> while_waiting_;
  // Until this time on the virtual clock the user holds keys besides the shortcut's own (none: never).
  std::optional<std::chrono::milliseconds> keys_held_until_;
  // Keystrokes asked for while such keys were held (and so not posted).
  int refused_posts_ = 0;
  std::int32_t own_pid_ = 1;
  std::optional<int> mute_ = 0;
  std::map<std::int32_t, App> apps;
  std::int32_t front = 0;
  std::map<std::int32_t, int> windows;  // pid -> focused window id (absent: none)
  std::map<int, FakeField> fields;
  std::map<std::int32_t, int> focus;  // pid -> focused field id
  std::map<std::string, std::uint32_t> layout{{"v", 9}, {"c", 8}};

  void add_app(std::int32_t pid, std::string name, std::string bundle = "");
  // Sets a field's value as the user would, telling its observers.
  void edit(int field, std::string value);
  // Another program writes the clipboard.
  void copy_elsewhere(std::string text);
  std::vector<PostedShortcut> posted() const;
  std::size_t observers() const;
  // Moves the virtual clock and runs the work that has become due, in order.
  void advance(std::chrono::milliseconds by);
  // Runs work already due (delay 0) without moving the clock.
  void run_due() { advance(std::chrono::milliseconds(0)); }

  // --- Desktop ---
  bool trusted() override { return trusted_; }
  bool secure_input() override { return secure_input_; }
  std::int32_t own_pid() override { return own_pid_; }
  std::optional<App> frontmost() override;
  bool running(std::int32_t pid) override { return apps.contains(pid); }
  ElementPtr focused_window(std::int32_t pid) override;
  void prepare(std::int32_t pid) override { prepared.push_back(pid); }
  ElementPtr focused_element(std::int32_t pid) override;
  bool secure(const Element& element) override;
  bool terminal(const Element& element) override;
  std::optional<std::string> value(const Element& element) override;
  std::optional<std::string> selected_text(const Element& element) override;
  std::optional<TextRange> selected_range(const Element& element) override;
  std::unique_ptr<Observation> observe_value(const ElementPtr& element, std::int32_t pid,
                                             std::function<void()> changed) override;
  std::optional<std::uint32_t> shortcut_key(std::string_view character) override;
  bool can_post() override { return can_post_; }
  bool foreign_keys_held(bool terminal) override;
  bool post_shortcut(std::int32_t pid, std::uint32_t key, bool terminal) override;
  std::chrono::steady_clock::time_point now() override;
  std::int64_t clipboard_change_count() override;
  ClipboardSnapshot clipboard_snapshot() override;
  void clipboard_clear() override;
  bool clipboard_set_text(const std::string& text) override;
  void clipboard_write(const ClipboardSnapshot& snapshot) override;
  std::optional<std::string> clipboard_text() override;
  void after(std::chrono::milliseconds delay, std::function<void()> task) override;
  std::optional<int> input_muted() override { return mute_; }

  ClipboardSnapshot clipboard;
  std::int64_t change_count = 0;
  std::vector<std::int32_t> prepared;

 private:
  const FakeField* field_of(const Element& element) const;
  void paste_into(std::int32_t pid);

  mutable std::mutex mutex_;  // guards the clock, the work queue and the records below
  std::chrono::milliseconds now_{0};
  std::multimap<std::chrono::milliseconds, std::function<void()>> due_;
  std::vector<PostedShortcut> posted_;
  std::multimap<int, std::pair<int, std::function<void()>>> observers_;  // field -> (token, callback)
  int next_token_ = 0;
};

}  // namespace platform::input
