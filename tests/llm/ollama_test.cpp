/*
 * Drives the Ollama client against a fake HTTP server and a shell script put on PATH as the ollama
 * program. A listing goes to the server first and, for a local server that fails, to the program;
 * metadata lookups end in a context size, by way of tables when the reply names none; pulls turn a
 * stream of JSON lines into events. Tests of waits and limits run the call on a second thread and
 * move a manual clock, each time making sure that the call has reached its wait before time
 * passes.
 */
#include "llm/ollama.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <future>

#include "core/clock_sleepers.h"
#include "core/log.h"
#include "fakes/llm_server.h"
#include "fakes/temp_home.h"
#include "llm/ollama_pull.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using core::Json;
namespace ollama = llm::ollama;

// The server is destroyed on return, so the address is well formed and on loopback but nobody
// listens there, and a connection is refused at once instead of timing out.
std::string closed_address() {
  fakes::FakeLlmServer gone;
  return gone.base_url();
}

// Each unit starts at a full 1024 of the one below, so 1023 stays in bytes and 1024 is 1.0 KB.
// 4661224676 / 1073741824 is about 4.34, shown as 4.3. A negative size falls below the first step
// and stays in bytes.
TEST(OllamaSizes, OneDecimalFromAKibibyteOn) {
  EXPECT_EQ(ollama::format_size(512), "512 B");
  EXPECT_EQ(ollama::format_size(1023), "1023 B");
  EXPECT_EQ(ollama::format_size(1024), "1.0 KB");
  EXPECT_EQ(ollama::format_size(1536), "1.5 KB");
  EXPECT_EQ(ollama::format_size(1048576), "1.0 MB");
  EXPECT_EQ(ollama::format_size(4661224676), "4.3 GB");
  EXPECT_EQ(ollama::format_size(-5), "-5 B");
}

// `ollama list` is a script on PATH that prints what the test asks for.
class OllamaCli : public ::testing::Test {
 protected:
  // The script's directory goes in front of the old PATH, so it hides an installed ollama while sh
  // and other programs are still found. getenv may return null, from which a string must not be
  // built.
  void SetUp() override {
    root_ = fakes::make_temp_home("pvln-ollama", {"bin"});
    if (const char* path = std::getenv("PATH")) saved_path_ = path;
    ::setenv("PATH", ((root_ / "bin").string() + ":" + saved_path_).c_str(), 1);
  }
  // PATH belongs to the whole process, so it is put back for the tests that run after this one.
  void TearDown() override {
    ::setenv("PATH", saved_path_.c_str(), 1);
    fakes::remove_temp_home(root_);
  }
  // Each call rewrites the script, so a test can change the answer midway. The texts stand in
  // single quotes in the shell code and must not contain one; printf with %s prints percent signs
  // and backslashes as they are.
  void listing(const std::string& out, int code = 0, const std::string& err = "") {
    const fs::path script = root_ / "bin" / "ollama";
    // The temporary stream closes at the end of this statement, so the script is complete before
    // anything runs it.
    std::ofstream(script) << "#!/bin/sh\n[ \"$1\" = list ] || exit 9\nprintf '%s' '" << out << "'\nprintf '%s' '" << err
                          << "' >&2\nexit " << code << "\n";
    ::chmod(script.c_str(), 0755);
  }
  fs::path root_;
  std::string saved_path_;
};

// The size takes two columns, number and unit, and the rest of the row is the modified text. The
// row short 1 2 has too few columns and is dropped; bare:1b has just enough and gets an empty
// modified text. The carriage return after 2 days ago is not kept.
TEST_F(OllamaCli, ListingIsReadByColumns) {
  listing(
      "NAME            ID              SIZE      MODIFIED\n"
      "llama3:latest   365c0bd3c000    4.7 GB    2 days ago\r\n"
      "short 1 2\n"
      "bare:1b abc 1.3 GB\n");
  auto models = ollama::get_models_via_cli();
  ASSERT_TRUE(models) << models.error();
  ASSERT_EQ(models->size(), 2u);
  EXPECT_EQ(ollama::to_json((*models)[0]).dump(),
            R"({"name":"llama3:latest","id":"365c0bd3c000","size":"4.7 GB","modified":"2 days ago"})");
  EXPECT_EQ((*models)[1].modified, "");
}

