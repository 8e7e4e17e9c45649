// The language-model commands through the real executable's headless bridge, walked as a new user would: a
// fresh HOME, the built-in model downloaded from a download host, an Ollama server and the cloud providers
// on loopback fakes.
#include <gtest/gtest.h>

#include "app/app_process.h"
#include "app/bridge_answers.h"
#include "fakes/download_host.h"
#include "fakes/llm_server.h"

namespace {

using namespace testing_app;
using core::Json;
constexpr std::uint64_t MiB = 1024 * 1024;

// The main window's event stream, read by curl as the interface's page would.
class EventStream {
 public:
  // -N turns off curl's output buffering, without which events could sit in curl until a block
  // filled. The check is an EXPECT because ASSERT returns from the function and cannot be used in
  // a constructor.
  explicit EventStream(const std::string& base) {
    auto child = core::ChildProcess::spawn(
        {"curl", "-s", "-N", "-H", std::string("X-Parvolen-Token: ") + kToken, base + "/ipc/events?window=main"});
    EXPECT_TRUE(child) << child.error();
    curl_.emplace(std::move(*child));
  }
  // Reads until a line holds `part`; false after `limit`.
  bool wait_for(const std::string& part, std::chrono::milliseconds limit = 60s) {
    // One deadline covers the whole wait, so a steady flow of unrelated lines cannot extend it.
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      // The search covers everything read since the stream opened. An event read before this call
      // is found at once, and waiting twice for the same part does not wait for a second
      // occurrence.
      if (text_.find(part) != std::string::npos) return true;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      auto line = curl_->read_line(left);
      if (line.status != core::LineStatus::line) return text_.find(part) != std::string::npos;
      text_ += line.text + "\n";
    }
  }
  const std::string& text() const { return text_; }
  // Counts only what wait_for has already read, so wait for the closing event first. The search
  // moves on by one character, so overlapping matches count: aa occurs twice in aaa.
  std::size_t count(const std::string& part) const {
    std::size_t n = 0;
    for (auto at = text_.find(part); at != std::string::npos; at = text_.find(part, at + 1)) ++n;
    return n;
  }

 private:
  std::optional<core::ChildProcess> curl_;
  std::string text_;
};

