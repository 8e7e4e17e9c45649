/*
 * Implements the desktop over X11 for pasting into and reading from other applications. X
 * properties tell which window is active and which process owns it; AT-SPI finds the focused text
 * field inside it and reads its text, and where that finds none the bare X window stands for the
 * focus. Keystrokes are posted through XTEST, after a look at the keys physically held. One
 * display connection serves all of this and the clipboard, whose events arrive through a GLib
 * watch, so the main loop must run for other applications to be able to paste our data.
 */
#include "platform/input/x11_desktop.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <atspi/atspi.h>
#include <glib-unix.h>
#include <poll.h>
#include <signal.h>
#include <unicode/unistr.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "core/log.h"
#include "platform/input/pulse_mute.h"
#include "platform/input/x11_clipboard.h"
#include "platform/input/x11_common.h"

namespace platform::input {
namespace {

constexpr const char* kTarget = "platform::input::x11";
constexpr int kMaxVisited = 4000;  // accessible objects looked at per search for the focused field

// A bare X window, used where no accessible field is known. It can be compared and checked for a
// terminal, but its text cannot be read.
struct WindowElement final : Element {
  explicit WindowElement(Window w) : window(w) {}
  bool same(const Element& other) const override {
    // The cast fails for another kind of element, so a window and a field are never the same.
    auto* o = dynamic_cast<const WindowElement*>(&other);
    return o && o->window == window;
  }
  Window window;
};

// An AT-SPI object of another application; the same object has the same bus name and path.
struct FieldElement final : Element {
  // Takes a reference of its own; the caller keeps, and must release, the one it holds.
  FieldElement(AtspiAccessible* a, Window w) : accessible(static_cast<AtspiAccessible*>(g_object_ref(a))), window(w) {
    const AtspiObject* object = ATSPI_OBJECT(accessible);
    // Copied so that same() can compare without asking the other application.
    bus = object->app && object->app->bus_name ? object->app->bus_name : "";
    path = object->path ? object->path : "";
  }
  ~FieldElement() override { g_object_unref(accessible); }
  FieldElement(const FieldElement&) = delete;
  FieldElement& operator=(const FieldElement&) = delete;
  bool same(const Element& other) const override {
    auto* o = dynamic_cast<const FieldElement*>(&other);
    return o && o->bus == bus && o->path == path;
  }
  AtspiAccessible* accessible;
  Window window;  // its top-level, for the terminal check
  std::string bus, path;
};

template <class T>
struct GUnref {
  void operator()(T* p) const {
    if (p) g_object_unref(p);
  }
};
template <class T>
using GRef = std::unique_ptr<T, GUnref<T>>;

bool has_state(AtspiAccessible* a, AtspiStateType state) {
  // The state set comes with a reference that must be released; without a set the state counts as
  // absent.
  GRef<AtspiStateSet> set(atspi_accessible_get_state_set(a));
  return set && atspi_state_set_contains(set.get(), state);
}

AtspiRole role_of(AtspiAccessible* a) {
  GError* error = nullptr;
  const AtspiRole role = atspi_accessible_get_role(a, &error);
  if (error) g_error_free(error);
  return role;
}

// The UTF-16 length of the first `characters` code points of `text`.
std::int64_t utf16_units(const std::string& text, std::int64_t characters) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
  const int32_t count = u.countChar32();
  // In "a😀b" the first 2 characters take 3 units, because the emoji is a surrogate pair. A count
  // past the end gives the length of the whole text.
  return u.moveIndex32(0, static_cast<int32_t>(std::min<std::int64_t>(characters, count)));
}

// Listens to text changes of all accessible applications and passes on those of one field. The
// listener holds a plain pointer to this object, so the object must stay at one address while
// registered.
class Observer final : public Observation {
 public:
  Observer(std::shared_ptr<const FieldElement> field, std::function<void()> changed)
      : field_(std::move(field)), changed_(std::move(changed)) {
    listener_ = atspi_event_listener_new(
        [](AtspiEvent* event, void* self) { static_cast<Observer*>(self)->on_event(event); }, this, nullptr);
    GError* error = nullptr;
    registered_ = atspi_event_listener_register(listener_, "object:text-changed", &error);
    if (error) g_error_free(error);
  }
  ~Observer() override {
    // Must happen before the object goes away, or a later event would reach a destroyed observer.
    if (registered_) atspi_event_listener_deregister(listener_, "object:text-changed", nullptr);
    g_object_unref(listener_);
  }
  bool registered() const { return registered_; }

