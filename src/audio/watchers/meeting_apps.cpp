/*
 * Finds out which known meeting applications and browsers are using audio, and offers to record
 * when one holds the microphone for a while. Every two seconds a timer starts Monitor::tick on a
 * blocking worker; by way of snapshot, the sound server's streams become processes, are classified
 * by identifier and merged into one entry per application. The tick stores that list for
 * latest_snapshot, which the auto-stop watcher reads, and passes it to CallOfferTracker, whose
 * offer is emitted as an event. The stored list and the dictation callback are shared between
 * threads, each under its own mutex.
 */
#include "audio/watchers/meeting_apps.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <utility>

#include "app/app_handle.h"
#include "audio/recording/recording_flag.h"
#include "audio/storage/recording_preferences.h"
#include "core/log.h"
#include "core/runtime.h"
#include "core/text.h"
#include "platform/audio_io/stream_clients.h"

namespace audio::watchers::meeting_apps {

namespace {

// The two tables treat match differently: classify lower-cases prefixes while comparing, but takes
// executable names as written, so a capital letter in a kExecutables row would keep it from
// matching.
struct Row {
  std::string_view match;
  AppClass app;
};

// The first text is the key by which summarize, CallOfferTracker and the auto-stop watcher
// recognise an application, so table rows for the same application must share one constant.
constexpr AppClass kZoom{"zoom", "Zoom", false};
constexpr AppClass kTeams{"teams", "Microsoft Teams", false};
constexpr AppClass kWebex{"webex", "Webex", false};
constexpr AppClass kFaceTime{"facetime", "FaceTime", false};
constexpr AppClass kSlack{"slack", "Slack", false};
constexpr AppClass kDiscord{"discord", "Discord", false};
constexpr AppClass kSkype{"skype", "Skype", false};
constexpr AppClass kGoTo{"goto", "GoTo Meeting", false};
constexpr AppClass kWhatsApp{"whatsapp", "WhatsApp", false};
constexpr AppClass kSignal{"signal", "Signal", false};
constexpr AppClass kChrome{"chrome", "Google Chrome", true};
constexpr AppClass kEdge{"edge", "Microsoft Edge", true};
// Reached through an executable name alone; no bundle prefix leads here.
constexpr AppClass kWebView2{"webview2", "Microsoft Edge WebView2", true};
constexpr AppClass kFirefox{"firefox", "Firefox", true};
constexpr AppClass kBrave{"brave", "Brave", true};
constexpr AppClass kArc{"arc", "Arc", true};
constexpr AppClass kVivaldi{"vivaldi", "Vivaldi", true};
constexpr AppClass kOpera{"opera", "Opera", true};
constexpr AppClass kSafari{"safari", "Safari", true};
constexpr AppClass kHelium{"helium", "Helium", true};

// Bundle identifier prefixes, first match wins.
constexpr std::array kPrefixes{
    Row{"us.zoom.", kZoom},
    Row{"com.microsoft.teams", kTeams},
    Row{"com.cisco.webex", kWebex},
    Row{"com.webex.", kWebex},
    Row{"Cisco-Systems.Spark", kWebex},
    Row{"com.apple.FaceTime", kFaceTime},
    Row{"com.apple.avconferenced", kFaceTime},
    Row{"com.tinyspeck.slackmacgap", kSlack},
    Row{"com.hnc.Discord", kDiscord},
    Row{"com.skype.", kSkype},
    Row{"com.logmein.", kGoTo},
    Row{"net.whatsapp.WhatsApp", kWhatsApp},
    Row{"org.whispersystems.signal-desktop", kSignal},
    Row{"com.google.Chrome", kChrome},
    Row{"com.microsoft.edgemac", kEdge},
    Row{"org.mozilla.firefox", kFirefox},
    Row{"com.brave.Browser", kBrave},
    Row{"company.thebrowser.Browser", kArc},
    Row{"com.vivaldi.Vivaldi", kVivaldi},
    Row{"com.operasoftware.Opera", kOpera},
    Row{"com.apple.Safari", kSafari},
    Row{"net.imput.helium", kHelium},
    Row{"com.apple.WebKit.GPU", kSafari},
};

// Executable names, matched whole.
constexpr std::array kExecutables{
    Row{"zoom.exe", kZoom},       Row{"ms-teams.exe", kTeams},
    Row{"teams.exe", kTeams},     Row{"msteams.exe", kTeams},
    Row{"webex.exe", kWebex},     Row{"ciscocollabhost.exe", kWebex},
    Row{"atmgr.exe", kWebex},     Row{"slack.exe", kSlack},
    Row{"discord.exe", kDiscord}, Row{"skype.exe", kSkype},
    Row{"g2mcomm.exe", kGoTo},    Row{"whatsapp.exe", kWhatsApp},
    Row{"signal.exe", kSignal},   Row{"chrome.exe", kChrome},
    Row{"msedge.exe", kEdge},     Row{"msedgewebview2.exe", kWebView2},
    Row{"firefox.exe", kFirefox}, Row{"brave.exe", kBrave},
    Row{"arc.exe", kArc},         Row{"vivaldi.exe", kVivaldi},
    Row{"opera.exe", kOpera},
};

// How the known applications name themselves to the sound server on Linux (binary or application
// name, lower case), mapped to an identifier of the prefix table.
constexpr std::pair<std::string_view, std::string_view> kLinuxNames[] = {
    {"zoom", "us.zoom.xos"},
    {"zoom.real", "us.zoom.xos"},
    {"zoom voiceengine", "us.zoom.xos"},
    {"teams", "com.microsoft.teams"},
    {"teams-for-linux", "com.microsoft.teams"},
    {"microsoft teams", "com.microsoft.teams"},
    {"webex", "com.webex.meetingmanager"},
    {"cisco webex", "com.webex.meetingmanager"},
    {"slack", "com.tinyspeck.slackmacgap"},
    {"discord", "com.hnc.Discord"},
    {"skype", "com.skype.skype"},
    {"skypeforlinux", "com.skype.skype"},
    {"goto", "com.logmein.goto"},
    {"goto meeting", "com.logmein.goto"},
    {"whatsapp", "net.whatsapp.WhatsApp"},
    {"signal", "org.whispersystems.signal-desktop"},
    {"signal-desktop", "org.whispersystems.signal-desktop"},
    {"chrome", "com.google.Chrome"},
    {"google-chrome", "com.google.Chrome"},
    {"google-chrome-stable", "com.google.Chrome"},
    {"google chrome", "com.google.Chrome"},
    {"msedge", "com.microsoft.edgemac"},
    {"microsoft-edge", "com.microsoft.edgemac"},
    {"microsoft-edge-stable", "com.microsoft.edgemac"},
    {"microsoft edge", "com.microsoft.edgemac"},
    {"firefox", "org.mozilla.firefox"},
    {"firefox-esr", "org.mozilla.firefox"},
    {"firefox-bin", "org.mozilla.firefox"},
    {"brave", "com.brave.Browser"},
    {"brave-browser", "com.brave.Browser"},
    {"brave browser", "com.brave.Browser"},
    {"vivaldi", "com.vivaldi.Vivaldi"},
    {"vivaldi-bin", "com.vivaldi.Vivaldi"},
    {"vivaldi-stable", "com.vivaldi.Vivaldi"},
    {"opera", "com.operasoftware.Opera"},
    {"helium", "net.imput.helium"},
    {"arc", "company.thebrowser.Browser"},
    {"webex meetings", "com.webex.meetingmanager"},
};

// The length test comes first because size() - 4 would wrap on shorter text and make substr throw.
bool ends_with_exe(std::string_view lower) { return lower.size() >= 4 && lower.substr(lower.size() - 4) == ".exe"; }

// The time of the reading in Unix milliseconds and its applications; no value until the first
// store or after a clear.
struct Latest {
  std::mutex mutex;
  std::optional<std::pair<std::uint64_t, std::vector<AppAudio>>> value;
};
Latest& latest() {
  static Latest instance;
  return instance;
}

}  // namespace

core::Json to_json(const CallDetectedPayload& payload) {
  core::Json out = core::Json::object();
  out["app_key"] = std::string(payload.app_key);
  out["app_name"] = std::string(payload.app_name);
  out["browser"] = payload.browser;
  return out;
}

// Ignores ASCII case. Text ending in .exe is cut to what follows the last slash or backslash and
// must equal a table name, so "C:\Apps\Chrome.EXE" becomes "chrome.exe" and matches; an unknown
// executable is not tried against the prefixes.
std::optional<AppClass> classify(std::string_view bundle_id) {
  const std::string lower = core::text::ascii_lower(bundle_id);
  if (ends_with_exe(lower)) {
    const auto slash = lower.find_last_of("\\/");
    const std::string_view name =
        slash == std::string::npos ? std::string_view(lower) : std::string_view(lower).substr(slash + 1);
    for (const auto& row : kExecutables)
      if (row.match == name) return row.app;
    return std::nullopt;
  }
  for (const auto& row : kPrefixes)
    if (lower.starts_with(core::text::ascii_lower(row.match))) return row.app;
  return std::nullopt;
}

// Merges the processes of one application by or-ing their flags: one that records and another that
// plays give a single entry with both set. Entries keep the order of first appearance. An empty
// result means that no known application was found, which callers must keep apart from a failed
// reading.
std::vector<AppAudio> summarize(const std::vector<ProcessAudio>& processes, std::int32_t own_pid) {
  std::vector<AppAudio> apps;
  for (const auto& process : processes) {
    if (process.pid == own_pid) continue;
    const std::string lower = core::text::ascii_lower(process.bundle_id);
    // Matching by name as well as by pid also drops other processes whose identifier contains this
    // text.
    if (lower.find("com.parvolen.app") != std::string::npos || lower.find("parvolen") != std::string::npos) continue;
    auto known = classify(process.bundle_id);
    if (!known) continue;
    auto same = std::find_if(apps.begin(), apps.end(), [&](const AppAudio& a) { return a.app_key == known->app_key; });
    if (same != apps.end()) {
      same->running_input = same->running_input || process.running_input;
      same->running_output = same->running_output || process.running_output;
    } else {
      apps.push_back(
          AppAudio{known->app_key, known->app_name, known->browser, process.running_input, process.running_output});
    }
  }
  return apps;
}

namespace platform {

// Tries the id, then the binary, then the application name, each first as an identifier and then
// as a Linux name. With no id and the binary "zoom.real", the answer is "us.zoom.xos", which
// classify knows.
std::string identifier_of(const ::platform::audio_io::StreamClient& client) {
  for (const std::string* candidate : {&client.application_id, &client.binary, &client.application_name}) {
    if (candidate->empty()) continue;
    if (classify(*candidate)) return *candidate;
    const std::string lower = core::text::ascii_lower(*candidate);
    for (const auto& [name, identifier] : kLinuxNames)
      if (name == lower) return std::string(identifier);
  }
  // Nothing was recognised, so the first non-empty text is handed on; classify has already turned
  // it down, and summarize will drop it.
  for (const std::string* candidate : {&client.application_id, &client.binary, &client.application_name})
    if (!candidate->empty()) return *candidate;
  return {};
}

// A process that both records and plays appears here twice, with one flag set in each entry;
// summarize joins them.
std::vector<ProcessAudio> processes_of(const ::platform::audio_io::StreamClients& clients) {
  std::vector<ProcessAudio> out;
  // A corked stream is not using its device; reading a monitor is not using a microphone.
  for (const auto& stream : clients.capturing)
    if (!stream.corked && !stream.from_monitor) out.push_back({identifier_of(stream), stream.pid, true, false});
  for (const auto& stream : clients.playing)
    if (!stream.corked) out.push_back({identifier_of(stream), stream.pid, false, true});
  return out;
}

// No value means that there is no source or that listing failed; an empty list means that no
// stream was in use.
std::optional<std::vector<ProcessAudio>> list_processes() {
  auto source = ::platform::audio_io::default_stream_clients();
  if (!source) return std::nullopt;
  auto clients = (*source)->list();
  if (!clients) return std::nullopt;
  return processes_of(*clients);
}

}  // namespace platform

std::optional<std::vector<AppAudio>> snapshot() {
  auto processes = platform::list_processes();
  if (!processes) return std::nullopt;
  return summarize(*processes, static_cast<std::int32_t>(::getpid()));
}

// A time before the epoch becomes 0, since the cast would turn a negative count into a huge one.
std::uint64_t unix_ms(const core::Clock& clock) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock.system_now().time_since_epoch()).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// Hands out a copy, so the caller works without the lock. A reading stamped later than now_ms, as
// after a clock change, has age 0 and still counts as fresh.
std::optional<std::vector<AppAudio>> latest_snapshot(std::uint64_t now_ms) {
  auto& l = latest();
  std::lock_guard lock(l.mutex);
  if (!l.value) return std::nullopt;
  const std::uint64_t taken = l.value->first;
  const std::uint64_t age = now_ms > taken ? now_ms - taken : 0;
  if (age > kSnapshotMaxAgeMs) return std::nullopt;
  return l.value->second;
}

