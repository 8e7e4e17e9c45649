// Dialogs, notifications, clipboard, launch at login and relaunch.
#include <fmt/format.h>
#include <libnotify/notify.h>

#include <cctype>
#include <filesystem>

#include "core/log.h"
#include "platform/shell/gtk/autostart.h"
#include "platform/shell/gtk/gtk_shell_impl.h"

namespace platform::shell::gtk {
namespace {

// Blocks until the notification service has answered, so show_notification keeps it off the main
// thread.
std::expected<void, std::string> send_notification(const Notification& notification) {
  // Runs once per process. A failed start is remembered, and every later call returns the same
  // error.
  static const bool ready = notify_init("parvolen log");
  if (!ready) return std::unexpected(std::string("the notification service is not available"));
  NotifyNotification* n = notify_notification_new(notification.title.c_str(), notification.body.c_str(),
                                                  notification.icon ? notification.icon->c_str() : nullptr);
  if (notification.sound) notify_notification_set_hint_string(n, "sound-name", notification.sound->c_str());
  GError* error = nullptr;
  const bool shown = notify_notification_show(n, &error);
  g_object_unref(n);
  if (shown) return {};
  // The message is copied because g_error_free releases it.
  std::string text = error ? error->message : "unknown error";
  if (error) g_error_free(error);
  return std::unexpected(fmt::format("could not show the notification: {}", text));
}

// GTK 3 matches filter patterns case-sensitively on Linux: "mp3" becomes "[mM][pP]3", so "Talk.MP3" is listed too.
std::string any_case(const std::string& extension) {
  std::string glob;
  for (const char c : extension) {
    const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Digits and signs have no second case and stand alone: "tar.gz" gives
    // "[tT][aA][rR].[gG][zZ]".
    if (lower == upper) {
      glob += c;
    } else {
      glob += {'[', lower, upper, ']'};
    }
  }
  return glob;
}

// Connects a C++ callable to the dialog's "response" signal. GTK takes only a plain function and a
// pointer, so the callable is moved to the heap, and the destroy notify deletes it together with
// the connection. It must be copyable, as std::function requires.
template <class F>
void connect_response(GtkWidget* dialog, F&& on_response) {
  using Fn = std::function<void(GtkDialog*, int)>;
  g_signal_connect_data(
      dialog, "response",
      G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) { (*static_cast<Fn*>(data))(d, response); }),
      new Fn(std::forward<F>(on_response)), [](gpointer data, GClosure*) { delete static_cast<Fn*>(data); },
      GConnectFlags{});
}

}  // namespace