TEST_F(OllamaCli, HeaderAloneAndFailuresHaveTheirTexts) {
  // A header without rows is reported as an error and not as an empty list.
  listing("NAME ID SIZE MODIFIED\n");
  EXPECT_EQ(ollama::get_models_via_cli().error(), ollama::no_models_found());
  listing("", 1, "could not connect to ollama app");
  EXPECT_EQ(ollama::get_models_via_cli().error(),
            "Ollama server error: Ollama CLI error: could not connect to ollama app");
}

TEST_F(OllamaCli, LocalServerThatIsDownFallsBackToTheListingAndBothFailuresAreShown) {
  listing("", 1, "no server");
  const std::string local = closed_address();
  auto models = ollama::get_ollama_models(local);
  ASSERT_FALSE(models);
  const std::string& text = models.error();
  EXPECT_TRUE(text.starts_with("Failed after 2 retries: Network error: Cannot connect to " + local)) << text;
  EXPECT_NE(text.find("\n\nAlso tried CLI: Ollama server error: Ollama CLI error: no server"), std::string::npos)
      << text;
  // The server is still down, but now the program answers, and its success hides the HTTP failure
  // completely.
  listing("NAME ID SIZE MODIFIED\nphi3:mini 4f2222927938 2.2 GB 3 weeks ago\n");
  auto fallback = ollama::get_ollama_models(local);
  ASSERT_TRUE(fallback) << fallback.error();
  EXPECT_EQ((*fallback)[0].name, "phi3:mini");
}

TEST(OllamaList, ServerModelsInReplyOrder) {
  fakes::FakeLlmServer server;
  auto models = ollama::get_ollama_models(server.base_url());
  ASSERT_TRUE(models) << models.error();
  ASSERT_EQ(models->size(), 1u);
  EXPECT_EQ(
      ollama::to_json((*models)[0]).dump(),
      R"({"name":"llama3:latest","id":"llama3:latest","size":"4.3 GB","modified":"2026-12-01T10:00:00.000000+01:00"})");
  EXPECT_EQ(server.requests()[0].path, "/api/tags");
}

TEST(OllamaList, RefusalsThatNeedNoRetry) {
  EXPECT_EQ(ollama::get_ollama_models("localhost:11434").error(),
            "Invalid endpoint: URL must start with http:// or https://. Please check the URL format.");
  fakes::FakeLlmServer server;
  server.reply("/api/tags", {200, R"({"models":[]})"});
  EXPECT_EQ(ollama::get_ollama_models(server.base_url()).error(), ollama::no_models_found());
  server.reply("/api/tags", {404, "no"});
  // A local server's refusal also tries the listing program, which is not installed here.
  EXPECT_THAT(ollama::get_ollama_models(server.base_url()).error(),
              ::testing::StartsWith("Ollama server error: HTTP 404 Not Found: Server returned an error\n\n"
                                    "Also tried CLI: Network error: Ollama CLI not found or not in PATH: "));
  // One request each for the empty list and the 404 shows that neither was retried. The endpoint
  // without a scheme was refused before anything was sent.
  EXPECT_EQ(server.requests().size(), 2u);
}