// Ages are comparable because begin_monitor gives the monitor this same system clock for its time
// stamps.
std::optional<std::vector<AppAudio>> latest_snapshot() { return latest_snapshot(unix_ms(core::system_clock())); }

void store_latest(std::uint64_t at_ms, std::vector<AppAudio> apps) {
  auto& l = latest();
  std::lock_guard lock(l.mutex);
  l.value.emplace(at_ms, std::move(apps));
}

void clear_latest() {
  auto& l = latest();
  std::lock_guard lock(l.mutex);
  l.value.reset();
}

// Offers an application once per call, where a call survives microphone breaks shorter than a
// minute. first_seen_ holds when the call began, gone_since_ when the microphone was found
// released, and offered_ what needs no further offer. The bookkeeping runs before the early
// returns, so it stays current while recording, dictating or with offers off.
std::optional<CallDetectedPayload> CallOfferTracker::observe(std::uint64_t now_ms, const std::vector<AppAudio>& apps,
                                                             bool recording, bool dictating, bool offers_enabled) {
  std::vector<const AppAudio*> active;
  for (const auto& app : apps)
    if (app.running_input) active.push_back(&app);
  auto is_active = [&](std::string_view key) {
    return std::any_of(active.begin(), active.end(), [&](const AppAudio* a) { return a->app_key == key; });
  };

  for (const AppAudio* app : active) {
    first_seen_.try_emplace(app->app_key, now_ms);
    gone_since_.erase(app->app_key);
  }
  for (auto it = first_seen_.begin(); it != first_seen_.end();) {
    const std::string_view key = it->first;
    if (is_active(key)) {
      ++it;
      continue;
    }
    // try_emplace keeps the first time of absence. Found released at 10'000, an application is
    // forgotten at 70'000 and can be offered anew; back in use at 65'000, it keeps its first_seen_
    // time and its offered mark.
    const std::uint64_t since = gone_since_.try_emplace(key, now_ms).first->second;
    if (now_ms > since && now_ms - since >= 60'000) {
      gone_since_.erase(key);
      offered_.erase(key);
      it = first_seen_.erase(it);
    } else {
      ++it;
    }
  }

  // Marking the calls seen during a recording keeps them from being offered as soon as it ends.
  if (recording) {
    for (const AppAudio* app : active) offered_.insert(app->app_key);
    return std::nullopt;
  }
  // Nothing is marked here, so a call held back by dictation can still be offered afterwards.
  if (!offers_enabled || dictating) return std::nullopt;
  for (const AppAudio* app : active) {
    if (offered_.contains(app->app_key)) continue;
    const std::uint64_t first = first_seen_.at(app->app_key);
    // Time runs from the first sighting, breaks included. With readings at 0, 2'000 and 4'000 ms
    // the third one makes the offer; a second waiting application gets its turn at a later tick.
    if (now_ms > first && now_ms - first > 3'999) {
      offered_.insert(app->app_key);
      return CallDetectedPayload{app->app_key, app->app_name, app->browser};
    }
  }
  return std::nullopt;
}

