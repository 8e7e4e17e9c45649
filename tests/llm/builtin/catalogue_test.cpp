/*
 * Checks the built-in model catalogue through its free functions: filling the two prompt
 * templates, finding models and their file paths, and listing the rows with their sampling and
 * download addresses. The cases share no fixture; the last one sets the two host variables for a
 * single call and unsets them again.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include "llm/builtin/models.h"

namespace {

namespace models = summary::summary_engine::models;

TEST(Catalogue, TemplatesAreTheExactPromptFormats) {
  // Each placeholder filled with itself leaves the template text as it is.
  auto gemma4 = models::format_prompt("gemma4", "{system_prompt}", "{user_prompt}");
  auto gemma3 = models::format_prompt("gemma3", "{system_prompt}", "{user_prompt}");
  ASSERT_TRUE(gemma4 && gemma3);
  // The placeholders take 15 and 13 characters, so 111 leaves 83 for the gemma4 markup and 117
  // leaves 89 for gemma3; one added or lost character shows up here.
  EXPECT_EQ(gemma4->size(), 111u);
  EXPECT_EQ(gemma3->size(), 117u);
  EXPECT_EQ(*models::format_prompt("gemma4", "", ""),
            "<|turn>system\n<turn|>\n<|turn>user\n<turn|>\n<|turn>model\n<|channel>thought\n<channel|>");
  EXPECT_EQ(*models::format_prompt("gemma3", "S", "U"),
            "<start_of_turn>user\nS<end_of_turn>\n<start_of_turn>user\nU<end_of_turn>\n<start_of_turn>model\n");
}

TEST(Catalogue, TheUserPromptFillsItsPlaceholderInsideTheSystemPromptButNotTheOtherWay) {
  // The system prompt goes in first and the user prompt second, so {user_prompt} inside the system
  // text is filled, while {system_prompt} inside the user's text arrives too late and stays
  // literal.
  EXPECT_EQ(*models::format_prompt("gemma3", "say {user_prompt}", "hi {system_prompt}"),
            "<start_of_turn>user\nsay hi {system_prompt}<end_of_turn>\n<start_of_turn>user\nhi "
            "{system_prompt}<end_of_turn>\n<start_of_turn>model\n");
}

TEST(Catalogue, OnlyTheTwoTemplateIdsExist) {
  for (const char* id : {"Gemma4", "gemma4 ", "llama"}) {
    auto prompt = models::format_prompt(id, "s", "u");
    ASSERT_FALSE(prompt);
    EXPECT_EQ(prompt.error(), std::string("Unknown template: ") + id);
  }
}

TEST(Catalogue, LookUpIsExact) {
  EXPECT_EQ(models::get_model_by_name("gemma3:4b")->display_name, "Gemma 3 4B (Legacy Balanced)");
  // The last name is a template id, which does not count as a model name.
  for (const char* name : {"Gemma4:E4B", " gemma4:e4b", "gemma4:e4b ", "gemma4"})
    EXPECT_FALSE(models::get_model_by_name(name)) << name;
  EXPECT_EQ(*models::get_model_path("/data", "gemma3:1b"), "/data/models/summary/gemma-3-1b-it-Q8_0.gguf");
  EXPECT_EQ(models::get_model_path("/data", "gemma4").error(), "Unknown model: gemma4");
}

TEST(Catalogue, RowsHaveTheirSamplingAndAddressesOnTheConfiguredHosts) {
  ::setenv(models::kHubHostVariable, "http://hub.test", 1);
  ::setenv(models::kLegacyHostVariable, "http://legacy.test", 1);
  // The rows carry finished addresses, so the variables can be unset before a failing assertion
  // ends the test early.
  auto rows = models::get_available_models();
  ::unsetenv(models::kHubHostVariable);
  ::unsetenv(models::kLegacyHostVariable);
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0].download_url,
            "http://hub.test/unsloth/gemma-4-E4B-it-qat-GGUF/resolve/main/gemma-4-E4B-it-qat-UD-Q4_K_XL.gguf");
  EXPECT_TRUE(rows[0].mirror_urls.empty());
  // Row 3 asks the legacy host first and has the hub as its mirror.
  EXPECT_EQ(rows[3].download_url, "http://legacy.test/models/gemma-3-1b-it-Q8_0.gguf");
  EXPECT_EQ(
      rows[3].mirror_urls,
      std::vector<std::string>{"http://hub.test/ggml-org/gemma-3-1b-it-GGUF/resolve/main/gemma-3-1b-it-Q8_0.gguf"});
  EXPECT_EQ(rows[0].sampling.stop_tokens, (std::vector<std::string>{"<turn|>", "<eos>"}));
  EXPECT_EQ(rows[4].sampling.stop_tokens, std::vector<std::string>{"<end_of_turn>"});
  for (const auto& row : rows) {
    EXPECT_EQ(row.sampling.temperature, 1.0f);
    EXPECT_EQ(row.sampling.top_k, 64);
    EXPECT_EQ(row.sampling.top_p, 0.95f);
  }
}

}  // namespace
