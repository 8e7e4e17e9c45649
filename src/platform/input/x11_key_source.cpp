#include "platform/input/x11_key_source.h"

#include <X11/XKBlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "core/log.h"
#include "platform/input/key_repeat.h"
#include "platform/input/x11_common.h"

namespace platform::input {
namespace {

// Modifier sides as the key source's callers number them (the listener's flags).
constexpr std::uint32_t kCmdLeft = 0x001, kShiftLeft = 0x002, kCtrlLeft = 0x004, kOptLeft = 0x008, kCmdRight = 0x020,
                        kShiftRight = 0x040, kCtrlRight = 0x080, kOptRight = 0x100;

struct CodeOf {
  KeySym keysym;
  std::uint16_t code;
};

// X key symbols and the virtual codes of the source's code space.
const CodeOf kCodes[] = {
    {XK_a, 0},
    {XK_s, 1},
    {XK_d, 2},
    {XK_f, 3},
    {XK_h, 4},
    {XK_g, 5},
    {XK_z, 6},
    {XK_x, 7},
    {XK_c, 8},
    {XK_v, 9},
    {XK_section, 10},
    {XK_b, 11},
    {XK_q, 12},
    {XK_w, 13},
    {XK_e, 14},
    {XK_r, 15},
    {XK_y, 16},
    {XK_t, 17},
    {XK_1, 18},
    {XK_2, 19},
    {XK_3, 20},
    {XK_4, 21},
    {XK_6, 22},
    {XK_5, 23},
    {XK_equal, 24},
    {XK_9, 25},
    {XK_7, 26},
    {XK_minus, 27},
    {XK_8, 28},
    {XK_0, 29},
    {XK_bracketright, 30},
    {XK_o, 31},
    {XK_u, 32},
    {XK_bracketleft, 33},
    {XK_i, 34},
    {XK_p, 35},
    {XK_Return, 36},
    {XK_l, 37},
    {XK_j, 38},
    {XK_apostrophe, 39},
    {XK_k, 40},
    {XK_semicolon, 41},
    {XK_backslash, 42},
    {XK_comma, 43},
    {XK_slash, 44},
    {XK_n, 45},
    {XK_m, 46},
    {XK_period, 47},
    {XK_Tab, 48},
    {XK_space, 49},
    {XK_grave, 50},
    {XK_BackSpace, 51},
    {XK_Escape, 53},
    {XK_F17, 64},
    {XK_KP_Decimal, 65},
    {XK_KP_Multiply, 67},
    {XK_KP_Add, 69},
    {XK_Clear, 71},
    {XK_KP_Divide, 75},
    {XK_KP_Enter, 76},
    {XK_KP_Subtract, 78},
    {XK_F18, 79},
    {XK_F19, 80},
    {XK_KP_Equal, 81},
    {XK_KP_0, 82},
    {XK_KP_1, 83},
    {XK_KP_2, 84},
    {XK_KP_3, 85},
    {XK_KP_4, 86},
    {XK_KP_5, 87},
    {XK_KP_6, 88},
    {XK_KP_7, 89},
    {XK_F20, 90},
    {XK_KP_8, 91},
    {XK_KP_9, 92},
    {XK_yen, 93},
    {XK_underscore, 94},
    {XK_KP_Separator, 95},
    {XK_F5, 96},
    {XK_F6, 97},
    {XK_F7, 98},
    {XK_F3, 99},
    {XK_F8, 100},
    {XK_F9, 101},
    {XK_Eisu_toggle, 102},
    {XK_F11, 103},
    {XK_Kana_Shift, 104},
    {XK_F13, 105},
    {XK_F16, 106},
    {XK_F14, 107},
    {XK_F10, 109},
    {XK_Menu, 110},
    {XK_F12, 111},
    {XK_F15, 113},
    {XK_Insert, 114},
    {XK_Home, 115},
    {XK_Prior, 116},
    {XK_Delete, 117},
    {XK_F4, 118},
    {XK_End, 119},
    {XK_F2, 120},
    {XK_Next, 121},
    {XK_F1, 122},
    {XK_Left, 123},
    {XK_Right, 124},
    {XK_Down, 125},
    {XK_Up, 126},
    // modifier keys: Super is Command, Alt and AltGr are Option
    {XK_Super_R, 54},
    {XK_Super_L, 55},
    {XK_Shift_L, 56},
    {XK_Caps_Lock, 57},
    {XK_Alt_L, 58},
    {XK_Meta_L, 58},
    {XK_Control_L, 59},
    {XK_Shift_R, 60},
    {XK_Alt_R, 61},
    {XK_ISO_Level3_Shift, 61},
    {XK_Meta_R, 61},
    {XK_Control_R, 62},
};

struct ModifierKey {
  std::uint16_t code;
  std::uint32_t side;
  std::uint32_t flag;
};
const ModifierKey kModifierKeys[] = {
    {54, kCmdRight, SystemFlags::kCommand}, {55, kCmdLeft, SystemFlags::kCommand},
    {56, kShiftLeft, SystemFlags::kShift},  {58, kOptLeft, SystemFlags::kOption},
    {59, kCtrlLeft, SystemFlags::kControl}, {60, kShiftRight, SystemFlags::kShift},
    {61, kOptRight, SystemFlags::kOption},  {62, kCtrlRight, SystemFlags::kControl},
};

// How long a held-back release waits for the press that would make it half of a key repeat: the server sends the
// two together.
constexpr int kRepeatPairWaitMs = 10;

class X11KeySource final : public KeySource {
 public:
  explicit X11KeySource(Display* display) : display_(display), wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    x11::watch_errors(display_);
  }
  ~X11KeySource() override {
    stop();
    x11::unwatch_errors(display_);
    XCloseDisplay(display_);
    ::close(wake_);
  }