 private:
  void on_event(AtspiEvent* event) {
    if (!event->source) return;
    // A short-lived element made for the comparison; same() does not look at the window, so None
    // will do.
    FieldElement source(event->source, None);
    if (source.same(*field_)) changed_();
  }
  std::shared_ptr<const FieldElement> field_;
  std::function<void()> changed_;
  AtspiEventListener* listener_ = nullptr;
  bool registered_ = false;
};

// Takes over the display and closes it at the end. Elements it hands out keep window ids or
// accessible references, not pointers to this object.
class X11Desktop final : public Desktop {
 public:
  explicit X11Desktop(Display* display)
      : display_(display),
        window_(XCreateSimpleWindow(display, DefaultRootWindow(display), -10, -10, 1, 1, 0, 0, 0)),
        clipboard_(display, window_) {
    x11::watch_errors(display_);
    // The GLib main loop calls on_readable() when the server has sent something; this is how
    // requests for our clipboard data get answered while the program is idle.
    watch_ = g_unix_fd_add(ConnectionNumber(display_), G_IO_IN, &X11Desktop::on_readable, this);
    // The window and the event selections are still in Xlib's buffer; without a flush they would
    // wait for some later request.
    XFlush(display_);
  }
  ~X11Desktop() override {
    // The watch holds a plain pointer to this object and uses the connection, so it goes first and
    // the display is closed last. clipboard_ is destroyed after this body, when the display is
    // already closed, so a Clipboard destructor must make no X calls.
    if (watch_) g_source_remove(watch_);
    XDestroyWindow(display_, window_);
    x11::unwatch_errors(display_);
    XCloseDisplay(display_);
  }

  bool trusted() override { return x11::trusted(display_); }
  bool secure_input() override { return false; }  // X11 has no system-wide secure input
  std::int32_t own_pid() override { return static_cast<std::int32_t>(::getpid()); }
  // Signal 0 delivers nothing and only checks that the process exists; EPERM means it does but
  // belongs to another user. Zero and negative numbers would address process groups, so they are
  // turned away first.
  bool running(std::int32_t pid) override { return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM); }

  std::optional<App> frontmost() override {
    const Window client = active_client();
    if (client == None) return std::nullopt;
    const auto pid = x11::cardinal_property(display_, client, "_NET_WM_PID");
    // Without a process id the window cannot be matched by the other methods, so it does not count
    // as an application.
    if (!pid || *pid == 0) return std::nullopt;
    App app;
    app.pid = static_cast<std::int32_t>(*pid);
    if (auto cls = x11::wm_class(display_, client)) {
      app.name = cls->second;
      // WM_CLASS ("xterm", "XTerm") gives the bundle "xterm.XTerm" and the name "XTerm"; with an
      // empty instance the class stands alone.
      app.bundle = cls->first.empty() ? cls->second : cls->first + "." + cls->second;
    }
    return app;
  }

  ElementPtr focused_window(std::int32_t pid) override {
    const Window client = active_client();
    // A window without the property gives an empty optional, which differs from any number, so it
    // is rejected too.
    if (client == None || x11::cardinal_property(display_, client, "_NET_WM_PID") != static_cast<unsigned long>(pid))
      return nullptr;
    return std::make_shared<WindowElement>(client);
  }

  void prepare(std::int32_t) override {}

  // Tries for an accessible text field first and falls back to the X window with the input focus.
  // With the fallback, value() and the selection methods return none, while terminal() still
  // works.
  ElementPtr focused_element(std::int32_t pid) override {
    const Window client = active_client();
    if (client == None || x11::cardinal_property(display_, client, "_NET_WM_PID") != static_cast<unsigned long>(pid))
      return nullptr;
    // Our own process cannot answer accessibility calls while it is making them.
    if (pid != own_pid() && x11::trusted(display_))
      if (auto field = atspi_focused(pid, client)) return field;
    Window focus = None;
    int revert = 0;
    XGetInputFocus(display_, &focus, &revert);
    // Neither value names a real window: None means no focus, PointerRoot that the focus follows
    // the pointer.
    if (focus == None || focus == PointerRoot) return nullptr;
    // The focus may have moved since the active window was read; a window of another client must
    // not be returned for this process.
    if (x11::client_of(display_, focus) != client) return nullptr;
    return std::make_shared<WindowElement>(focus);
  }