TEST(OllamaList, RetriesWaitThreeAndSixHundredMilliseconds) {
  core::ManualClock clock;
  fakes::FakeLlmServer server;
  server.reply("/api/tags", {200, R"({"models":[{"name":"x","model":"x","modified_at":"t"}]})"});
  auto listing =
      std::async(std::launch::async, [&] { return ollama::get_models_via_http_with_retry(server.base_url(), clock); });
  // A reply that lacks "size" is a parse failure of the whole list, retried after 300 and 600 ms.
  ASSERT_TRUE(core::wait_for_sleepers(clock, 1));
  EXPECT_EQ(server.requests().size(), 1u);
  clock.advance(299ms);
  EXPECT_FALSE(server.wait_for_requests(2, 50ms));
  clock.advance(1ms);
  ASSERT_TRUE(server.wait_for_requests(2));
  // The second wait must have begun before the clock moves, otherwise the 599 ms could pass before
  // the call sleeps and the 600 ms would be counted from a later start.
  ASSERT_TRUE(core::wait_for_sleepers(clock, 1));
  clock.advance(599ms);
  EXPECT_FALSE(server.wait_for_requests(3, 50ms));
  clock.advance(1ms);
  ASSERT_EQ(listing.wait_for(5s), std::future_status::ready);
  auto result = listing.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Failed after 2 retries: Failed to parse server response: missing field `size`");
  // The error text counts retries, not attempts: the first request and 2 retries make three.
  EXPECT_EQ(server.requests().size(), 3u);
}

TEST(OllamaList, ServerThatDoesNotAnswerInFiveSecondsTimesOutWithoutTheListing) {
  core::ManualClock clock;
  fakes::FakeLlmServer server;
  server.gate().hold();
  server.reply("/api/tags", {200, R"({"models":[]})", "application/json", {}, true});
  auto listing = std::async(std::launch::async, [&] { return ollama::get_ollama_models(server.base_url(), clock); });
  // After this the clock moves in steps of 100 ms between short real waits, so the limit is
  // reached wherever in the run the call started counting.
  ASSERT_TRUE(server.wait_for_requests(1));
  while (listing.wait_for(5ms) != std::future_status::ready) clock.advance(100ms);
  EXPECT_EQ(listing.get().error(), ollama::timeout_text());
}

struct ContextCase {
  std::string_view name;
  std::string show;  // the show reply
  // Sent in the request, and also the source of the guess when the reply names no family.
  std::string model;
  std::uint64_t context;
};
class ShowReply : public ::testing::TestWithParam<ContextCase> {};

// The size is looked for in model_info, first under the family's key and then under plain ones,
// next in the modelfile's PARAMETER num_ctx line, and last in a table by family or model name.
// Only a positive number counts: the text "131072" is passed over for the modelfile's 32768, and
// -1 for the next key's 512.
TEST_P(ShowReply, GivesTheContextSize) {
  fakes::FakeLlmServer server;
  server.reply("/api/show", {200, GetParam().show});
  auto metadata = ollama::fetch_model_info(GetParam().model, server.base_url());
  ASSERT_TRUE(metadata) << metadata.error();
  EXPECT_EQ(metadata->context_size, GetParam().context);
  EXPECT_EQ(server.requests()[0].body, R"({"name":")" + GetParam().model + R"(","verbose":true})");
}

// The table matches parts of a name, so the order of its rows matters: codellama:7b also contains
// llama but must give 16384 and not 4096, and dolphin-mistral contains phi. 4000 is the value for
// a name without a row, so a num_ctx of exactly 4000 is taken as no answer and gemma's 8192
// replaces it. The word PARAMETER must be in capitals.
INSTANTIATE_TEST_SUITE_P(
    Llm, ShowReply,
    ::testing::Values(
        ContextCase{
            "family_key_wins",
            R"({"modelfile":"PARAMETER num_ctx 2048","details":{"family":"llama"},"model_info":{"llama.context_length":131072}})",
            "llama3", 131072},
        ContextCase{"plain_key",
                    R"({"modelfile":"","details":{"family":"qwen2"},"model_info":{"context_length":8192}})", "q", 8192},
        ContextCase{
            "text_value_falls_through",
            R"({"modelfile":"FROM x\nPARAMETER num_ctx 32768\n","details":{"family":"llama"},"model_info":{"llama.context_length":"131072"}})",
            "llama3", 32768},
        ContextCase{"lower_case_parameter_goes_to_the_family",
                    R"({"modelfile":"parameter num_ctx 32768","details":{"family":"mistral"}})", "m", 8192},
        ContextCase{"4000_counts_as_missing", R"({"modelfile":"PARAMETER num_ctx 4000","details":{"family":"gemma"}})",
                    "g", 8192},
        ContextCase{"empty_family_uses_the_name", R"({"modelfile":""})", "qwen2.5:7b", 8192},
        ContextCase{"codellama_before_llama", R"({"modelfile":""})", "codellama:7b", 16384},
        ContextCase{"llama", R"({"modelfile":""})", "llama3.2", 4096},
        ContextCase{"mistral_before_phi", R"({"modelfile":""})", "dolphin-mistral", 8192},
        ContextCase{"no_row", R"({"modelfile":""})", "tinyllm", 4000},
        ContextCase{"negative_is_passed_over",
                    R"({"modelfile":"","model_info":{"context_length":-1,"context_size":512}})", "z", 512}),
    [](const auto& info) { return std::string(info.param.name); });