  bool permitted() override { return x11::trusted(display_); }

  std::expected<void, std::string> start(EventCallback callback) override {
    int opcode = 0, event = 0, error = 0;
    if (!XQueryExtension(display_, "XInputExtension", &opcode, &event, &error))
      return std::unexpected(std::string("the display has no XInput extension"));
    xi_opcode_ = opcode;
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XIEventMask mask{XIAllMasterDevices, sizeof bits, bits};
    XISetMask(bits, XI_RawKeyPress);
    XISetMask(bits, XI_RawKeyRelease);
    XISetMask(bits, XI_RawButtonPress);
    XISetMask(bits, XI_RawButtonRelease);
    XISelectEvents(display_, DefaultRootWindow(display_), &mask, 1);
    if (x11::sync_error(display_)) return std::unexpected(std::string("raw keyboard events cannot be selected"));
    // Without it the server sends this client each repeat of a held key as a release and a press: the filter
    // then pairs them by their time.
    Bool detectable = False;
    XkbSetDetectableAutoRepeat(display_, True, &detectable);
    if (!detectable) core::log::debug("platform::input::x11", "no detectable key repeat; repeats are paired by time");
    // Keys held before the source starts are known only from the keyboard's state.
    char keys[32] = {};
    XQueryKeymap(display_, keys);
    for (int kc = 8; kc < 256; ++kc)
      if (keys[kc / 8] & (1 << (kc % 8))) filter_.already_down(static_cast<std::uint32_t>(kc));
    for (const auto& m : kModifierKeys)
      for (KeyCode kc : keycodes_of(m.code))
        if (keys[kc / 8] & (1 << (kc % 8))) held_[kc] = true;
    callback_ = std::move(callback);
    running_ = true;
    thread_ = std::thread([this] { run(); });
    return {};
  }

  void stop() override {
    if (!thread_.joinable()) return;
    submit([this] {
      running_ = false;
      return std::string();
    });
    thread_.join();
    callback_ = nullptr;
  }

  std::expected<void, std::string> grab(const KeyGrab& grab) override {
    auto error = submit([this, grab] { return do_grab(grab); });
    if (!error.empty()) return std::unexpected(error);
    return {};
  }