  bool secure(const Element& element) override {
    auto* field = dynamic_cast<const FieldElement*>(&element);
    // The role is asked for anew at each call. A bare window has no role and so is not reported as
    // secure.
    return field && role_of(field->accessible) == ATSPI_ROLE_PASSWORD_TEXT;
  }

  bool terminal(const Element& element) override {
    Window window = None;
    if (auto* field = dynamic_cast<const FieldElement*>(&element)) {
      window = field->window;
      GError* error = nullptr;
      GHashTable* attributes = atspi_accessible_get_attributes(field->accessible, &error);
      if (error) g_error_free(error);
      if (attributes) {
        auto* classes = static_cast<const char*>(g_hash_table_lookup(attributes, "class"));
        // The class of the hidden text area that xterm.js puts in a page: a terminal inside an
        // application whose own WM_CLASS names no terminal.
        const bool xterm = classes && std::strstr(classes, "xterm-helper-textarea");
        g_hash_table_unref(attributes);
        if (xterm) return true;
      }
    } else if (auto* w = dynamic_cast<const WindowElement*>(&element)) {
      // The focus may be on an inner window without WM_CLASS, so the check climbs to the client
      // that has one.
      window = x11::client_of(display_, w->window);
    }
    if (window == None) return false;
    auto cls = x11::wm_class(display_, window);
    // Either half of WM_CLASS is enough, since some terminals are known by the instance and others
    // by the class.
    return cls && (x11::terminal_class(cls->second) || x11::terminal_class(cls->first));
  }

  std::optional<std::string> value(const Element& element) override {
    auto* field = dynamic_cast<const FieldElement*>(&element);
    // Password fields are turned away before their text is requested; the two selection methods do
    // the same.
    if (!field || secure(element)) return std::nullopt;
    return whole_text(field->accessible);
  }

  std::optional<std::string> selected_text(const Element& element) override {
    auto* field = dynamic_cast<const FieldElement*>(&element);
    if (!field || secure(element)) return std::nullopt;
    GRef<AtspiText> text(atspi_accessible_get_text_iface(field->accessible));
    if (!text) return std::nullopt;
    GError* error = nullptr;
    const int count = atspi_text_get_n_selections(text.get(), &error);
    if (error) {
      g_error_free(error);
      return std::nullopt;
    }
    // An empty string means that nothing is selected, while none means that the field could not be
    // read.
    if (count <= 0) return std::string();
    // When there are several selections, the first one is used.
    AtspiRange* range = atspi_text_get_selection(text.get(), 0, nullptr);
    if (!range) return std::nullopt;
    gchar* part = atspi_text_get_text(text.get(), range->start_offset, range->end_offset, nullptr);
    g_free(range);
    std::string out = part ? part : "";
    g_free(part);
    return out;
  }

  std::optional<TextRange> selected_range(const Element& element) override {
    auto* field = dynamic_cast<const FieldElement*>(&element);
    if (!field || secure(element)) return std::nullopt;
    GRef<AtspiText> text(atspi_accessible_get_text_iface(field->accessible));
    auto whole = whole_text(field->accessible);
    if (!text || !whole) return std::nullopt;
    GError* error = nullptr;
    std::int64_t start = 0, end = 0;
    // With no selection the caret gives both ends, so the result is a range of length 0 at the
    // caret.
    if (atspi_text_get_n_selections(text.get(), nullptr) > 0) {
      AtspiRange* range = atspi_text_get_selection(text.get(), 0, &error);
      if (range) {
        start = range->start_offset;
        end = range->end_offset;
        g_free(range);
      }
    } else {
      start = end = atspi_text_get_caret_offset(text.get(), &error);
    }
    if (error) {
      g_error_free(error);
      return std::nullopt;
    }
    // AT-SPI counts characters but the result counts UTF-16 units. In "😀ab" with "a" selected,
    // characters 1 to 2 become start 2 and length 1.
    const std::int64_t from = utf16_units(*whole, start);
    return TextRange{from, utf16_units(*whole, end) - from};
  }