TEST(LlmBridge, NewUserDownloadsTheBuiltInModelAndFillsThePickers) {
  // The environment and both fake hosts are declared before the app, so they are destroyed after
  // it and are still there for as long as it runs.
  AppEnvironment environment;
  fakes::DownloadHost downloads;
  downloads.serve("/models/gemma-3-1b-it-Q8_0.gguf", fakes::Served::virtual_file(918 * MiB));
  fakes::FakeLlmServer providers;
  AppProcess app(environment, {{"PARVOLEN_LLM_HUB_HOST", downloads.base_url()},
                               {"PARVOLEN_LLM_LEGACY_HOST", downloads.base_url()},
                               {"PARVOLEN_OPENAI_HOST", providers.base_url()},
                               {"PARVOLEN_ANTHROPIC_HOST", providers.base_url()},
                               {"PARVOLEN_GROQ_HOST", providers.base_url()},
                               {"PARVOLEN_OPENROUTER_HOST", providers.base_url()}});
  auto base = wait_for_url(environment);
  ASSERT_TRUE(base) << app.log();
  EventStream events(*base);

  // A first look at the built-in models: the three current ones, none downloaded.
  Json list = value_of(invoke(*base, "builtin_ai_list_models", Json::object()));
  ASSERT_EQ(list.size(), 3u) << list.dump();
  for (const auto& model : list) {
    EXPECT_TRUE(model["name"].get<std::string>().starts_with("gemma4:")) << model.dump();
    EXPECT_EQ(model["status"], Json({{"type", "not_downloaded"}}));
  }
  const Json recommended = value_of(invoke(*base, "builtin_ai_get_recommended_model", Json::object()));
  EXPECT_TRUE(recommended == "gemma4:e4b" || recommended == "gemma4:e2b") << recommended.dump();
  EXPECT_EQ(value_of(invoke(*base, "builtin_ai_get_available_summary_model", Json::object())), nullptr);

  // The small legacy model, downloaded with its progress on the event stream.
  EXPECT_EQ(value_of(invoke(*base, "builtin_ai_download_model", {{"modelName", "gemma3:1b"}}, 300s)), nullptr);
  // The command's answer and the events travel on separate connections, so a finished command does
  // not mean that its last event has been read.
  ASSERT_TRUE(events.wait_for(R"("status":"completed")")) << events.text();
  // The completed line has been read, so the progress lines sent before it are in the text. How
  // many there are is left open, as long as there are at least two.
  EXPECT_GE(events.count(R"("status":"downloading")"), 2u);
  EXPECT_NE(events.text().find(R"("event":"builtin-ai-download-progress")"), std::string::npos);
  EXPECT_EQ(value_of(invoke(*base, "builtin_ai_is_model_ready", {{"modelName", "gemma3:1b"}})), true);
  EXPECT_EQ(value_of(invoke(*base, "builtin_ai_get_available_summary_model", Json::object())), "gemma3:1b");
  EXPECT_EQ(value_of(invoke(*base, "builtin_ai_get_model_info", {{"modelName", "gemma3:1b"}}))["status"],
            Json({{"type", "available"}}));
  // The legacy model joins the three current ones only once it is downloaded, hence four.
  EXPECT_EQ(value_of(invoke(*base, "builtin_ai_list_models", Json::object())).size(), 4u);
  // No download of this model was started: the cancel still answers null and sends its cancelled
  // event.
  EXPECT_EQ(value_of(invoke(*base, "builtin_ai_cancel_download", {{"modelName", "gemma4:e4b"}})), nullptr);
  ASSERT_TRUE(events.wait_for(R"("status":"cancelled")")) << events.text();
  EXPECT_EQ(value_of(invoke(*base, "builtin_ai_delete_model", {{"modelName", "gemma3:1b"}})), nullptr);
  EXPECT_EQ(value_of(invoke(*base, "builtin_ai_is_model_ready", {{"modelName", "gemma3:1b"}, {"refresh", true}})),
            false);

  // The Ollama server: listed, a model pulled with its events, sized, deleted.
  const std::string ollama = providers.base_url();
  Json models = value_of(invoke(*base, "get_ollama_models", {{"endpoint", ollama}}));
  ASSERT_EQ(models.size(), 1u);
  EXPECT_EQ(models[0]["size"], "4.3 GB");
  EXPECT_EQ(value_of(invoke(*base, "pull_ollama_model", {{"modelName", "llama3"}, {"endpoint", ollama}})), nullptr);
  ASSERT_TRUE(events.wait_for(R"("event":"ollama-model-download-complete")")) << events.text();
  // An exact count works here because the complete event, already read, comes after the last
  // progress event of a pull.
  EXPECT_EQ(events.count(R"("event":"ollama-model-download-progress")"), 4u) << events.text();
  EXPECT_EQ(value_of(invoke(*base, "get_ollama_model_context", {{"modelName", "llama3"}, {"endpoint", ollama}})), 8192);
  EXPECT_EQ(value_of(invoke(*base, "delete_ollama_model", {{"modelName", "llama3"}, {"endpoint", ollama}})), nullptr);
  // The refusal stands in the error member of the raw answer, so value_of is not used.
  EXPECT_EQ(invoke(*base, "get_ollama_models", {{"endpoint", "localhost:11434"}})["error"],
            "Invalid endpoint: URL must start with http:// or https://. Please check the URL format.");

  // The cloud pickers.
  Json openai = value_of(invoke(*base, "get_openai_models", {{"apiKey", "sk-test"}}));
  EXPECT_EQ(openai, Json::parse(R"([{"id":"gpt-4o"},{"id":"o1-mini"},{"id":"chatgpt-4o-latest"}])"));
  // Without a key the built-in 23 come back although a list of three was fetched just before: an
  // earlier fetch does not answer for a missing key.
  EXPECT_EQ(value_of(invoke(*base, "get_openai_models", Json::object())).size(), 23u);
  EXPECT_EQ(value_of(invoke(*base, "get_groq_models", {{"apiKey", "gk"}})),
            Json::parse(R"([{"id":"qwen-2.5-32b","owned_by":"Alibaba"}])"));
  EXPECT_EQ(value_of(invoke(*base, "get_anthropic_models", {{"apiKey", "ak"}}))[0]["display_name"],
            "Claude Sonnet 5.5");
  Json openrouter = value_of(invoke(*base, "get_openrouter_models", Json::object()));
  ASSERT_EQ(openrouter.size(), 2u);
  EXPECT_EQ(openrouter[1]["name"], "Unknown");

  EXPECT_EQ(app.terminate(), 0) << app.log();
}

}  // namespace
