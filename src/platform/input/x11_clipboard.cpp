/*
 * Owns and reads the X11 clipboard through one window. As owner it keeps a list of types with
 * their data and answers other windows' requests, which reach serve() and, for large data,
 * continue_incr() by way of handle(). As reader it asks the current owner through convert(), which
 * blocks in wait() until a deadline. Both roles share one event queue, so wait() and
 * change_count() pass the events they take but do not need to handle(), and requests are still
 * answered during a read.
 */
#include "platform/input/x11_clipboard.h"

#include <X11/Xatom.h>
#include <X11/extensions/Xfixes.h>
#include <poll.h>

#include <algorithm>
#include <cstring>

namespace platform::input::x11 {
namespace {

constexpr auto kReadLimit = std::chrono::milliseconds(200);
// Caps snapshot() as a whole: if TARGETS comes at once and each type then stalls for its 200 ms,
// five types use up the 1000 ms and the rest are left out.
constexpr auto kSnapshotLimit = std::chrono::milliseconds(1000);
// Data of exactly 65536 bytes still goes in one property; 65537 bytes go as pieces of 65536 and 1,
// then an empty one.
constexpr std::size_t kIncrChunk = 64 * 1024;

// Targets that are protocol, not content.
bool meta_target(const std::string& name) {
  static const char* const kMeta[] = {"TARGETS", "MULTIPLE",        "TIMESTAMP",        "SAVE_TARGETS",
                                      "DELETE",  "INSERT_PROPERTY", "INSERT_SELECTION", "INCR"};
  return std::any_of(std::begin(kMeta), std::end(kMeta), [&](const char* m) { return name == m; });
}

// Atom lists are 32-bit items, which Xlib passes as arrays of long; other types are sent as bytes.
int format_of(Atom type) { return type == XA_ATOM ? 32 : 8; }

}  // namespace

Clipboard::Clipboard(Display* display, Window window) : display_(display), window_(window) {
  int error = 0;
  // These events are what change_count() counts; without the extension nothing raises the count.
  if (XFixesQueryExtension(display_, &fixes_event_, &error)) {
    XFixesSelectSelectionInput(display_, window_, atom("CLIPBOARD"),
                               XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                   XFixesSelectionClientCloseNotifyMask);
  }
  // The pieces of a large read arrive as property changes on this window; without this mask
  // convert() would wait for them in vain.
  XSelectInput(display_, window_, PropertyChangeMask);
}

Atom Clipboard::atom(const char* name) {
  // Interning an atom asks the server, so each name is looked up once and then kept.
  auto found = atoms_.find(name);
  if (found != atoms_.end()) return found->second;
  return atoms_[name] = XInternAtom(display_, name, False);
}

bool Clipboard::handle(const XEvent& event) {
  // The extension's event numbers start at a base known only at run time, so this cannot be a case
  // of the switch below.
  if (event.type == fixes_event_ + XFixesSelectionNotify) {
    ++changes_;
    return true;
  }
  switch (event.type) {
    case SelectionRequest:
      serve(event.xselectionrequest);
      return true;
    case SelectionClear:
      // A clear() of our own leaves a SelectionClear behind that may be read only after we took the clipboard
      // again: it is lost only when another window holds it.
      if (event.xselectionclear.selection == atom("CLIPBOARD") &&
          XGetSelectionOwner(display_, atom("CLIPBOARD")) != window_) {
        owner_ = false;
        owned_.clear();
      }
      return true;
    case PropertyNotify:
      // Deletions on our own window come from convert() and do not mean that a requestor is ready
      // for its next piece.
      if (event.xproperty.state == PropertyDelete && event.xproperty.window != window_) {
        continue_incr(event.xproperty);
        return true;
      }
      return false;
    default:
      return false;
  }
}

void Clipboard::serve(const XSelectionRequestEvent& request) {
  XSelectionEvent reply{};
  reply.type = SelectionNotify;
  reply.display = request.display;
  reply.requestor = request.requestor;
  reply.selection = request.selection;
  reply.target = request.target;
  reply.time = request.time;
  // None tells the requestor that it was refused; it stays so for another selection, a type not
  // held, or when we are no longer the owner.
  reply.property = None;
  // A requestor may name no property; the target's atom is then used as the name, as the X
  // conventions lay down.
  const Atom property = request.property == None ? request.target : request.property;
  if (owner_ && request.selection == atom("CLIPBOARD")) {
    if (request.target == atom("TARGETS")) {
      std::vector<Atom> targets{atom("TARGETS")};
      for (const auto& [type, data] : owned_) targets.push_back(type);
      XChangeProperty(display_, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(targets.data()), static_cast<int>(targets.size()));
      reply.property = property;
    } else {
      auto found = std::find_if(owned_.begin(), owned_.end(), [&](const auto& e) { return e.first == request.target; });
      if (found != owned_.end()) {
        const std::string& data = found->second;
        if (data.size() > kIncrChunk) {
          // Too large for one property: the requestor takes it in pieces.
          XSelectInput(display_, request.requestor, PropertyChangeMask);
          const long size = static_cast<long>(data.size());
          XChangeProperty(display_, request.requestor, property, atom("INCR"), 32, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(&size), 1);
          // The transfer keeps its own copy of the data, because own() or clear() may replace
          // owned_ before the last piece is sent.
          transfers_.push_back({request.requestor, property, found->first, data, 0});
        } else {
          // The count is in items, not bytes: where long has 8 bytes, 16 bytes of atoms are 2
          // items.
          const int format = format_of(found->first);
          XChangeProperty(display_, request.requestor, property, found->first, format, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(data.data()),
                          static_cast<int>(format == 32 ? data.size() / sizeof(long) : data.size()));
        }
        reply.property = property;
      }
    }
  }
  // A refusal is answered too, or the requestor would wait until its own time limit.
  XSendEvent(display_, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
  XFlush(display_);
}

// The requestor deletes the property when it has read it, and each deletion calls for one more
// piece. The first deletion removes the INCR announcement and brings the first piece.
void Clipboard::continue_incr(const XPropertyEvent& event) {
  for (auto it = transfers_.begin(); it != transfers_.end(); ++it) {
    if (it->requestor != event.window || it->property != event.atom) continue;
    const std::size_t n = std::min(kIncrChunk, it->data.size() - it->sent);
    XChangeProperty(display_, it->requestor, it->property, it->type, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(it->data.data() + it->sent), static_cast<int>(n));
    it->sent += n;
    if (n == 0) transfers_.erase(it);  // the empty piece ends the transfer
    XFlush(display_);
    // erase() may have made the iterator invalid, so the loop must not go on.
    return;
  }
}

bool Clipboard::wait(const std::function<bool(const XEvent&)>& done, std::chrono::steady_clock::time_point deadline) {
  while (true) {
    // The queue is drained before the time is checked, so an event that is already here counts
    // even when the deadline has passed.
    while (XPending(display_)) {
      XEvent event;
      XNextEvent(display_, &event);
      if (done(event)) return true;
      handle(event);
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd fd{ConnectionNumber(display_), POLLIN, 0};
    ::poll(&fd, 1, static_cast<int>(left.count()));
  }
}

bool Clipboard::convert(Atom target, std::string& out, Atom* type, std::chrono::steady_clock::time_point deadline) {
  const Atom property = atom("PVLN_CLIPBOARD");
  // A value left by an earlier read must not be taken for this answer.
  XDeleteProperty(display_, window_, property);
  XConvertSelection(display_, atom("CLIPBOARD"), target, property, window_, CurrentTime);
  XFlush(display_);
  bool refused = false;
  const bool arrived = wait(
      [&](const XEvent& e) {
        if (e.type != SelectionNotify || e.xselection.requestor != window_) return false;
        refused = e.xselection.property == None;
        return true;
      },
      deadline);
  if (!arrived || refused) return false;
  const auto read = [&](bool remove, std::string& data) -> Atom {
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* bytes = nullptr;
    // The length is in units of 4 bytes, large enough to take the property in one read; the server
    // deletes a property only when it was read to its end.
    if (XGetWindowProperty(display_, window_, property, 0, 0x1fffffff, remove ? True : False, AnyPropertyType, &actual,
                           &format, &count, &after, &bytes) != Success)
      return None;
    if (bytes) {
      // Xlib hands out 32-bit items as longs, so where long has 8 bytes three atoms take 24 bytes,
      // not 12.
      const std::size_t unit = format == 32 ? sizeof(long) : format == 16 ? sizeof(short) : 1;
      data.append(reinterpret_cast<const char*>(bytes), count * unit);
      XFree(bytes);
    }
    return actual;
  };
  std::string first;
  // Reading also deletes the property, which tells an INCR owner to send its first piece.
  const Atom actual = read(true, first);
  if (actual != atom("INCR")) {
    out = std::move(first);
    if (type) *type = actual;
    return actual != None;
  }
  out.clear();
  while (true) {
    const bool piece = wait(
        [&](const XEvent& e) {
          return e.type == PropertyNotify && e.xproperty.window == window_ && e.xproperty.atom == property &&
                 e.xproperty.state == PropertyNewValue;
        },
        deadline);
    if (!piece) return false;
    std::string chunk;
    const Atom chunk_type = read(true, chunk);
    // An empty piece ends the transfer, the same sign that continue_incr() sends.
    if (chunk.empty()) break;
    if (type) *type = chunk_type;
    out += chunk;
  }
  return true;
}

std::int64_t Clipboard::change_count() {
  // The round trip brings owner changes the server has already handled into the queue, so they are
  // counted here. Our own takeovers count as well.
  XSync(display_, False);
  while (XPending(display_)) {
    XEvent event;
    XNextEvent(display_, &event);
    handle(event);
  }
  return changes_;
}

ClipboardSnapshot Clipboard::snapshot() {
  if (owner_) {
    ClipboardSnapshot out;
    for (const auto& [type, data] : owned_) {
      char* name = XGetAtomName(display_, type);
      out.push_back({name ? name : "", data});
      if (name) XFree(name);
    }
    return out;
  }
  if (XGetSelectionOwner(display_, atom("CLIPBOARD")) == None) return {};
  const auto until = std::chrono::steady_clock::now() + kSnapshotLimit;
  std::string list;
  // Each read gets the shorter of its own limit and what is left of the whole: 900 ms into the
  // snapshot, a type has 100 ms.
  if (!convert(atom("TARGETS"), list, nullptr, std::min(until, std::chrono::steady_clock::now() + kReadLimit)))
    return {};
  ClipboardSnapshot out;
  const auto* targets = reinterpret_cast<const Atom*>(list.data());
  for (std::size_t i = 0; i < list.size() / sizeof(Atom); ++i) {
    char* raw = XGetAtomName(display_, targets[i]);
    const std::string name = raw ? raw : "";
    if (raw) XFree(raw);
    if (name.empty() || meta_target(name)) continue;
    std::string data;
    // A type that is refused or late is left out, and the next one is still tried.
    if (convert(targets[i], data, nullptr, std::min(until, std::chrono::steady_clock::now() + kReadLimit)))
      out.push_back({name, std::move(data)});
    if (std::chrono::steady_clock::now() >= until) break;
  }
  return out;
}

void Clipboard::clear() {
  XSetSelectionOwner(display_, atom("CLIPBOARD"), None, CurrentTime);
  owner_ = false;
  owned_.clear();
  XFlush(display_);
}

void Clipboard::own(ClipboardSnapshot entries) {
  owned_.clear();
  // An empty list still takes the selection; requests for anything but TARGETS are then refused.
  for (auto& entry : entries) owned_.emplace_back(atom(entry.type.c_str()), std::move(entry.data));
  XSetSelectionOwner(display_, atom("CLIPBOARD"), window_, CurrentTime);
  // Setting the owner reports no result, so the owner is read back, and the data is kept only if
  // it is our window.
  owner_ = XGetSelectionOwner(display_, atom("CLIPBOARD")) == window_;
  if (!owner_) owned_.clear();
}

std::optional<std::string> Clipboard::text() {
  if (owner_) {
    // The order of this list decides, not the order in which the types were stored.
    for (const char* type : {"UTF8_STRING", "text/plain;charset=utf-8", "STRING"})
      for (const auto& [t, data] : owned_)
        if (t == atom(type)) return data;
    return std::nullopt;
  }
  if (XGetSelectionOwner(display_, atom("CLIPBOARD")) == None) return std::nullopt;
  std::string data;
  if (convert(atom("UTF8_STRING"), data, nullptr, std::chrono::steady_clock::now() + kReadLimit)) return data;
  return std::nullopt;
}

}  // namespace platform::input::x11
