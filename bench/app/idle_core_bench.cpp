// What the headless core holds once it has started and nobody has asked it for anything: resident and
// proportional memory and threads, read from /proc of the real executable, on a first launch (a fresh
// home, no database yet) and for a returning user (the database made by the core's own onboarding command
// in an earlier run).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/app_process.h"

namespace {

struct Footprint {
  double rss_kb = 0;
  double pss_kb = 0;
  double threads = 0;
};

double field(const std::string& file, const std::string& name) {
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(name)) return std::stod(line.substr(name.size()));
  return 0;
}

Footprint footprint(pid_t pid) {
  const std::string proc = "/proc/" + std::to_string(pid);
  return {field(proc + "/status", "VmRSS:"), field(proc + "/smaps_rollup", "Pss:"),
          field(proc + "/status", "Threads:")};
}

void BM_IdleHeadlessCore(benchmark::State& state, bool with_database) {
  Footprint last;
  for (auto _ : state) {
    testing_app::AppEnvironment environment;
    if (with_database) {
      testing_app::AppProcess first(environment);
      auto url = testing_app::wait_for_url(environment);
      if (!url || !testing_app::invoke(*url, "initialize_fresh_database", core::Json::object()).value("ok", false)) {
        state.SkipWithError("the headless core made no database");
        return;
      }
      first.terminate();
      std::filesystem::remove(environment.url_file());
    }
    testing_app::AppProcess app(environment);
    if (!testing_app::wait_for_url(environment)) {
      state.SkipWithError("the headless core did not start");
      return;
    }
    // Start-up work (migrations, model checks, the scheduler's first pass) ends on its own: wait at least
    // ten seconds, and until the thread count and the resident size have held still for four.
    Footprint seen = footprint(app.pid());
    int steady = 0;
    for (int tick = 0; tick < 160 && (tick < 40 || steady < 16); ++tick) {
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
      Footprint now = footprint(app.pid());
      steady = now.threads == seen.threads && std::abs(now.rss_kb - seen.rss_kb) < 256 ? steady + 1 : 0;
      seen = now;
    }
    last = seen;
    app.terminate();
  }
  state.counters["rss_mb"] = last.rss_kb / 1024.0;
  state.counters["pss_mb"] = last.pss_kb / 1024.0;
  state.counters["threads"] = last.threads;
}

BENCHMARK_CAPTURE(BM_IdleHeadlessCore, first_launch, false)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_IdleHeadlessCore, with_database, true)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
