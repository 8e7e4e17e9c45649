// Native dictation round trips (a request carried to the main thread, the module's answer carried back)
// and global shortcut latency (an XTest press until the hotkey manager reports it) on a private X server.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <benchmark/benchmark.h>
#include <glib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "app/app_handle.h"
#include "app/stub_shell.h"
#include "core/child_process.h"
#include "core/runtime.h"
#include "dictation/global_keys/manager.h"
#include "dictation/native.h"

namespace {

using Clock = std::chrono::steady_clock;

// Posted tasks wait for the main thread, as in the application's shell.
class MainLoopShell final : public app::testing::StubShell {
 public:
  bool on_main_thread() const override { return std::this_thread::get_id() == main_; }
  void post(std::function<void()> task) override {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  // Runs posted tasks until `done`.
  void run_until(const std::atomic<bool>& done) {
    while (!done) {
      std::deque<std::function<void()>> now;
      {
        std::lock_guard lock(mutex_);
        now.swap(tasks_);
      }
      for (auto& task : now) task();
      if (now.empty()) std::this_thread::yield();
    }
  }

 private:
  std::thread::id main_ = std::this_thread::get_id();
  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
};

void NativeCallRoundTrip(benchmark::State& state) {
  ::setenv("PARVOLEN_INPUT", "fake", 1);  // the module's answers, not the desktop's
  MainLoopShell shell;
  core::Runtime runtime{1};
  app::AppHandle app{shell, runtime};
  const core::Json request{{"op", "microphoneState"}};
  for (auto _ : state) {
    std::atomic<bool> done{false};
    std::thread caller([&] {
      for (int i = 0; i < 1000; ++i) benchmark::DoNotOptimize(dictation::native::call(app, request));
      done = true;
    });
    shell.run_until(done);
    caller.join();
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(NativeCallRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime();

// A private Xvfb for the process; false when none starts.
bool private_display(std::optional<core::ChildProcess>& xvfb) {
  auto x = core::ChildProcess::spawn({"Xvfb", "-displayfd", "1", "-screen", "0", "640x480x24", "-nolisten", "tcp"});
  if (!x) return false;
  auto number = x->read_stdout_line(std::chrono::seconds(20));
  if (!number) return false;
  xvfb.emplace(std::move(*x));
  ::setenv("DISPLAY", (":" + *number).c_str(), 1);
  return true;
}

void ShortcutPressLatency(benchmark::State& state) {
  std::optional<core::ChildProcess> xvfb;
  if (!private_display(xvfb)) return state.SkipWithError("Xvfb did not start");
  ::unsetenv("PARVOLEN_INPUT");
  auto manager = dictation::global_keys::HotkeyManager::new_with_blocking();
  if (!manager) return state.SkipWithError(manager.error().to_string().c_str());
  auto hotkey = dictation::global_keys::Hotkey::from_str("Ctrl+Alt+D");
  if (!(*manager)->register_hotkey(*hotkey)) return state.SkipWithError("the shortcut could not be grabbed");
  Display* display = XOpenDisplay(nullptr);
  const KeyCode control = XKeysymToKeycode(display, XStringToKeysym("Control_L"));
  const KeyCode alt = XKeysymToKeycode(display, XStringToKeysym("Alt_L"));
  const KeyCode d = XKeysymToKeycode(display, XStringToKeysym("d"));
  std::vector<double> micros;
  auto await = [&](dictation::global_keys::HotkeyState wanted) {
    while (true) {
      if (auto e = (*manager)->try_recv(); e && e->state == wanted) return;
      std::this_thread::yield();
    }
  };
  for (auto _ : state) {
    XTestFakeKeyEvent(display, control, True, 0);
    XTestFakeKeyEvent(display, alt, True, 0);
    XSync(display, False);
    const auto start = Clock::now();
    XTestFakeKeyEvent(display, d, True, 0);
    XFlush(display);
    await(dictation::global_keys::HotkeyState::Pressed);
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    XTestFakeKeyEvent(display, d, False, 0);
    XTestFakeKeyEvent(display, alt, False, 0);
    XTestFakeKeyEvent(display, control, False, 0);
    XFlush(display);
    await(dictation::global_keys::HotkeyState::Released);
  }
  XCloseDisplay(display);
  std::sort(micros.begin(), micros.end());
  if (!micros.empty()) {
    state.counters["p50_us"] = micros[micros.size() / 2];
    state.counters["p95_us"] = micros[std::min(micros.size() - 1, micros.size() * 95 / 100)];
  }
}
BENCHMARK(ShortcutPressLatency)->Iterations(200)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