  std::unique_ptr<Observation> observe_value(const ElementPtr& element, std::int32_t,
                                             std::function<void()> changed) override {
    auto field = std::dynamic_pointer_cast<const FieldElement>(element);
    // A bare window sends no text events, so there is nothing to observe.
    if (!field) return nullptr;
    auto observer = std::make_unique<Observer>(field, std::move(changed));
    if (!observer->registered()) return nullptr;
    return observer;
  }

  // Finds the key that gives the character without Shift in the layout group active now. The
  // answer holds for that group; when no key of the group gives the character, as with "v" in a
  // Cyrillic one, the result is none.
  std::optional<std::uint32_t> shortcut_key(std::string_view character) override {
    const KeySym wanted = XStringToKeysym(std::string(character).c_str());
    if (wanted == NoSymbol) return std::nullopt;
    XkbStateRec state{};
    XkbGetState(display_, XkbUseCoreKbd, &state);
    XkbDescPtr keyboard = XkbGetMap(display_, XkbAllClientInfoMask, XkbUseCoreKbd);
    if (!keyboard) return std::nullopt;
    std::optional<std::uint32_t> found;
    // X key codes run from 8 to 255.
    for (int code = 8; code <= 255 && !found; ++code) {
      const int groups = XkbKeyNumGroups(keyboard, code);
      if (groups == 0) continue;
      // A key may have fewer groups than the keyboard: in group 1, a key with one group uses 0 and
      // a key with two uses 1.
      const int group = state.group % groups;
      if (XkbKeycodeToKeysym(display_, static_cast<KeyCode>(code), group, 0) == wanted)
        found = static_cast<std::uint32_t>(code);
    }
    XkbFreeKeyboard(keyboard, 0, True);
    return found;
  }

  bool can_post() override {
    int event = 0, error = 0, major = 0, minor = 0;
    return XTestQueryExtension(display_, &event, &error, &major, &minor);
  }

  // XTest cannot take back keys held on a real keyboard: a keystroke posted while the user still holds some
  // (Alt+Shift of Alt+Shift+V) reaches the target with them, and Ctrl+Alt+Shift+V pastes nothing or runs
  // another command. The caller waits, off the main thread, for them to be let go.
  bool foreign_keys_held(bool is_terminal) override {
    return !held_keys_besides(shortcut_modifiers(is_terminal)).empty();
  }

  // Posts to whatever has the input focus; the process id is not used. `key` is an X key code, as
  // shortcut_key() returns it.
  bool post_shortcut(std::int32_t, std::uint32_t key, bool is_terminal) override {
    const unsigned int wanted = shortcut_modifiers(is_terminal);
    // Checked again here, because a key may have gone down since the caller last asked. On false
    // nothing has been posted.
    if (!held_keys_besides(wanted).empty()) return false;
    // A modifier key the user holds already is the one the keystroke needs: it is neither pressed again nor
    // released under the user's finger.
    std::vector<KeyCode> pressed;
    for (const auto& [mask, keysym] : {std::pair{ControlMask, XK_Control_L}, std::pair{ShiftMask, XK_Shift_L}}) {
      // For a terminal with Ctrl already held, Shift alone is pressed, and later Shift alone is
      // released.
      if (!(wanted & mask) || modifier_held(mask)) continue;
      const KeyCode code = XKeysymToKeycode(display_, keysym);
      XTestFakeKeyEvent(display_, code, True, 0);
      pressed.push_back(code);
    }
    XTestFakeKeyEvent(display_, key, True, 0);
    XTestFakeKeyEvent(display_, key, False, 0);
    // Released in reverse order, after the key itself, so that the key goes down and up with its
    // modifiers held.
    for (auto it = pressed.rbegin(); it != pressed.rend(); ++it) XTestFakeKeyEvent(display_, *it, False, 0);
    // Waits until the server has processed the keystroke, so it is not left in the buffer when the
    // caller goes on.
    XSync(display_, False);
    return true;
  }

