#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/child_process.h"

// A PulseAudio daemon of a test's own: its own folder and socket, nothing shared with the daemon of
// scripts/with-services. It can be killed as a crash kills it and started again on the same address with the
// same devices, as a restart after an update brings a sound server back.
namespace fakes {

class SoundServer {
 public:
  // `setup`: the lines of its configuration after the native protocol (null sinks, remapped sources, defaults).
  explicit SoundServer(std::vector<std::string> setup) : setup_(std::move(setup)) {
    std::string pattern = (std::filesystem::temp_directory_path() / "pvln-sound-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    std::filesystem::create_directories(root_ / "runtime");
    std::filesystem::create_directories(root_ / "state");
    ::chmod((root_ / "runtime").c_str(), 0700);
    address_ = "unix:" + (root_ / "runtime" / "native").string();
    std::ofstream config(root_ / "default.pa");
    config << "load-module module-native-protocol-unix socket=" << (root_ / "runtime" / "native").string()
           << " auth-anonymous=1\n";
    for (const std::string& line : setup_) config << line << "\n";
  }
  ~SoundServer() {
    stop();
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  SoundServer(const SoundServer&) = delete;
  SoundServer& operator=(const SoundServer&) = delete;

  // Starts the daemon in the foreground as a child of the test and waits until it answers (10 s at most).
  bool start() {
    core::ProcessOptions options;
    options.capture_stdout = false;
    options.extra_env = {{"XDG_RUNTIME_DIR", (root_ / "runtime").string()},
                         {"PULSE_RUNTIME_PATH", (root_ / "runtime").string()},
                         {"PULSE_STATE_PATH", (root_ / "state").string()},
                         {"HOME", root_.string()},
                         // Off the session bus, where the shared daemon holds the server's name.
                         {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (root_ / "no-bus").string()}};
    auto daemon = core::ChildProcess::spawn(
        {"pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "-n", "--use-pid-file=no", "--system=no",
         "--disallow-exit=no", "--log-target=file:" + (root_ / "log").string(), "-F", (root_ / "default.pa").string()},
        options);
    if (!daemon) {
      failure_ = daemon.error();
      return false;
    }
    daemon_.emplace(std::move(*daemon));
    for (int attempt = 0; attempt < 200; ++attempt) {
      if (pactl({"info"})) return true;
      if (daemon_->try_wait()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::ifstream log(root_ / "log");
    failure_ = "pulseaudio " + daemon_->status_text() + ": " + daemon_->stderr_text() +
               std::string(std::istreambuf_iterator<char>(log), {});
    return false;
  }
  // Why the last start failed.
  const std::string& failure() const { return failure_; }

  // SIGKILL: no goodbye to its clients, its socket left behind as a crash leaves it.
  void kill() {
    if (!daemon_) return;
    daemon_->kill();
    daemon_->wait();
    daemon_.reset();
  }

  void stop() {
    if (!daemon_) return;
    daemon_->terminate();
    daemon_.reset();
  }

  const std::string& address() const { return address_; }
  const std::filesystem::path& root() const { return root_; }

  // pactl against this daemon: its standard output without the last line end, or nothing when it failed.
  std::optional<std::string> pactl(const std::vector<std::string>& args) const {
    std::vector<std::string> argv{"pactl", "--server=" + address_};
    argv.insert(argv.end(), args.begin(), args.end());
    auto out = core::run_process(argv, {}, std::chrono::seconds(10));
    if (!out || out->exit_code != 0) return std::nullopt;
    std::string text = out->stdout_text;
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
  }

 private:
  std::vector<std::string> setup_;
  std::filesystem::path root_;
  std::string address_;
  std::optional<core::ChildProcess> daemon_;
  std::string failure_;
};

}  // namespace fakes
