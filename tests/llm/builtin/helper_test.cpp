// The real llama-helper on a tiny random-weight model in the real GGUF layout.
#include <gtest/gtest.h>
#include <sched.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "core/child_process.h"
#include "fakes/meeting_lines.h"
#include "llm/builtin/client.h"
#include "llm/builtin/models.h"
#include "llm/builtin/protocol.h"
#include "llm/token_estimate.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
namespace client = summary::summary_engine::client;
namespace protocol = summary::summary_engine::protocol;

const std::string kHelper = std::string(PVLN_BINARY_DIR) + "/bin/llama-helper";

// The model is written once for all cases, padded sparsely into the size window of "gemma3:1b".
class RealHelper : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char pattern[] = "/tmp/pvln-helper-XXXXXX";
    root_ = ::mkdtemp(pattern);
    model_ = *summary::summary_engine::models::get_model_path(root_, "gemma3:1b");
    fs::create_directories(model_.parent_path());
    auto made = core::run_process({PVLN_MAKE_TINY_GGUF, PVLN_LLAMA_VOCAB, model_.string(), "920"});
    ASSERT_TRUE(made) << made.error();
    ASSERT_EQ(made->exit_code, 0) << made->stderr_text;
  }
  static void TearDownTestSuite() { fs::remove_all(root_); }

  static core::ChildProcess start() {
    core::ProcessOptions options;
    options.pipe_stdin = true;
    auto child = core::ChildProcess::spawn({kHelper}, options);
    EXPECT_TRUE(child) << child.error();
    return std::move(*child);
  }
  static std::string generate_line(int max_tokens) {
    protocol::Request r;
    r.prompt = "<start_of_turn>user\nHello<end_of_turn>\n<start_of_turn>model\n";
    r.max_tokens = max_tokens;
    r.context_size = 512;
    r.model_path = model_.string();
    r.temperature = 1.0f;
    r.top_k = 64;
    r.top_p = 0.95f;
    r.stop_tokens = std::vector<std::string>{"<end_of_turn>"};
    return protocol::encode(r);
  }

  static inline fs::path root_;
  static inline fs::path model_;
};

TEST_F(RealHelper, AnswersEachRequestWithOneLineInOrder) {
  auto helper = start();
  ASSERT_TRUE(helper.write_stdin(generate_line(8) + "\n" + protocol::encode_ping() + "\n"));
  auto reply = helper.read_line(60s);
  ASSERT_EQ(reply.status, core::LineStatus::line);
  auto parsed = protocol::parse_response(reply.text);
  ASSERT_TRUE(parsed) << parsed.error() << ": " << reply.text;
  EXPECT_FALSE(parsed->is_error) << parsed->text;
  EXPECT_FALSE(parsed->error);
  EXPECT_LE(nlohmann::json::parse(reply.text)["tokens"].get<int>(), 8);
  auto pong = helper.read_line(10s);
  ASSERT_EQ(pong.status, core::LineStatus::line);
  EXPECT_TRUE(protocol::check_pong(pong.text)) << pong.text;
  // Nothing else reached standard output; the shutdown request ends the process.
  ASSERT_TRUE(helper.write_stdin(protocol::encode_shutdown() + "\n"));
  EXPECT_EQ(helper.read_line(10s).status, core::LineStatus::end_of_stream);
  EXPECT_EQ(helper.wait_for(10s), 0);
}

// Confined to one processor, the helper computes on that one thread: the library's default of four threads,
// which wait for each other by spinning, took ten times as long on two processors as one thread does.
TEST_F(RealHelper, ComputesOnNoMoreThreadsThanItMayRunOn) {
  cpu_set_t usable;
  CPU_ZERO(&usable);
  ASSERT_EQ(::sched_getaffinity(0, sizeof usable, &usable), 0);
  int first = 0;
  while (!CPU_ISSET(first, &usable)) ++first;
  core::ProcessOptions options;
  options.pipe_stdin = true;
  auto helper = core::ChildProcess::spawn({"taskset", "-c", std::to_string(first), kHelper}, options);
  ASSERT_TRUE(helper) << helper.error();
  ASSERT_TRUE(helper->write_stdin(generate_line(4) + "\n"));
  auto reply = helper->read_line(60s);
  ASSERT_EQ(reply.status, core::LineStatus::line);
  auto parsed = protocol::parse_response(reply.text);
  ASSERT_TRUE(parsed) << parsed.error() << ": " << reply.text;
  EXPECT_FALSE(parsed->is_error) << parsed->text;
  ASSERT_TRUE(helper->write_stdin(protocol::encode_shutdown() + "\n"));
  EXPECT_EQ(helper->wait_for(10s), 0);
  EXPECT_NE(helper->stderr_text().find("llama-helper: context of 512 tokens, threads: 1\n"), std::string::npos)
      << helper->stderr_text();
}

