#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "audio/recording_switches.h"
#include "core/clock.h"
#include "core/json.h"

namespace app {
class AppHandle;
}
namespace platform::audio_io {
struct StreamClient;
struct StreamClients;
}  // namespace platform::audio_io

// Which known meeting applications and browsers use audio: the latest list for auto-stop, and the offer
// to record a call that uses the microphone while nothing is being recorded.
namespace audio::watchers::meeting_apps {

inline constexpr const char* kLogTarget = "app_lib::audio::meeting_apps";
inline constexpr std::uint64_t kSnapshotMaxAgeMs = 6000;

// One process (here: one sound-server stream) that uses audio.
struct ProcessAudio {
  std::string bundle_id;
  std::int32_t pid = 0;
  bool running_input = false;
  bool running_output = false;
};

// A row of the classification tables; the texts are constants that outlive every copy.
struct AppClass {
  std::string_view app_key;
  std::string_view app_name;
  bool browser = false;
};

struct AppAudio {
  std::string_view app_key;
  std::string_view app_name;
  bool browser = false;
  bool running_input = false;
  bool running_output = false;
  bool operator==(const AppAudio&) const = default;
};

struct CallDetectedPayload {
  std::string_view app_key;
  std::string_view app_name;
  bool browser = false;
  bool operator==(const CallDetectedPayload&) const = default;
};
core::Json to_json(const CallDetectedPayload& payload);

std::optional<AppClass> classify(std::string_view bundle_id);
std::vector<AppAudio> summarize(const std::vector<ProcessAudio>& processes, std::int32_t own_pid);
// Reads and classifies the audio processes; absent when they cannot be read.
std::optional<std::vector<AppAudio>> snapshot();

// The latest stored snapshot when it is at most 6,000 ms old at `now_ms`.
std::optional<std::vector<AppAudio>> latest_snapshot(std::uint64_t now_ms);
// The same by the wall clock; read by auto-stop once a second.
std::optional<std::vector<AppAudio>> latest_snapshot();
void store_latest(std::uint64_t at_ms, std::vector<AppAudio> apps);
void clear_latest();  // tests

// Wall-clock milliseconds since the Unix epoch; 0 before the epoch.
std::uint64_t unix_ms(const core::Clock& clock);

class CallOfferTracker {
 public:
  std::optional<CallDetectedPayload> observe(std::uint64_t now_ms, const std::vector<AppAudio>& apps, bool recording,
                                             bool dictating, bool offers_enabled);

 private:
  std::map<std::string_view, std::uint64_t> first_seen_;
  std::map<std::string_view, std::uint64_t> gone_since_;
  std::set<std::string_view> offered_;
};

// The Linux reading of the audio processes: one entry per stream of the sound server, its identifier
// the application id, binary or name that names a known application (else the first of them given).
namespace platform {
std::string identifier_of(const ::platform::audio_io::StreamClient& client);
std::vector<ProcessAudio> processes_of(const ::platform::audio_io::StreamClients& clients);
std::optional<std::vector<ProcessAudio>> list_processes();
}  // namespace platform

// One tick of the monitor: read, store as the latest, offer a call when one waits. The reader runs on the
// calling thread (the monitor calls tick on the blocking pool). Until the first reading succeeds (a sound
// server that starts after the application) detection is unavailable and each tick only asks again; the
// first answer loads the offer preference and starts detection.
class Monitor {
 public:
  using Reader = std::function<std::optional<std::vector<AppAudio>>()>;
  Monitor(app::AppHandle& app, const core::Clock& clock, Reader reader = snapshot);
  void tick();
  bool detecting() const { return detecting_; }

 private:
  app::AppHandle& app_;
  const core::Clock& clock_;
  Reader reader_;
  CallOfferTracker tracker_;
  bool detecting_ = false;
  bool told_unavailable_ = false;
};

// Whether a dictation runs (no call is offered meanwhile); the assembly points it at dictation's state. Until
// it is set, none runs.
void set_dictation_active(std::function<bool()> is_dictating);

// Starts the monitor for the life of the process: returns at once; the 2-second ticks run on the runtime's
// blocking pool. A second call does nothing.
void start_monitor(app::AppHandle& app);

}  // namespace audio::watchers::meeting_apps