// A 404 counts as an answer: the metadata is guessed from the name and cached like real metadata,
// so the second call at 299 s sends nothing. At 300 s the entry is stale.
TEST(OllamaMetadata, UnknownModelGetsTheFallbackWhichIsCached) {
  core::ManualClock clock;
  fakes::FakeLlmServer server;
  server.reply("/api/show", {404, R"({"error":"model not found"})"});
  ollama::ModelMetadataCache cache(300s, clock);
  auto first = cache.get_or_fetch("codellama:7b", server.base_url());
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->context_size, 16384u);
  EXPECT_EQ(first->family, "codellama");
  EXPECT_EQ(first->parameter_size, "unknown");
  clock.advance(299s);
  EXPECT_EQ(cache.get_or_fetch("codellama:7b", server.base_url())->context_size, 16384u);
  EXPECT_EQ(server.requests().size(), 1u);
  clock.advance(1s);
  ASSERT_TRUE(cache.get_or_fetch("codellama:7b", server.base_url()));
  EXPECT_EQ(server.requests().size(), 2u);
  // Another spelling of the endpoint is another entry.
  ASSERT_TRUE(cache.get_or_fetch("codellama:7b", server.base_url() + "/"));
  // The endpoint is part of the key as written, so one trailing slash costs a third request.
  EXPECT_EQ(server.requests().size(), 3u);
  EXPECT_EQ(ollama::ModelMetadataCache::key("llama3", std::nullopt), "llama3::default");
}

TEST(OllamaMetadata, FailuresAreNotCached) {
  const std::string closed = closed_address();
  auto failed = ollama::fetch_model_info("llama3", closed);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Cannot connect to " + closed + ". Ollama server may not be running.");
  fakes::FakeLlmServer server;
  server.reply("/api/show", {200, R"({"details":{}})"});
  EXPECT_EQ(ollama::fetch_model_info("llama3", server.base_url()).error(),
            "Failed to parse API response: missing field `modelfile`");
  // An unreachable server gives the flat 4000, not the 4096 that the table holds for llama names.
  // Only a 404 from a server that answers leads to the table, as mistral-nemo shows below with
  // 8192.
  EXPECT_EQ(ollama::model_context("llama3", closed), 4000u);
  server.reply("/api/show", {404, ""});
  EXPECT_EQ(ollama::model_context("mistral-nemo", server.base_url()), 8192u);
}

// Pulls on the fake server, with the events they send.
class OllamaPull : public ::testing::Test {
 protected:
  // Returns only when the pull has ended, so a test that calls it directly can read the events
  // right after.
  std::expected<void, std::string> pull(const std::string& model, std::optional<std::string> endpoint = {}) {
    return ollama::pull_model(model, endpoint.value_or(server_.base_url()),
                              [this](const std::string& event, const Json& payload) {
                                // Some tests run the pull on a second thread while the test thread
                                // reads the events, so both sides take the lock.
                                std::lock_guard lock(mutex_);
                                events_.push_back(event + " " + payload.dump());
                              });
  }
  std::vector<std::string> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  fakes::FakeLlmServer server_;
  std::mutex mutex_;
  std::vector<std::string> events_;
};