TEST_F(RealHelper, EndOfInputEndsTheProcess) {
  auto helper = start();
  helper.close_stdin();
  EXPECT_EQ(helper.wait_for(10s), 0);
}

// The helper counts a text with the loaded model's own tokenizer: for a 40,000-character meeting in each
// script its count is what the same text costs as a prompt. A context of 64 tokens makes the helper answer
// a generation with the prompt's length at once.
class HelperTokens : public RealHelper, public ::testing::WithParamInterface<fakes::MeetingLanguage> {};

TEST_P(HelperTokens, AreThePromptsOwnCount) {
  const std::string text = fakes::meeting_transcript(GetParam().name, 40000);
  auto helper = start();
  ASSERT_TRUE(helper.write_stdin(protocol::encode_tokenize(text, model_.string()) + "\n"));
  auto counted = helper.read_line(60s);
  ASSERT_EQ(counted.status, core::LineStatus::line);
  auto starts = protocol::parse_tokens(counted.text);
  ASSERT_TRUE(starts) << starts.error();
  ASSERT_FALSE(starts->empty());
  EXPECT_TRUE(std::is_sorted(starts->begin(), starts->end()));
  EXPECT_LT(starts->back(), text.size());

  protocol::Request r;
  r.prompt = text;
  r.max_tokens = 1;
  r.context_size = 64;
  r.model_path = model_.string();
  ASSERT_TRUE(helper.write_stdin(protocol::encode(r) + "\n"));
  auto reply = helper.read_line(60s);
  ASSERT_EQ(reply.status, core::LineStatus::line);
  auto parsed = protocol::parse_response(reply.text);
  ASSERT_TRUE(parsed && parsed->is_error) << reply.text;
  const std::string lead = "Prompt is too long: ";
  ASSERT_TRUE(parsed->text.starts_with(lead)) << parsed->text;
  // The prompt holds the start token too.
  const std::uint64_t spent = std::stoull(parsed->text.substr(lead.size())) - 1;
  EXPECT_EQ(starts->size(), spent) << GetParam().name;
  EXPECT_EQ(llm::total_tokens(llm::costs_from_token_starts(text, *starts)), spent);
  RecordProperty("helper_tokens", std::to_string(spent));
  RecordProperty("estimate", std::to_string(llm::estimate_tokens(text)));
}

INSTANTIATE_TEST_SUITE_P(Helper, HelperTokens, ::testing::ValuesIn(fakes::meeting_languages()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RealHelper, BadRequestsAreAnsweredWithErrors) {
  auto helper = start();
  ASSERT_TRUE(
      helper.write_stdin("not json\n{\"type\":\"generate\",\"prompt\":\"x\",\"model_path\":\"/no/model.gguf\"}\n"));
  for (int i = 0; i < 2; ++i) {
    auto reply = helper.read_line(30s);
    ASSERT_EQ(reply.status, core::LineStatus::line);
    auto parsed = protocol::parse_response(reply.text);
    ASSERT_TRUE(parsed) << reply.text;
    EXPECT_TRUE(parsed->is_error) << reply.text;
  }
}

// The whole road of a built-in generation: the model file validated, the helper started, the reply read. Its
// model says one sentence and ends, for each of the two prompt formats of the catalogue.
TEST_F(RealHelper, GenerationWithTheBuiltInModelAnswersInWords) {
  char pattern[] = "/tmp/pvln-helper-says-XXXXXX";
  const fs::path root = ::mkdtemp(pattern);
  const std::string said = "Ship the release on Friday.";
  for (const auto& [name, mib] : {std::pair{"gemma3:1b", "920"}, std::pair{"gemma4:e2b", "2400"}}) {
    const fs::path model = *summary::summary_engine::models::get_model_path(root, name);
    fs::create_directories(model.parent_path());
    auto made = core::run_process({PVLN_MAKE_TINY_GGUF, PVLN_LLAMA_VOCAB, model.string(), mib, "--says", said});
    ASSERT_TRUE(made) << made.error();
    ASSERT_EQ(made->exit_code, 0) << made->stderr_text;
  }
  ::setenv(summary::summary_engine::kHelperVariable, kHelper.c_str(), 1);
  auto legacy = client::generate_with_builtin(root, "gemma3:1b", "You summarise.", "Summarise: hello there");
  auto current = client::generate_with_builtin(root, "gemma4:e2b", "You summarise.", "Summarise: hello there");
  client::force_shutdown_sidecar();
  ::unsetenv(summary::summary_engine::kHelperVariable);
  fs::remove_all(root);
  ASSERT_TRUE(legacy) << legacy.error();
  ASSERT_TRUE(current) << current.error();
  EXPECT_EQ(*legacy, said);
  EXPECT_EQ(*current, said);
}

}  // namespace