namespace {
std::mutex dictation_mutex;
std::function<bool()> dictation_active;

// The callback runs with the mutex held, so it must not call set_dictation_active, which would
// lock the same mutex again.
bool is_dictating() {
  std::lock_guard lock(dictation_mutex);
  return dictation_active && dictation_active();
}
}  // namespace

void set_dictation_active(std::function<bool()> is_dictating) {
  std::lock_guard lock(dictation_mutex);
  dictation_active = std::move(is_dictating);
}

Monitor::Monitor(app::AppHandle& app, const core::Clock& clock, Reader reader)
    : app_(app), clock_(clock), reader_(std::move(reader)) {}

// Until a first reading succeeds, each tick tries again and the unavailability is logged once.
// After that a failed reading stores nothing, so the last list ages until latest_snapshot stops
// answering and the auto-stop watcher sees an undecided call.
void Monitor::tick() {
  auto apps = reader_();
  if (!detecting_) {
    if (!apps) {
      if (!std::exchange(told_unavailable_, true))
        core::log::info(kLogTarget, "Meeting app detection unavailable on this system");
      return;
    }
    detecting_ = true;
    // The preference is loaded once, at the first successful reading; later ticks look at the
    // atomic alone.
    const auto preferences = storage::recording_preferences::load_recording_preferences();
    audio::meeting_apps::OFFER_ENABLED.store(preferences.offer_unscheduled_calls, std::memory_order_relaxed);
    core::log::info(kLogTarget, "Meeting app detection started");
  }
  if (!apps) return;
  const std::uint64_t now = unix_ms(clock_);
  // Stored whether or not offers are enabled, because auto-stop depends on it too.
  store_latest(now, *apps);
  auto offer = tracker_.observe(now, *apps, recording::IS_RECORDING.load(), is_dictating(),
                                audio::meeting_apps::OFFER_ENABLED.load(std::memory_order_relaxed));
  if (!offer) return;
  core::log::info(kLogTarget, "Meeting app detection: {} is using the microphone, offering to record", offer->app_name);
  app_.emit("meeting-call-detected", to_json(*offer));
}

