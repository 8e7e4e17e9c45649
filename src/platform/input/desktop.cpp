#include "platform/input/desktop.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "core/json_reader.h"
#include "core/log.h"
#include "platform/input/fake_desktop.h"
#include "platform/input/x11_desktop.h"

namespace platform::input {
namespace {

constexpr const char* kTarget = "app_lib::platform::input";

// No display and no fake: every question gets the negative answer, deferred work is dropped.
class AbsentDesktop final : public Desktop {
 public:
  bool trusted() override { return false; }
  bool secure_input() override { return false; }
  std::int32_t own_pid() override { return 0; }
  std::optional<App> frontmost() override { return std::nullopt; }
  bool running(std::int32_t) override { return false; }
  ElementPtr focused_window(std::int32_t) override { return nullptr; }
  void prepare(std::int32_t) override {}
  ElementPtr focused_element(std::int32_t) override { return nullptr; }
  bool secure(const Element&) override { return false; }
  bool terminal(const Element&) override { return false; }
  std::optional<std::string> value(const Element&) override { return std::nullopt; }
  std::optional<std::string> selected_text(const Element&) override { return std::nullopt; }
  std::optional<TextRange> selected_range(const Element&) override { return std::nullopt; }
  std::unique_ptr<Observation> observe_value(const ElementPtr&, std::int32_t, std::function<void()>) override {
    return nullptr;
  }
  std::optional<std::uint32_t> shortcut_key(std::string_view) override { return std::nullopt; }
  bool can_post() override { return false; }
  bool foreign_keys_held(bool) override { return false; }
  bool post_shortcut(std::int32_t, std::uint32_t, bool) override { return false; }
  std::int64_t clipboard_change_count() override { return 0; }
  ClipboardSnapshot clipboard_snapshot() override { return {}; }
  void clipboard_clear() override {}
  bool clipboard_set_text(const std::string&) override { return false; }
  void clipboard_write(const ClipboardSnapshot&) override {}
  std::optional<std::string> clipboard_text() override { return std::nullopt; }
  void after(std::chrono::milliseconds, std::function<void()>) override {}
  std::optional<int> input_muted() override { return std::nullopt; }
};

std::unique_ptr<Desktop> scripted_fake() {
  core::Json script = core::Json::object();
  if (const char* path = std::getenv("PARVOLEN_INPUT_SCRIPT"); path && *path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    auto parsed = core::json_reader::parse(text.str());
    if (parsed && parsed->is_object())
      script = *parsed;
    else
      core::log::warn(kTarget, "PARVOLEN_INPUT_SCRIPT {} is not a JSON object; the fake desktop starts empty", path);
  }
  return FakeDesktop::from_script(script);
}

}  // namespace

std::unique_ptr<Desktop> make_desktop() {
  if (const char* choice = std::getenv("PARVOLEN_INPUT"); choice && std::string_view(choice) == "fake")
    return scripted_fake();
  if (auto x11 = open_x11_desktop()) return x11;
  return std::make_unique<AbsentDesktop>();
}

}  // namespace platform::input
