// Child web views of a window: remote pages (the workspace modules) laid over the window's page, in a
// web context of their own, so they share neither storage nor the application's scheme nor the bridge.
#include "core/log.h"
#include "core/paths.h"
#include "platform/shell/gtk/gtk_shell_impl.h"

#include <fmt/format.h>

#include <cmath>

namespace platform::shell::gtk {
namespace {

void place(GtkWidget* view, const Bounds& bounds) {
  // The page's CSS pixels are GTK's logical pixels at the default zoom.
  gtk_widget_set_margin_start(view, static_cast<int>(std::lround(std::max(0.0, bounds.x))));
  gtk_widget_set_margin_top(view, static_cast<int>(std::lround(std::max(0.0, bounds.y))));
  gtk_widget_set_size_request(view, static_cast<int>(std::lround(std::max(1.0, bounds.width))),
                              static_cast<int>(std::lround(std::max(1.0, bounds.height))));
}

bool is_web_address(const std::string& url) {
  return url.starts_with("https://") || url.starts_with("http://") || url.starts_with("about:");
}

void on_child_destroy(GtkWidget*, gpointer data) {
  auto* child = static_cast<ChildRec*>(data);
  child->shell->on_child_destroyed(*child);
}

void on_title(GObject*, GParamSpec*, gpointer data) {
  auto* child = static_cast<ChildRec*>(data);
  const char* title = webkit_web_view_get_title(child->view);
  if (child->on_title) child->on_title(title ? title : "");
}

}  // namespace

WebKitWebContext* GtkShell::module_context() {
  if (!module_context_) {
    const auto data = core::paths::app_data_dir() / "webkit-modules";
    std::error_code ec;
    std::filesystem::create_directories(data, ec);
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", (data / "cache").c_str(), nullptr);
    module_context_ = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
  }
  return module_context_;
}

std::expected<void, std::string> GtkShell::create_webview(const std::string& parent, const std::string& label,
                                                          const std::string& url, const Bounds& bounds) {
  if (!is_web_address(url)) return std::unexpected(fmt::format("a child web view loads web addresses only: {}", url));
  {
    std::lock_guard lock(mutex_);
    if (!states_.contains(parent)) return std::unexpected(fmt::format("window not found: {}", parent));
    if (webview_labels_.contains(label) || states_.contains(label))
      return std::unexpected(fmt::format("a webview with label `{}` already exists", label));
    webview_labels_.insert(label);
  }
  on_main([this, parent, label, url, bounds] {
    auto* owner = window(parent);
    if (!owner) {
      std::lock_guard lock(mutex_);
      webview_labels_.erase(label);
      return;
    }
    auto rec = std::make_unique<ChildRec>();
    rec->shell = this;
    rec->label = label;
    rec->parent = parent;
    rec->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", module_context(), nullptr));
    GtkWidget* widget = GTK_WIDGET(rec->view);
    gtk_widget_set_halign(widget, GTK_ALIGN_START);
    gtk_widget_set_valign(widget, GTK_ALIGN_START);
    place(widget, bounds);
    g_signal_connect(widget, "destroy", G_CALLBACK(on_child_destroy), rec.get());
    g_signal_connect(rec->view, "notify::title", G_CALLBACK(on_title), rec.get());
    gtk_overlay_add_overlay(GTK_OVERLAY(owner->overlay), widget);
    webkit_web_view_load_uri(rec->view, url.c_str());
    gtk_widget_show(widget);
    children_[label] = std::move(rec);
  });
  return {};
}

void GtkShell::on_child_destroyed(ChildRec& child) {
  const std::string label = child.label;
  {
    std::lock_guard lock(mutex_);
    webview_labels_.erase(label);
  }
  children_.erase(label);
}

bool GtkShell::has_webview(const std::string& label) const {
  std::lock_guard lock(mutex_);
  return webview_labels_.contains(label);
}

void GtkShell::set_webview_bounds(const std::string& label, const Bounds& bounds) {
  on_main([this, label, bounds] {
    if (auto* c = child(label)) place(GTK_WIDGET(c->view), bounds);
  });
}

void GtkShell::show_webview(const std::string& label) {
  on_main([this, label] {
    if (auto* c = child(label)) gtk_widget_show(GTK_WIDGET(c->view));
  });
}

void GtkShell::hide_webview(const std::string& label) {
  on_main([this, label] {
    if (auto* c = child(label)) gtk_widget_hide(GTK_WIDGET(c->view));
  });
}

void GtkShell::focus_webview(const std::string& label) {
  on_main([this, label] {
    if (auto* c = child(label)) gtk_widget_grab_focus(GTK_WIDGET(c->view));
  });
}

void GtkShell::load_webview_url(const std::string& label, const std::string& url) {
  if (!is_web_address(url)) {
    core::log::warn(kTarget, "Refused to load {} in child web view \"{}\"", url, label);
    return;
  }
  on_main([this, label, url] {
    if (auto* c = child(label)) webkit_web_view_load_uri(c->view, url.c_str());
  });
}

std::expected<void, std::string> GtkShell::eval_webview(const std::string& label, const std::string& script) {
  if (!has_webview(label)) return std::unexpected(fmt::format("webview not found: {}", label));
  on_main([this, label, script] {
    if (auto* c = child(label)) evaluate(c->view, script);
  });
  return {};
}

void GtkShell::set_webview_title_handler(const std::string& label,
                                         std::function<void(const std::string& title)> handler) {
  on_main([this, label, handler = std::move(handler)] {
    if (auto* c = child(label)) c->on_title = handler;
  });
}

void GtkShell::clear_webview_data(const std::string& label) {
  on_main([this, label] {
    if (!child(label)) return;
    // The module views share one session: clearing is for all of them, as a sign-out needs.
    WebKitWebsiteDataManager* manager = webkit_web_context_get_website_data_manager(module_context());
    webkit_website_data_manager_clear(manager, WEBKIT_WEBSITE_DATA_ALL, 0, nullptr, nullptr, nullptr);
  });
}

}  // namespace platform::shell::gtk