  void ungrab(const KeyGrab& grab) override {
    submit([this, grab] {
      for (const auto& [keycode, mask] : grabs_[grab]) XUngrabKey(display_, keycode, mask, DefaultRootWindow(display_));
      grabs_.erase(grab);
      XFlush(display_);
      return std::string();
    });
  }

  std::uint32_t current_flags() override { return flags_now(); }
  std::uint32_t key_down_count() override { return key_downs_; }

 private:
  struct GrabLess {
    bool operator()(const KeyGrab& a, const KeyGrab& b) const {
      return std::tie(a.code, a.modifier_sides) < std::tie(b.code, b.modifier_sides);
    }
  };

  // Runs `work` on the source's thread (which owns the display) and waits for its answer.
  std::string submit(std::function<std::string()> work) {
    if (!thread_.joinable() || std::this_thread::get_id() == thread_.get_id()) return work();
    auto task = std::make_shared<std::packaged_task<std::string()>>(std::move(work));
    auto answer = task->get_future();
    {
      std::lock_guard lock(mutex_);
      queue_.push_back([task] { (*task)(); });
    }
    const std::uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
    return answer.get();
  }

  std::optional<std::uint16_t> code_of(KeyCode keycode) {
    XkbStateRec state{};
    XkbGetState(display_, XkbUseCoreKbd, &state);
    KeySym sym = XkbKeycodeToKeysym(display_, keycode, state.group, 0);
    if (sym == NoSymbol) sym = XkbKeycodeToKeysym(display_, keycode, 0, 0);
    KeySym lower = sym, upper = sym;
    XConvertCase(sym, &lower, &upper);
    for (const auto& entry : kCodes)
      if (entry.keysym == lower) return entry.code;
    return std::nullopt;
  }

  std::vector<KeyCode> keycodes_of(std::uint16_t code) {
    std::vector<KeyCode> out;
    for (const auto& entry : kCodes)
      if (entry.code == code)
        if (KeyCode kc = XKeysymToKeycode(display_, entry.keysym)) out.push_back(kc);
    return out;
  }

  std::uint32_t flags_now() {
    char keys[32] = {};
    XQueryKeymap(display_, keys);
    const auto down = [&](KeyCode kc) { return kc && (keys[kc / 8] & (1 << (kc % 8))); };
    std::uint32_t flags = 0;
    for (const auto& m : kModifierKeys)
      for (KeyCode kc : keycodes_of(m.code))
        if (down(kc)) flags |= m.flag;
    XkbStateRec state{};
    XkbGetState(display_, XkbUseCoreKbd, &state);
    if (state.locked_mods & LockMask) flags |= SystemFlags::kCapsLock;
    return flags;
  }

  // The X modifier masks one side set may be held with; every combination is grabbed.
  std::vector<unsigned int> masks_for(std::uint32_t sides) {
    XModifierKeymap* map = XGetModifierMapping(display_);
    const auto mask_of_code = [&](std::uint16_t code) {
      unsigned int mask = 0;
      for (KeyCode kc : keycodes_of(code))
        for (int m = 0; m < 8; ++m)
          for (int k = 0; k < map->max_keypermod; ++k)
            if (map->modifiermap[m * map->max_keypermod + k] == kc) mask |= 1u << m;
      return mask;
    };
    std::vector<unsigned int> masks{0};
    const struct {
      std::uint32_t left, right;
      std::uint16_t left_code, right_code;
    } pairs[] = {{kCmdLeft, kCmdRight, 55, 54},
                 {kShiftLeft, kShiftRight, 56, 60},
                 {kCtrlLeft, kCtrlRight, 59, 62},
                 {kOptLeft, kOptRight, 58, 61}};
    for (const auto& p : pairs) {
      std::vector<unsigned int> choices;
      if (sides & p.left) choices.push_back(mask_of_code(p.left_code));
      if (sides & p.right) choices.push_back(mask_of_code(p.right_code));
      if (choices.empty()) continue;
      std::vector<unsigned int> next;
      for (unsigned int base : masks)
        for (unsigned int c : choices)
          if (std::find(next.begin(), next.end(), base | c) == next.end()) next.push_back(base | c);
      masks = next;
    }
    XFreeModifiermap(map);
    return masks;
  }

