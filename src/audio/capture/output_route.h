#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/audio_io/audio_io.h"

// Where the computer's sound goes: to loudspeakers, whose sound the microphone hears again, or into
// headphones or a headset, where it never reaches the microphone.
namespace audio::capture {

// What the sound server tells of the default output device; an unknown fact is empty.
struct OutputRoute {
  std::string bus;          // "bluetooth", "usb", "pci", ... (device.bus)
  std::string form_factor;  // "headphone", "headset", "speaker", "internal", ... (device.form_factor)
  std::optional<platform::audio_io::OutputPort> port;
  bool operator==(const OutputRoute&) const = default;
};

// Headphones or a headset: a Bluetooth output (a headset or earbuds, as for any wireless output), a device
// that says it is worn (form factor headphone, headset or handset), or an active port of the headphone kind
// (headphones, headset, earpiece, handset) that is not reported empty. A USB device that says neither, like
// any other output, counts as loudspeakers.
bool is_headphones(const std::optional<OutputRoute>& route);
std::string describe(const std::optional<OutputRoute>& route);

// The default output's route on `host`; none when the host cannot say or has no default output.
std::optional<OutputRoute> read_output_route(platform::audio_io::Host& host);

// Follows the default output's route while a recording runs: each change the host reports is read again
// on the follower's own thread (the host's thread may not ask the host) and handed to `changed` when it
// differs from the route seen before. Nothing is called after the follower is destroyed.
class RouteFollower {
 public:
  using Reader = std::function<std::optional<OutputRoute>()>;
  using Changed = std::function<void(const std::optional<OutputRoute>&)>;

  // `seen` is the route the recording started with.
  RouteFollower(platform::audio_io::Host& host, Reader read, std::optional<OutputRoute> seen, Changed changed);
  RouteFollower(const RouteFollower&) = delete;
  RouteFollower& operator=(const RouteFollower&) = delete;

 private:
  struct Wake {
    std::mutex mutex;
    std::condition_variable_any changed;
    bool pending = false;
  };
  void run(std::stop_token stop);

  Reader read_;
  Changed changed_;
  std::optional<OutputRoute> seen_;
  // Shared with the host's callback, which may still be running while the follower goes away.
  std::shared_ptr<Wake> wake_ = std::make_shared<Wake>();
  platform::audio_io::Subscription subscription_;
  std::jthread thread_;  // last: stops and joins before the members it uses go away
};

}  // namespace audio::capture
