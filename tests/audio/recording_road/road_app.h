#pragma once

#include <httplib.h>
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/app_process.h"
#include "core/child_process.h"
#include "core/json.h"

// The real executable with its headless shell, driven as the interface drives it: commands over the
// bridge and the main window's event stream read as it comes.
namespace recording_road {

namespace fs = std::filesystem;
using core::Json;

struct Event {
  std::string name;
  Json payload;
};

// Reads the Server-Sent Events of one window through curl on a thread of its own.
class EventStream {
 public:
  EventStream(const std::string& base_url, const std::string& window);
  ~EventStream();
  EventStream(const EventStream&) = delete;
  EventStream& operator=(const EventStream&) = delete;

  std::vector<Event> events() const;
  std::vector<Event> named(const std::string& name) const;
  // Waits until an event of that name has arrived; false on time-out.
  bool wait_for(const std::string& name, std::chrono::milliseconds timeout) const;

 private:
  std::optional<core::ChildProcess> curl_;
  std::thread reader_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Event> events_;
  bool stop_ = false;
};

// One running application in a private HOME/XDG tree.
class RoadApp {
 public:
  explicit RoadApp(std::map<std::string, std::string> extra_env);
  ~RoadApp();

  // Starts the process and waits until its bridge answers and its event stream is open.
  std::expected<void, std::string> launch();
  // {"ok": true, "value": V} or {"ok": false, "error": E} as the bridge answers; a transport failure reads
  // as ok false with the transport's text.
  Json invoke(const std::string& command, const Json& args = Json::object(),
              std::chrono::seconds timeout = std::chrono::seconds(30));
  // The value of a command that must succeed, or the failure text.
  std::expected<Json, std::string> call(const std::string& command, const Json& args = Json::object(),
                                        std::chrono::seconds timeout = std::chrono::seconds(30));

  // The headless shell's recorded state (GET /ipc/shell), or its scripted answers posted (POST /ipc/shell).
  Json shell(const std::optional<Json>& script = std::nullopt);

  fs::path data_dir() const { return environment_.data_dir(); }
  fs::path root() const { return environment_.root(); }
  EventStream& events() { return *events_; }
  std::string log() const;
  pid_t pid() const { return pid_; }
  // SIGTERM, then the exit code once the process has ended (nullopt when it did not end in time).
  std::optional<int> terminate(std::chrono::seconds timeout = std::chrono::seconds(15));
  // SIGKILL, as a crash or a power cut ends it; launch() then starts it again in the same HOME.
  void kill();

 private:
  testing_app::AppEnvironment environment_;
  std::map<std::string, std::string> extra_env_;
  fs::path log_path_;
  pid_t pid_ = -1;
  bool reaped_ = false;
  std::string base_;
  int port_ = 0;
  std::optional<EventStream> events_;
};

// The names of the threads of a process, one entry per thread (from /proc/PID/task/*/comm).
std::vector<std::string> thread_names(pid_t pid);

}  // namespace recording_road
