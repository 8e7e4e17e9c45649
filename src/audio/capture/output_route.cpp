/*
 * Gathers the default output device's bus, form factor and active port into one route, judges from
 * it whether the sound goes into headphones, and watches it for changes. The host's callback only
 * raises a flag and wakes the follower's thread, which does the reading, comparing and reporting.
 */
#include "audio/capture/output_route.h"

#include <fmt/format.h>

#include <string_view>

namespace audio::capture {
namespace {

bool one_of(std::string_view value, std::initializer_list<std::string_view> choices) {
  for (std::string_view choice : choices)
    if (value == choice) return true;
  return false;
}

std::string property(const platform::audio_io::DeviceInfo& device, const char* key) {
  auto found = device.properties.find(key);
  return found == device.properties.end() ? std::string() : found->second;
}

}  // namespace

bool is_headphones(const std::optional<OutputRoute>& route) {
  if (!route) return false;
  if (route->bus == "bluetooth") return true;
  if (one_of(route->form_factor, {"headphone", "headset", "handset"})) return true;
  // `available` may be unknown, and an empty optional is not equal to false, so such a port still
  // goes on to the type check; only a port reported empty is ruled out here.
  if (!route->port || route->port->available == false) return false;
  return one_of(route->port->type, {"headphones", "headset", "earpiece", "handset", "bluetooth"});
}

std::string describe(const std::optional<OutputRoute>& route) {
  if (!route) return "unknown output";
  auto or_unknown = [](const std::string& text) { return text.empty() ? std::string("unknown") : text; };
  std::string port = "no port";
  if (route->port) {
    port = fmt::format("port {} ({}", or_unknown(route->port->name), or_unknown(route->port->type));
    if (route->port->available) port += *route->port->available ? ", plugged in" : ", empty";
    port += ")";
  }
  return fmt::format("bus {}, form factor {}, {}", or_unknown(route->bus), or_unknown(route->form_factor), port);
}

std::optional<OutputRoute> read_output_route(platform::audio_io::Host& host) {
  auto device = host.default_output_device();
  if (!device || !*device) return std::nullopt;
  OutputRoute route;
  route.bus = property(**device, "device.bus");
  route.form_factor = property(**device, "device.form_factor");
  route.port = (*device)->active_port;
  return route;
}

RouteFollower::RouteFollower(platform::audio_io::Host& host, Reader read, std::optional<OutputRoute> seen,
                             Changed changed)
    : read_(std::move(read)), changed_(std::move(changed)), seen_(std::move(seen)) {
  // Subscribing comes before the thread starts: a change reported in between leaves `pending` set,
  // and the thread's first wait then returns at once.
  subscription_ = host.on_change([wake = wake_] {
    {
      std::lock_guard lock(wake->mutex);
      wake->pending = true;
    }
    wake->changed.notify_one();
  });
  thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
}

void RouteFollower::run(std::stop_token stop) {
  for (;;) {
    {
      std::unique_lock lock(wake_->mutex);
      if (!wake_->changed.wait(lock, stop, [this] { return wake_->pending; })) return;
      // Cleared before the read, so a change that arrives during it starts another round; several
      // changes before the thread wakes merge into one read.
      wake_->pending = false;
    }
    auto route = read_();
    // An unreadable moment (the server busy or restarting) says nothing about the route.
    if (!route || route == seen_) continue;
    seen_ = std::move(route);
    changed_(seen_);
  }
}

}  // namespace audio::capture