  std::int64_t clipboard_change_count() override { return clipboard_.change_count(); }
  ClipboardSnapshot clipboard_snapshot() override { return clipboard_.snapshot(); }
  void clipboard_clear() override { clipboard_.clear(); }
  bool clipboard_set_text(const std::string& text) override {
    // The same text is offered under four names, because applications ask for different ones.
    clipboard_.own({{"UTF8_STRING", text}, {"text/plain;charset=utf-8", text}, {"STRING", text}, {"TEXT", text}});
    // If taking the selection failed, this reads the other owner's text, so the result says
    // whether the clipboard now holds the wanted text.
    return clipboard_.text() == text;
  }
  void clipboard_write(const ClipboardSnapshot& snapshot) override { clipboard_.own(snapshot); }
  std::optional<std::string> clipboard_text() override { return clipboard_.text(); }

  void after(std::chrono::milliseconds delay, std::function<void()> task) override {
    using Task = std::function<void()>;
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()),
        [](gpointer p) -> gboolean {
          (*static_cast<Task*>(p))();
          return G_SOURCE_REMOVE;
        },
        std::make_unique<Task>(std::move(task)).release(),
        [](gpointer p) { std::unique_ptr<Task>{static_cast<Task*>(p)}; });
  }

  std::optional<int> input_muted() override { return default_source_muted(); }

 private:
  static gboolean on_readable(gint, GIOCondition, gpointer self) {
    static_cast<X11Desktop*>(self)->serve();
    return G_SOURCE_CONTINUE;
  }

  void serve() {
    // Drains the whole queue: events that Xlib has already read no longer make the connection
    // readable, so one left behind would wait for new traffic.
    while (XPending(display_)) {
      XEvent event;
      XNextEvent(display_, &event);
      clipboard_.handle(event);
    }
  }

  static unsigned int shortcut_modifiers(bool is_terminal) { return ControlMask | (is_terminal ? ShiftMask : 0u); }

  // The X modifier masks each key code is mapped to.
  std::vector<unsigned int> modifier_masks() {
    std::vector<unsigned int> masks(256, 0);
    XModifierKeymap* map = XGetModifierMapping(display_);
    if (!map) return masks;
    // The table has 8 rows of max_keypermod key codes, and row m belongs to mask 1 << m. With 4
    // codes per row, entries 8 to 11 are row 2, mask 4, which is ControlMask. Code 0 marks an
    // unused slot.
    for (int m = 0; m < 8; ++m)
      for (int k = 0; k < map->max_keypermod; ++k)
        if (const KeyCode code = map->modifiermap[m * map->max_keypermod + k]) masks[code] |= 1u << m;
    XFreeModifiermap(map);
    return masks;
  }

  bool modifier_held(unsigned int mask) {
    char keys[32] = {};
    XQueryKeymap(display_, keys);
    const auto masks = modifier_masks();
    for (int code = 8; code < 256; ++code)
      if ((keys[code / 8] & (1 << (code % 8))) && (masks[code] & mask)) return true;
    return false;
  }

  // Every key held now but those mapped only to the modifiers in `allowed`. Lock keys count by their state,
  // not by being held: Caps Lock and Num Lock are left out.
  std::vector<KeyCode> held_keys_besides(unsigned int allowed) {
    // With Control allowed the mask becomes 4 | 2 | 16 = 22. A held Control key (4) has no bits
    // outside it and is left out; an Alt key mapped to mask 8 does, and is reported.
    allowed |= LockMask | Mod2Mask;
    char keys[32] = {};
    XQueryKeymap(display_, keys);
    const auto masks = modifier_masks();
    std::vector<KeyCode> held;
    for (int code = 8; code < 256; ++code)
      if ((keys[code / 8] & (1 << (code % 8))) && !(masks[code] != 0 && (masks[code] & ~allowed) == 0))
        held.push_back(static_cast<KeyCode>(code));
    return held;
  }

  // _NET_ACTIVE_WINDOW under a window manager, else the top-level holding the input focus.
  Window active_client() {
    const Window root = DefaultRootWindow(display_);
    // The property can be present yet hold None when no window is active; the input focus then
    // decides.
    if (auto active = x11::cardinal_property(display_, root, "_NET_ACTIVE_WINDOW"); active && *active != None)
      return x11::client_of(display_, static_cast<Window>(*active));
    Window focus = None;
    int revert = 0;
    XGetInputFocus(display_, &focus, &revert);
    if (focus == None || focus == PointerRoot) return None;
    return x11::client_of(display_, focus);
  }

  static std::optional<std::string> whole_text(AtspiAccessible* accessible) {
    GRef<AtspiText> text(atspi_accessible_get_text_iface(accessible));
    if (!text) return std::nullopt;
    GError* error = nullptr;
    // An end offset of -1 stands for the end of the text.
    gchar* all = atspi_text_get_text(text.get(), 0, -1, &error);
    if (error) {
      g_error_free(error);
      g_free(all);
      return std::nullopt;
    }
    std::string out = all ? all : "";
    g_free(all);
    return out;
  }

  // The application's focused object that takes text, searched from its active window.
  ElementPtr atspi_focused(std::int32_t pid, Window client) {
    GRef<AtspiAccessible> desktop(atspi_get_desktop(0));
    if (!desktop) return nullptr;
    const int apps = atspi_accessible_get_child_count(desktop.get(), nullptr);
    for (int i = 0; i < apps; ++i) {
      GRef<AtspiAccessible> app(atspi_accessible_get_child_at_index(desktop.get(), i, nullptr));
      if (!app) continue;
      GError* error = nullptr;
      const guint app_pid = atspi_accessible_get_process_id(app.get(), &error);
      if (error) {
        g_error_free(error);
        continue;
      }
      // Several entries may carry the same process id, so a search without result goes on to the
      // next one, with a new count of visited objects.
      if (static_cast<std::int32_t>(app_pid) != pid) continue;
      int visited = 0;
      if (AtspiAccessible* found = search(app.get(), visited)) {
        auto element = std::make_shared<FieldElement>(found, client);
        // The element has taken its own reference, so the one from search() is dropped here.
        g_object_unref(found);
        return element;
      }
    }
    return nullptr;
  }

  // Depth first through showing objects; the result carries a reference.
  AtspiAccessible* search(AtspiAccessible* node, int& visited) {
    // The count is shared by the whole recursion. Once it passes the limit each further call
    // returns at once, which bounds the time spent in very large trees.
    if (++visited > kMaxVisited) return nullptr;
    const bool focused = has_state(node, ATSPI_STATE_FOCUSED);
    if (focused) {
      const AtspiRole role = role_of(node);
      GRef<AtspiText> text(atspi_accessible_get_text_iface(node));
      // A password field is accepted by its role alone; another object must offer text and be
      // editable. A focused object that is neither may be a container, so its children are
      // searched.
      if (role == ATSPI_ROLE_PASSWORD_TEXT || (text && has_state(node, ATSPI_STATE_EDITABLE)))
        return static_cast<AtspiAccessible*>(g_object_ref(node));
    }
    const int children = atspi_accessible_get_child_count(node, nullptr);
    for (int i = 0; i < children; ++i) {
      GRef<AtspiAccessible> child(atspi_accessible_get_child_at_index(node, i, nullptr));
      if (!child) continue;
      // Skipping hidden subtrees saves many calls to the application. Frames are entered even when
      // they do not report themselves as showing.
      if (!has_state(child.get(), ATSPI_STATE_SHOWING) && role_of(child.get()) != ATSPI_ROLE_FRAME) continue;
      if (AtspiAccessible* found = search(child.get(), visited)) return found;
    }
    return nullptr;
  }

  // The order matters: members are initialised as declared, window_ is made on display_, and
  // clipboard_ uses both.
  Display* display_;
  Window window_;
  x11::Clipboard clipboard_;
  guint watch_ = 0;
};

}  // namespace

std::unique_ptr<Desktop> open_x11_desktop() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return nullptr;
  core::log::debug(kTarget, "X11 desktop on {}", DisplayString(display));
  // From here the desktop object owns the connection and closes it.
  return std::make_unique<X11Desktop>(display);
}

}  // namespace platform::input
