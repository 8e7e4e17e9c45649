#include "platform/input/fake_desktop.h"

#include <unicode/unistr.h>

#include <utility>

namespace platform::input {
namespace {

struct FakeElement final : Element {
  enum class Kind { window, field } kind;
  int id;
  FakeElement(Kind k, int i) : kind(k), id(i) {}
  bool same(const Element& other) const override {
    auto* o = dynamic_cast<const FakeElement*>(&other);
    return o && o->kind == kind && o->id == id;
  }
};

class FakeObservation final : public Observation {
 public:
  explicit FakeObservation(std::function<void()> end) : end_(std::move(end)) {}
  ~FakeObservation() override { end_(); }

 private:
  std::function<void()> end_;
};

// Replaces [location, location + length) UTF-16 units of `value` with `text`.
std::string replace_units(const std::string& value, TextRange range, const std::string& text) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(value);
  u.replace(static_cast<int32_t>(range.location), static_cast<int32_t>(range.length),
            icu::UnicodeString::fromUTF8(text));
  std::string out;
  return u.toUTF8String(out);
}

std::int64_t units(const std::string& text) { return icu::UnicodeString::fromUTF8(text).length(); }

}  // namespace

FakeDesktop::FakeDesktop() = default;

std::unique_ptr<FakeDesktop> FakeDesktop::from_script(const core::Json& s) {
  auto d = std::make_unique<FakeDesktop>();
  d->trusted_ = s.value("trusted", true);
  for (const auto& app : s.value("apps", core::Json::array()))
    d->add_app(app.value("pid", 0), app.value("name", ""), app.value("bundle", ""));
  d->front = s.value("frontmost", 0);
  // Each object is held by name: items() of a temporary would outlive it.
  const core::Json windows = s.value("windows", core::Json::object());
  for (const auto& [pid, id] : windows.items()) d->windows[std::stoi(pid)] = id;
  for (const auto& f : s.value("fields", core::Json::array())) {
    FakeField field;
    if (f.contains("value")) field.value = f["value"].get<std::string>();
    if (f.contains("selected")) field.selected_text = f["selected"].get<std::string>();
    field.secure = f.value("secure", false);
    field.terminal = f.value("terminal", false);
    d->fields[f.value("id", 0)] = field;
  }
  const core::Json focus = s.value("focus", core::Json::object());
  for (const auto& [pid, id] : focus.items()) d->focus[std::stoi(pid)] = id;
  const core::Json layout = s.value("layout", core::Json::object());
  for (const auto& [c, key] : layout.items()) d->layout[c] = key;
  if (s.contains("clipboard")) d->clipboard = {{"text/plain;charset=utf-8", s["clipboard"].get<std::string>()}};
  return d;
}

void FakeDesktop::add_app(std::int32_t pid, std::string name, std::string bundle) {
  apps[pid] = App{pid, std::move(name), std::move(bundle)};
}

std::optional<App> FakeDesktop::frontmost() {
  auto found = apps.find(front);
  if (front == 0 || found == apps.end()) return std::nullopt;
  return found->second;
}

ElementPtr FakeDesktop::focused_window(std::int32_t pid) {
  auto found = windows.find(pid);
  if (found == windows.end()) return nullptr;
  return std::make_shared<FakeElement>(FakeElement::Kind::window, found->second);
}

ElementPtr FakeDesktop::focused_element(std::int32_t pid) {
  auto found = focus.find(pid);
  if (found == focus.end() || !fields.contains(found->second)) return nullptr;
  return std::make_shared<FakeElement>(FakeElement::Kind::field, found->second);
}

const FakeField* FakeDesktop::field_of(const Element& element) const {
  auto* e = dynamic_cast<const FakeElement*>(&element);
  if (!e || e->kind != FakeElement::Kind::field) return nullptr;
  auto found = fields.find(e->id);
  return found == fields.end() ? nullptr : &found->second;
}

bool FakeDesktop::secure(const Element& element) {
  auto* f = field_of(element);
  return f && f->secure;
}
bool FakeDesktop::terminal(const Element& element) {
  auto* f = field_of(element);
  return f && f->terminal;
}
std::optional<std::string> FakeDesktop::value(const Element& element) {
  auto* f = field_of(element);
  return f ? f->value : std::nullopt;
}
std::optional<std::string> FakeDesktop::selected_text(const Element& element) {
  auto* f = field_of(element);
  return f ? f->selected_text : std::nullopt;
}
std::optional<TextRange> FakeDesktop::selected_range(const Element& element) {
  auto* f = field_of(element);
  return f ? f->selected_range : std::nullopt;
}

