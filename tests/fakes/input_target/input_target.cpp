// A desktop program for the input tests: a window with a text entry ("main"), a password entry
// ("password") and a second entry ("second"), or with --terminal a window without editable text that
// pastes on Ctrl+Shift+V like a terminal. It reports on standard output, one JSON object per line:
//   {"ready":true,"pid":N}            mapped and focused
//   {"changed":"main","text":"..."}   an entry's text changed
//   {"selected":"main","text":"..."}  the answer to "selection NAME": the text selected in that entry now
//   {"pasted":"..."}                  the terminal window pasted
//   {"key":"d"}                       the terminal window received a key
//   {"grabbed":"ctrl+alt+g"}          the grab of "grab" is in place
// and takes commands on standard input, one per line: "focus NAME", "selection NAME", "grab" (holds Ctrl+Alt+G for the
// whole display, as another program's global shortcut would), "refuse" (the entries take no key from then on, as
// a window that refuses input; answered {"refusing":true}), "quit".
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>

namespace {

std::map<std::string, GtkWidget*> g_entries;
bool g_refusing = false;

std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

void print_line(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

void report(const char* key, const std::string& value, const char* extra_key = nullptr, const std::string& extra = {}) {
  std::string line = "{" + quoted(key) + ":" + quoted(value);
  if (extra_key) line += "," + quoted(extra_key) + ":" + quoted(extra);
  print_line(line + "}");
}

void on_changed(GtkEditable* editable, gpointer name) {
  report("changed", static_cast<const char*>(name), "text", gtk_entry_get_text(GTK_ENTRY(editable)));
}

std::string selected_text(GtkWidget* entry) {
  gint start = 0, end = 0;
  gtk_editable_get_selection_bounds(GTK_EDITABLE(entry), &start, &end);
  gchar* text = gtk_editable_get_chars(GTK_EDITABLE(entry), start, end);
  std::string out = text ? text : "";
  g_free(text);
  return out;
}

gboolean on_entry_key(GtkWidget*, GdkEventKey*, gpointer) { return g_refusing; }

GtkWidget* add_entry(GtkWidget* box, const char* name, bool visible) {
  GtkWidget* entry = gtk_entry_new();
  g_signal_connect(entry, "key-press-event", G_CALLBACK(on_entry_key), nullptr);
  gtk_entry_set_visibility(GTK_ENTRY(entry), visible);
  gtk_widget_set_name(entry, name);
  g_signal_connect(entry, "changed", G_CALLBACK(on_changed), const_cast<char*>(name));
  gtk_box_pack_start(GTK_BOX(box), entry, FALSE, FALSE, 2);
  g_entries[name] = entry;
  return entry;
}

void on_clipboard_text(GtkClipboard*, const gchar* text, gpointer) { report("pasted", text ? text : ""); }

gboolean on_terminal_key(GtkWidget*, GdkEventKey* event, gpointer) {
  const GdkModifierType mods = static_cast<GdkModifierType>(event->state & gtk_accelerator_get_default_mod_mask());
  const guint key = gdk_keyval_to_lower(event->keyval);
  if (key == GDK_KEY_v && mods == (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) {
    gtk_clipboard_request_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), on_clipboard_text, nullptr);
    return TRUE;
  }
  if (const gchar* name = gdk_keyval_name(event->keyval)) report("key", name);
  return TRUE;
}

gboolean on_command(GIOChannel* channel, GIOCondition, gpointer) {
  gchar* line = nullptr;
  gsize length = 0;
  if (g_io_channel_read_line(channel, &line, &length, nullptr, nullptr) != G_IO_STATUS_NORMAL) {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }
  std::string command(line, length);
  g_free(line);
  while (!command.empty() && (command.back() == '\n' || command.back() == '\r')) command.pop_back();
  if (command == "quit") gtk_main_quit();
  if (command.rfind("focus ", 0) == 0) {
    auto found = g_entries.find(command.substr(6));
    if (found != g_entries.end()) {
      gtk_widget_grab_focus(found->second);
      report("focused", found->first);
    }
  }
  if (command.rfind("selection ", 0) == 0) {
    auto found = g_entries.find(command.substr(10));
    if (found != g_entries.end()) report("selected", found->first, "text", selected_text(found->second));
  }
  if (command == "refuse") {
    g_refusing = true;
    print_line("{\"refusing\":true}");
  }
  if (command == "grab") {
    Display* display = gdk_x11_get_default_xdisplay();
    XGrabKey(display, XKeysymToKeycode(display, XStringToKeysym("g")), ControlMask | Mod1Mask,
             DefaultRootWindow(display), True, GrabModeAsync, GrabModeAsync);
    XSync(display, False);
    report("grabbed", "ctrl+alt+g");
  }
  return G_SOURCE_CONTINUE;
}

gboolean on_mapped(GtkWidget* window, GdkEvent*, gpointer) {
  gtk_window_present(GTK_WINDOW(window));
  // Without a window manager nobody gives the new window the focus.
  gdk_window_focus(gtk_widget_get_window(window), GDK_CURRENT_TIME);
  return FALSE;
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer) {
  static bool reported = false;
  if (!reported) {
    reported = true;
    print_line("{\"ready\":true,\"pid\":" + std::to_string(getpid()) + "}");
  }
  return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
  bool terminal = false;
  const char* wm_class = "PvlnTarget";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--terminal") terminal = true;
    if (arg == "--class" && i + 1 < argc) wm_class = argv[++i];
  }
  g_set_prgname("pvln-target");
  gtk_init(&argc, &argv);
  gdk_set_program_class(wm_class);  // after gtk_init, which sets its own

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "input target");
  gtk_window_set_default_size(GTK_WINDOW(window), 400, 160);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_signal_connect(window, "map-event", G_CALLBACK(on_mapped), nullptr);
  g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus_in), nullptr);
  if (terminal) {
    GtkWidget* area = gtk_drawing_area_new();
    gtk_widget_set_can_focus(area, TRUE);
    gtk_widget_add_events(area, GDK_KEY_PRESS_MASK);
    g_signal_connect(area, "key-press-event", G_CALLBACK(on_terminal_key), nullptr);
    gtk_container_add(GTK_CONTAINER(window), area);
    gtk_widget_grab_focus(area);
  } else {
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
    gtk_container_add(GTK_CONTAINER(window), box);
    add_entry(box, "main", true);
    add_entry(box, "password", false);
    add_entry(box, "second", true);
    gtk_widget_grab_focus(g_entries["main"]);
  }

  GIOChannel* input = g_io_channel_unix_new(STDIN_FILENO);
  g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), on_command, nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  g_io_channel_unref(input);
  return 0;
}