  std::string do_grab(const KeyGrab& grab) {
    const Window root = DefaultRootWindow(display_);
    std::vector<std::pair<KeyCode, unsigned int>> done;
    const unsigned int num_lock = Mod2Mask;
    for (KeyCode kc : keycodes_of(grab.code))
      for (unsigned int mask : masks_for(grab.modifier_sides))
        for (unsigned int extra : {0u, static_cast<unsigned int>(LockMask), num_lock, LockMask | num_lock}) {
          XGrabKey(display_, kc, mask | extra, root, False, GrabModeAsync, GrabModeSync);
          done.emplace_back(kc, mask | extra);
        }
    // A conflicting grab is reported only once the server has handled the request.
    if (x11::sync_error(display_) != 0 || done.empty()) {
      for (const auto& [kc, mask] : done) XUngrabKey(display_, kc, mask, root);
      x11::sync_error(display_);
      return done.empty() ? "the key has no key code in this layout"
                          : "the key combination is grabbed by another client";
    }
    grabs_[grab] = std::move(done);
    return {};
  }

  void run() {
    while (running_) {
      pollfd fds[2] = {{ConnectionNumber(display_), POLLIN, 0}, {wake_, POLLIN, 0}};
      // A release held back comes out once nothing follows it at once: it was no repeat.
      if (!XPending(display_) && ::poll(fds, 2, filter_.holding() ? kRepeatPairWaitMs : -1) == 0) {
        std::vector<KeyTransition> settled;
        filter_.flush(settled);
        deliver(settled);
        continue;
      }
      std::uint64_t value = 0;
      while (::read(wake_, &value, sizeof value) > 0) {
      }
      std::deque<std::function<void()>> work;
      {
        std::lock_guard lock(mutex_);
        work.swap(queue_);
      }
      for (auto& w : work) w();
      while (running_ && XPending(display_)) {
        XEvent event;
        XNextEvent(display_, &event);
        handle(event);
      }
    }
    for (const auto& [grab, keys] : grabs_)
      for (const auto& [kc, mask] : keys) XUngrabKey(display_, kc, mask, DefaultRootWindow(display_));
    grabs_.clear();
    XSync(display_, False);
  }

  // Key events from either way in go through the filter: only real presses and releases are reported.
  void feed(KeyCode keycode, bool down, Time time) {
    std::vector<KeyTransition> settled;
    filter_.feed({keycode, down, static_cast<std::uint64_t>(time)}, settled);
    deliver(settled);
  }
  void deliver(const std::vector<KeyTransition>& settled) {
    for (const auto& t : settled) on_key(static_cast<KeyCode>(t.key), t.down);
  }