namespace {

struct MonitorTask {
  std::unique_ptr<Monitor> monitor;
  // Set while a tick runs on a worker. Monitor has no lock of its own around its tracker and
  // flags; this keeps two ticks from using them at once.
  std::atomic<bool> busy{false};
  std::shared_ptr<core::Runtime::Periodic> timer;
};

std::mutex monitor_mutex;
std::shared_ptr<MonitorTask> running_monitor;

void begin_monitor(app::AppHandle& app) {
  auto task = std::make_shared<MonitorTask>();
  task->monitor = std::make_unique<Monitor>(app, core::system_clock());
  core::Runtime& runtime = app.runtime();
  // The timer callback does not keep the task alive, while the blocking job does until its tick is
  // over.
  std::weak_ptr<MonitorTask> weak = task;
  // A tick that finds the previous reading still running is skipped: late ticks are not made up.
  task->timer = runtime.every(std::chrono::milliseconds(0), std::chrono::milliseconds(2000), [weak, &runtime] {
    auto task = weak.lock();
    if (!task) return false;
    if (task->busy.exchange(true)) return true;
    runtime.spawn_blocking([task] {
      task->monitor->tick();
      task->busy = false;
    });
    return true;
  });
  // This pointer keeps the task alive; without it weak.lock() would fail and end the ticks.
  std::lock_guard lock(monitor_mutex);
  running_monitor = std::move(task);
}

}  // namespace

void start_monitor(app::AppHandle& app) {
  {
    static std::atomic<bool> started{false};
    // exchange lets one caller through even when two arrive together, so a process starts a single
    // monitor.
    if (started.exchange(true)) return;
  }
  begin_monitor(app);
}

}  // namespace audio::watchers::meeting_apps