TEST_F(OllamaPull, SplitLinesGiveOneEventPerChangedPercentage) {
  ASSERT_TRUE(pull("llama3"));
  EXPECT_EQ(events(),
            (std::vector<std::string>{R"(ollama-model-download-progress {"modelName":"llama3","progress":25})",
                                      R"(ollama-model-download-progress {"modelName":"llama3","progress":50})",
                                      R"(ollama-model-download-progress {"modelName":"llama3","progress":75})",
                                      R"(ollama-model-download-progress {"modelName":"llama3","progress":100})",
                                      R"(ollama-model-download-complete {"modelName":"llama3"})"}));
  auto request = server_.requests_to("/api/pull").at(0);
  EXPECT_EQ(request.body, R"({"name":"llama3","stream":true})");
  EXPECT_EQ(request.header("content-type"), "application/json");
}

// A missing total, a total of 0, a negative count and a fraction give no event. 9 of 4 is reported
// as 225, without a cap, and the 25 that follows is sent although it is lower, because a
// percentage need only differ from the last one.
TEST_F(OllamaPull, OddNumbersReportNothingAndAFallBackIsReported) {
  fakes::FakeReply reply{200, "", "application/x-ndjson"};
  reply.chunks = {"{\"completed\":1}\n{\"completed\":1,\"total\":0}\n{\"completed\":-1,\"total\":4}\n",
                  "{\"completed\":1.5,\"total\":4}\n{\"completed\":9,\"total\":4}\n{\"completed\":1,\"total\":4}\n",
                  "{\"completed\":4,\"total\":4}"};  // the last line has no line feed and is ignored
  server_.reply("/api/pull", reply);
  ASSERT_TRUE(pull("qwen"));
  EXPECT_EQ(events(), (std::vector<std::string>{R"(ollama-model-download-progress {"modelName":"qwen","progress":225})",
                                                R"(ollama-model-download-progress {"modelName":"qwen","progress":25})",
                                                R"(ollama-model-download-complete {"modelName":"qwen"})"}));
}

TEST_F(OllamaPull, ErrorLineEndsThePullWithOneErrorEvent) {
  fakes::FakeReply reply{200, "", "application/x-ndjson"};
  // The error line's own numbers are handled first, 3 of 4 giving 75, and then the error ends the
  // pull. The next line would give 100 but is not read.
  reply.chunks = {"{\"completed\":3,\"total\":4,\"error\":\"disk full\"}\n{\"completed\":4,\"total\":4}\n"};
  server_.reply("/api/pull", reply);
  EXPECT_EQ(pull("big").error(), "Ollama error: disk full");
  EXPECT_EQ(events(), (std::vector<std::string>{
                          R"(ollama-model-download-progress {"modelName":"big","progress":75})",
                          R"(ollama-model-download-error {"error":"Ollama error: disk full","modelName":"big"})"}));
  // The name left the set: the same model is accepted again.
  server_.reply("/api/pull", {200, "{\"status\":\"success\"}\n"});
  EXPECT_TRUE(pull("big"));
}