std::unique_ptr<Observation> FakeDesktop::observe_value(const ElementPtr& element, std::int32_t,
                                                        std::function<void()> changed) {
  auto* e = dynamic_cast<const FakeElement*>(element.get());
  auto* f = element ? field_of(*element) : nullptr;
  if (!e || !f || !f->observable) return nullptr;
  std::lock_guard lock(mutex_);
  const int token = next_token_++;
  observers_.emplace(e->id, std::make_pair(token, std::move(changed)));
  return std::make_unique<FakeObservation>([this, token] {
    std::lock_guard lock(mutex_);
    std::erase_if(observers_, [&](const auto& entry) { return entry.second.first == token; });
  });
}

std::size_t FakeDesktop::observers() const {
  std::lock_guard lock(mutex_);
  return observers_.size();
}

void FakeDesktop::edit(int field, std::string value) {
  auto& f = fields[field];
  f.value = std::move(value);
  f.selected_range = TextRange{units(*f.value), 0};
  std::vector<std::function<void()>> callbacks;
  {
    std::lock_guard lock(mutex_);
    for (auto [it, end] = observers_.equal_range(field); it != end; ++it) callbacks.push_back(it->second.second);
  }
  for (auto& c : callbacks) after(std::chrono::milliseconds(0), c);
}

void FakeDesktop::copy_elsewhere(std::string text) {
  clipboard = {{"text/plain;charset=utf-8", std::move(text)}};
  ++change_count;
}

std::optional<std::uint32_t> FakeDesktop::shortcut_key(std::string_view character) {
  auto found = layout.find(std::string(character));
  if (found == layout.end()) return std::nullopt;
  return found->second;
}

bool FakeDesktop::foreign_keys_held(bool) {
  std::lock_guard lock(mutex_);
  return keys_held_until_ && now_ < *keys_held_until_;
}

bool FakeDesktop::post_shortcut(std::int32_t pid, std::uint32_t key, bool is_terminal) {
  if (foreign_keys_held(is_terminal)) {
    ++refused_posts_;
    return false;
  }
  {
    std::lock_guard lock(mutex_);
    posted_.push_back({pid, key, is_terminal});
  }
  if (applies_shortcuts_) {
    if (shortcut_key("v") == key) paste_into(pid);
    if (shortcut_key("c") == key) {
      auto found = focus.find(pid);
      if (found != focus.end() && fields.contains(found->second) && fields[found->second].selected_text)
        copy_elsewhere(*fields[found->second].selected_text);
    }
  }
  if (auto meanwhile = std::exchange(while_waiting_, nullptr)) meanwhile();
  return true;
}

std::chrono::steady_clock::time_point FakeDesktop::now() {
  std::lock_guard lock(mutex_);
  return std::chrono::steady_clock::time_point(now_);
}

void FakeDesktop::paste_into(std::int32_t pid) {
  auto found = focus.find(pid);
  auto text = clipboard_text();
  if (found == focus.end() || !text || !fields.contains(found->second)) return;
  FakeField& f = fields[found->second];
  if (!f.value) return;
  const TextRange range = f.selected_range.value_or(TextRange{units(*f.value), 0});
  edit(found->second, replace_units(*f.value, range, *text));
  fields[found->second].selected_range = TextRange{range.location + units(*text), 0};
  fields[found->second].selected_text = "";
}

std::vector<PostedShortcut> FakeDesktop::posted() const {
  std::lock_guard lock(mutex_);
  return posted_;
}

std::int64_t FakeDesktop::clipboard_change_count() { return change_count; }
ClipboardSnapshot FakeDesktop::clipboard_snapshot() { return clipboard; }
void FakeDesktop::clipboard_clear() {
  clipboard.clear();
  ++change_count;
}
bool FakeDesktop::clipboard_set_text(const std::string& text) {
  if (clipboard_fails_) return false;
  clipboard = {{"text/plain;charset=utf-8", text}};
  ++change_count;
  return true;
}
void FakeDesktop::clipboard_write(const ClipboardSnapshot& snapshot) {
  clipboard = snapshot;
  ++change_count;
}
std::optional<std::string> FakeDesktop::clipboard_text() {
  for (const auto& entry : clipboard)
    if (entry.type.starts_with("text/plain")) return entry.data;
  return std::nullopt;
}

void FakeDesktop::after(std::chrono::milliseconds delay, std::function<void()> task) {
  std::lock_guard lock(mutex_);
  due_.emplace(now_ + delay, std::move(task));
}

void FakeDesktop::advance(std::chrono::milliseconds by) {
  std::chrono::milliseconds target;
  {
    std::lock_guard lock(mutex_);
    target = now_ + by;
  }
  while (true) {
    std::function<void()> task;
    {
      std::lock_guard lock(mutex_);
      if (due_.empty() || due_.begin()->first > target) {
        now_ = target;
        return;
      }
      now_ = due_.begin()->first;
      task = std::move(due_.begin()->second);
      due_.erase(due_.begin());
    }
    task();
  }
}

}  // namespace platform::input