// Returns without waiting for the user; the answer arrives through done, on the thread that runs
// GTK's signals. The options are captured by copy because the caller's may be gone by then.
void GtkShell::file_dialog(const FileDialogOptions& options, std::function<void(FileDialogResult)> done) {
  on_main([this, options, done = std::move(done)] {
    const auto action = options.kind == FileDialogOptions::Kind::save_file     ? GTK_FILE_CHOOSER_ACTION_SAVE
                        : options.kind == FileDialogOptions::Kind::open_folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                                               : GTK_FILE_CHOOSER_ACTION_OPEN;
    const char* accept = action == GTK_FILE_CHOOSER_ACTION_SAVE            ? "_Save"
                         : action == GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER ? "_Select"
                                                                           : "_Open";
    // Without a main window the dialog opens with no parent.
    auto* main = window("main");
    GtkWidget* dialog =
        gtk_file_chooser_dialog_new(options.title.c_str(), main ? GTK_WINDOW(main->window) : nullptr, action, "_Cancel",
                                    GTK_RESPONSE_CANCEL, accept, GTK_RESPONSE_ACCEPT, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    // GTK does not allow multiple selection when saving, so the option is dropped there.
    gtk_file_chooser_set_select_multiple(chooser, options.multiple && action != GTK_FILE_CHOOSER_ACTION_SAVE);
    // GTK itself asks before an existing file is chosen, so done receives the path only after the
    // user has agreed.
    if (action == GTK_FILE_CHOOSER_ACTION_SAVE) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    for (const auto& filter : options.filters) {
      GtkFileFilter* f = gtk_file_filter_new();
      gtk_file_filter_set_name(f, filter.name.c_str());
      for (const auto& ext : filter.extensions) gtk_file_filter_add_pattern(f, ("*." + any_case(ext)).c_str());
      // The chooser takes over the new filter's floating reference, so there is nothing to release
      // here.
      gtk_file_chooser_add_filter(chooser, f);
    }
    if (options.default_path) {
      const std::filesystem::path path(*options.default_path);
      std::error_code ec;
      // An existing folder is opened as it is. Otherwise /home/me/talk.mp3 opens /home/me and,
      // when saving, suggests "talk.mp3"; a bare "talk.mp3" sets only the name.
      if (std::filesystem::is_directory(path, ec)) {
        gtk_file_chooser_set_current_folder(chooser, path.c_str());
      } else {
        if (path.has_parent_path()) gtk_file_chooser_set_current_folder(chooser, path.parent_path().c_str());
        if (action == GTK_FILE_CHOOSER_ACTION_SAVE) gtk_file_chooser_set_current_name(chooser, path.filename().c_str());
      }
    }
    connect_response(dialog, [done](GtkDialog* d, int response) {
      // Stays as constructed unless the user accepts, so cancelling and closing the dialog look
      // the same to done.
      FileDialogResult result;
      if (response == GTK_RESPONSE_ACCEPT) {
        std::vector<std::string> paths;
        // The list and its strings belong to the caller: each string is copied and freed, then the
        // list itself. This must happen before the dialog is destroyed.
        GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
        for (GSList* it = files; it; it = it->next) {
          paths.emplace_back(static_cast<char*>(it->data));
          g_free(it->data);
        }
        g_slist_free(files);
        result = std::move(paths);
      }
      // The dialog goes first, so done may open another one without this one still on screen.
      gtk_widget_destroy(GTK_WIDGET(d));
      done(std::move(result));
    });
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_widget_show(dialog);
  });
}

void GtkShell::message_dialog(const MessageDialogOptions& options, std::function<void(int button)> done) {
  on_main([this, options, done = std::move(done)] {
    const auto type = options.kind == MessageDialogOptions::Kind::error     ? GTK_MESSAGE_ERROR
                      : options.kind == MessageDialogOptions::Kind::warning ? GTK_MESSAGE_WARNING
                                                                            : GTK_MESSAGE_INFO;
    auto* main = window("main");
    // The message goes through "%s", so a percent sign in it is shown and not read as a format.
    GtkWidget* dialog = gtk_message_dialog_new(main ? GTK_WINDOW(main->window) : nullptr, GTK_DIALOG_MODAL, type,
                                               GTK_BUTTONS_NONE, "%s", options.message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), options.title.c_str());
    // The button's index is its response id. GTK's own responses are negative, so the two cannot
    // be confused.
    for (std::size_t i = 0; i < options.buttons.size(); ++i)
      gtk_dialog_add_button(GTK_DIALOG(dialog), options.buttons[i].c_str(), static_cast<int>(i));
    connect_response(dialog, [done](GtkDialog* d, int response) {
      gtk_widget_destroy(GTK_WIDGET(d));
      done(response >= 0 ? response : -1);  // closed without a button: -1
    });
    gtk_widget_show(dialog);
  });
}

// The result depends on the thread. Elsewhere the caller waits and gets the real outcome; on the
// main thread success means only that the work was queued, and a later failure goes to the log.
std::expected<void, std::string> GtkShell::show_notification(const Notification& notification) {
  // The notification service is a D-Bus round trip that can stall; the main thread never waits for it.
  if (!on_main_thread()) return send_notification(notification);
  background_.push([notification] {
    if (auto shown = send_notification(notification); !shown) core::log::warn(kLogTarget, "{}", shown.error());
  });
  return {};
}

// The text is copied into the task. The -1 makes GTK measure it up to the first null character,
// and the returned success does not wait for the clipboard.
std::expected<void, std::string> GtkShell::set_clipboard_text(const std::string& text) {
  on_main([text] { gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text.c_str(), -1); });
  return {};
}

void GtkShell::clipboard_text(std::function<void(std::optional<std::string>)> done) {
  using Done = std::function<void(std::optional<std::string>)>;
  on_main([done = std::move(done)] {
    // Asynchronous: the owner of the selection may be slow or gone.
    gtk_clipboard_request_text(
        gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
        [](GtkClipboard*, const gchar* text, gpointer data) {
          // Takes back the copy made below, so it is freed once the callback has run. A clipboard
          // without text arrives as null and becomes nullopt.
          std::unique_ptr<Done> callback(static_cast<Done*>(data));
          (*callback)(text ? std::optional<std::string>(text) : std::nullopt);
        },
        new Done(done));
  });
}

std::expected<void, std::string> GtkShell::set_autostart(bool enabled) {
  if (!enabled) return autostart::disable();
  std::error_code ec;
  // The link names the file of the running process. The entry keeps that path, so after the
  // program is moved, autostart has to be enabled again.
  const auto executable = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(fmt::format("cannot find the running executable: {}", ec.message()));
  return autostart::enable(executable);
}

bool GtkShell::autostart_enabled() const { return autostart::is_enabled(); }

void GtkShell::relaunch() {
  // Set before the exit is requested, so the flag already holds while request_exit runs.
  relaunch_ = true;
  request_exit(0);
}

}  // namespace platform::shell::gtk