TEST_F(OllamaPull, BadStatusAndNoServer) {
  server_.reply("/api/pull", {404, R"({"error":"pull model manifest: file does not exist"})"});
  EXPECT_EQ(pull("nope").error(),
            R"(Failed to pull model (HTTP 404 Not Found): {"error":"pull model manifest: file does not exist"})");
  EXPECT_EQ(
      events(),
      std::vector<std::string>{
          R"(ollama-model-download-error {"error":"HTTP 404 Not Found: {\"error\":\"pull model manifest: file does not exist\"}","modelName":"nope"})"});
  const std::string closed = closed_address();
  EXPECT_EQ(pull("nope", closed).error(),
            "Cannot connect to " + closed + ". Please check if the Ollama server is running.");
  // The count is still the one from the 404: a failure to connect is returned to the caller
  // without an event. The next call gets the same text and not the one for a running download, so
  // this path also frees the name.
  EXPECT_EQ(events().size(), 1u);
  EXPECT_EQ(pull("nope", closed).error(),
            "Cannot connect to " + closed + ". Please check if the Ollama server is running.");
}

TEST_F(OllamaPull, SecondPullOfTheSameModelIsRefusedWhileTheFirstRuns) {
  server_.gate().hold();
  fakes::FakeReply reply{200, "", "application/x-ndjson"};
  reply.chunks = {"{\"completed\":1,\"total\":2}\n", "{\"completed\":2,\"total\":2}\n"};
  reply.held = true;
  server_.reply("/api/pull", reply);
  auto first = std::async(std::launch::async, [this] { return pull("llama3"); });
  // Once its request has arrived, the first pull has entered its name, so the refusal below does
  // not depend on which thread is faster.
  ASSERT_TRUE(server_.wait_for_requests(1));
  EXPECT_EQ(pull("llama3").error(), "Model llama3 is already being downloaded");
  // The first pull is blocked on the held reply, so the gate must open before its result is
  // fetched.
  server_.gate().release();
  EXPECT_TRUE(first.get());
  EXPECT_EQ(events().back(), R"(ollama-model-download-complete {"modelName":"llama3"})");
}

// The mended limit: a pull that keeps receiving bytes runs on; one that hears nothing for 600 s ends.
TEST_F(OllamaPull, SilenceEndsThePullNotItsLength) {
  core::ManualClock clock;
  server_.gate().hold();
  fakes::FakeReply reply{200, "", "application/x-ndjson"};
  reply.chunks = {"{\"completed\":1,\"total\":4}\n", "{\"completed\":2,\"total\":4}\n"};
  reply.held = true;
  server_.reply("/api/pull", reply);
  // Calls pull_model directly because the fixture's pull passes no clock.
  auto running = std::async(std::launch::async, [&] {
    return ollama::pull_model("slow", server_.base_url(),
                              [this](const std::string& e, const Json& p) {
                                std::lock_guard lock(mutex_);
                                events_.push_back(e + " " + p.dump());
                              },
                              {&clock});
  });
  // The first event proves that bytes have arrived and the pull now waits for more, so the time
  // added below is pure silence. The wait itself uses real time and gives up after 10 s.
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (events().empty() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
  clock.advance(599s);
  EXPECT_EQ(running.wait_for(50ms), std::future_status::timeout);
  // 599 + 1 = 600 s without a byte reaches the limit.
  clock.advance(1s);
  ASSERT_EQ(running.wait_for(5s), std::future_status::ready);
  auto ended = running.get();
  ASSERT_FALSE(ended);
  EXPECT_TRUE(ended.error().starts_with("Failed to read stream: ")) << ended.error();
  // Unlike a failed connection, a break in a running stream also sends an error event.
  EXPECT_TRUE(events().back().starts_with("ollama-model-download-error"));
}

TEST(OllamaDelete, SendsItsBodyAndReportsStatus) {
  fakes::FakeLlmServer server;
  EXPECT_TRUE(ollama::delete_model("llama3", server.base_url()));
  auto request = server.requests().at(0);
  EXPECT_EQ(request.method, "DELETE");
  EXPECT_EQ(request.path, "/api/delete");
  EXPECT_EQ(request.body, R"({"name":"llama3"})");
  // The error text carries the server's body unchanged after the status.
  server.reply("/api/delete", {404, R"({"error":"model 'x' not found"})"});
  EXPECT_EQ(ollama::delete_model("x", server.base_url()).error(),
            R"(Failed to delete model (HTTP 404 Not Found): {"error":"model 'x' not found"})");
  const std::string closed = closed_address();
  EXPECT_EQ(ollama::delete_model("x", closed).error(),
            "Cannot connect to " + closed + ". Please check if the Ollama server is running.");
}

}  // namespace