  void handle(XEvent& event) {
    if (event.type == KeyPress) {
      // A grabbed combination: the keyboard waits until we say whether the application gets it.
      auto found = decisions_.find(event.xkey.keycode);
      const bool withhold = found != decisions_.end() && found->second;
      XAllowEvents(display_, withhold ? AsyncKeyboard : ReplayKeyboard, event.xkey.time);
      // A kept grab would hold the keyboard until the key is released, and the focused application counts
      // that as losing the focus (its field leaves the accessibility tree's focus, keystrokes posted for it come
      // here): the grab ends at once, and the release is seen as a raw event like any other.
      if (withhold) XUngrabKeyboard(display_, event.xkey.time);
      XFlush(display_);
      // A held grabbed key's repeats come this way; the filter knows them for what they are.
      feed(static_cast<KeyCode>(event.xkey.keycode), true, event.xkey.time);
      return;
    }
    if (event.type == KeyRelease) {
      // Releases that happen while our grab holds the keyboard frozen reach us only as the grab's owner:
      // their raw events never come.
      feed(static_cast<KeyCode>(event.xkey.keycode), false, event.xkey.time);
      return;
    }
    if (event.type != GenericEvent || event.xcookie.extension != xi_opcode_) return;
    if (!XGetEventData(display_, &event.xcookie)) return;
    const auto* raw = static_cast<const XIRawEvent*>(event.xcookie.data);
    const int type = event.xcookie.evtype;
    if (type == XI_RawKeyPress || type == XI_RawKeyRelease) {
      feed(static_cast<KeyCode>(raw->detail), type == XI_RawKeyPress, raw->time);
    } else if (type == XI_RawButtonPress || type == XI_RawButtonRelease) {
      const bool down = type == XI_RawButtonPress;
      RawKeyEvent e{RawKeyEvent::Type::other_down, 0, flags_at_event(), 0};
      switch (raw->detail) {
        case 1:
          e.type = down ? RawKeyEvent::Type::left_down : RawKeyEvent::Type::left_up;
          break;
        case 3:
          e.type = down ? RawKeyEvent::Type::right_down : RawKeyEvent::Type::right_up;
          break;
        case 2:
          e.button = 2;
          break;
        case 8:
          e.button = 3;
          break;
        case 9:
          e.button = 4;
          break;
        default:
          e.button = 0;
          break;
      }
      if (e.type == RawKeyEvent::Type::other_down && !down) e.type = RawKeyEvent::Type::other_up;
      if (e.button != 0 || raw->detail == 1 || raw->detail == 3) callback_(e);
    }
    XFreeEventData(display_, &event.xcookie);
  }

  // The modifiers as the event stream has them at this event. The keyboard's state now (XQueryKeymap) is
  // already past events still queued: a synthetic Ctrl+V sent in one burst would read as V without Control
  // and then as Control going down, leaving it held for the listener.
  std::uint32_t flags_at_event() {
    std::uint32_t flags = 0;
    for (const auto& m : kModifierKeys)
      for (KeyCode kc : keycodes_of(m.code))
        if (auto found = held_.find(kc); found != held_.end() && found->second) flags |= m.flag;
    XkbStateRec state{};
    XkbGetState(display_, XkbUseCoreKbd, &state);
    if (state.locked_mods & LockMask) flags |= SystemFlags::kCapsLock;
    return flags;
  }

  void on_key(KeyCode keycode, bool down) {
    auto code = code_of(keycode);
    if (!code) return;
    const bool modifier = *code >= 54 && *code <= 63;
    if (modifier && *code != 57 && down != held_[keycode]) {
      held_[keycode] = down;
      const RawKeyEvent e{RawKeyEvent::Type::flags_changed, *code, flags_at_event(), 0};
      decisions_[keycode] = callback_(e);
    } else if (!modifier) {
      if (down) ++key_downs_;
      const RawKeyEvent e{down ? RawKeyEvent::Type::key_down : RawKeyEvent::Type::key_up, *code, flags_at_event(), 0};
      decisions_[keycode] = callback_(e);
    } else if (*code == 57 && down) {
      callback_({RawKeyEvent::Type::flags_changed, *code, flags_at_event(), 0});
    }
  }

  Display* display_;
  int wake_;
  int xi_opcode_ = 0;
  EventCallback callback_;
  std::atomic<bool> running_{false};
  std::atomic<std::uint32_t> key_downs_{0};
  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
  std::map<KeyGrab, std::vector<std::pair<KeyCode, unsigned int>>, GrabLess> grabs_;
  std::map<KeyCode, bool> decisions_;
  std::map<KeyCode, bool> held_;
  KeyRepeatFilter filter_;
  std::thread thread_;
};

}  // namespace

std::unique_ptr<KeySource> open_x11_key_source() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return nullptr;
  return std::make_unique<X11KeySource>(display);
}

}  // namespace platform::input
