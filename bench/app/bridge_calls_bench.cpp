// What one call over the headless bridge costs on a kept-alive connection, as a page's calls go: the real
// executable, one client that keeps its connection, a command that answers at once. Without TCP_NODELAY an
// answer written in two pieces waits for the client's delayed acknowledgement, some 40 ms a call.
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <string>

#include "app/app_process.h"

namespace {

void BM_KeptAliveCall(benchmark::State& state) {
  testing_app::AppEnvironment environment;
  testing_app::AppProcess app(environment);
  const auto base = testing_app::wait_for_url(environment);
  if (!base) return state.SkipWithError("the headless core did not start");
  const auto port = std::stoi(base->substr(base->rfind(':') + 1));
  httplib::Client client("127.0.0.1", port);
  client.set_keep_alive(true);
  client.set_tcp_nodelay(true);  // as browsers and curl send
  const httplib::Headers headers{{"X-Parvolen-Token", testing_app::kToken}};
  const std::string body = R"({"cmd":"echo_cancellation_supported","args":{},"window":"main"})";
  for (auto _ : state) {
    auto answer = client.Post("/ipc/invoke", headers, body, "application/json");
    if (!answer || answer->status != 200) return state.SkipWithError("a call failed");
  }
}

}  // namespace

BENCHMARK(BM_KeptAliveCall)->Iterations(200)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
