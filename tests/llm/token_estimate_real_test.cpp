// The estimate against real tokenizers: the vocabularies of Llama 3, Qwen 2 and Gemma that llama.cpp ships
// with its source (models/ggml-vocab-*.gguf), loaded without weights, on meeting talk in each script and on
// text dense in digits, capitals or links (tests/llm/token_samples). For every sample the estimate lies
// within a quarter over the hungriest of the three and never a tenth under any of them. The table it prints
// (ctest --output-on-failure, or the executable itself) also shows Llama 2's older vocabulary, which the
// estimate does not bound.
#include <gtest/gtest.h>
#include <llama.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fakes/meeting_lines.h"
#include "llm/token_estimate.h"

namespace {

namespace fs = std::filesystem;

struct Vocabulary {
  std::string name;
  bool bounded = true;  // the estimate answers for it
  llama_model* model = nullptr;
};

struct Sample {
  std::string name;
  std::string text;
};

std::string bytes_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::size_t characters(std::string_view text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

class RealTokenizers : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    llama_backend_init();
    llama_log_set([](ggml_log_level, const char*, void*) {}, nullptr);
    for (auto [name, bounded] : std::vector<std::pair<std::string, bool>>{
             {"llama-bpe", true}, {"qwen2", true}, {"gemma-4", true}, {"llama-spm", false}}) {
      llama_model_params params = llama_model_default_params();
      params.vocab_only = true;
      const std::string path = std::string(PVLN_LLAMA_MODELS) + "/ggml-vocab-" + name + ".gguf";
      vocabularies().push_back({name, bounded, llama_model_load_from_file(path.c_str(), params)});
    }
  }
  static void TearDownTestSuite() {
    for (auto& v : vocabularies())
      if (v.model) llama_model_free(v.model);
    vocabularies().clear();
    llama_backend_free();
  }
  static std::vector<Vocabulary>& vocabularies() {
    static std::vector<Vocabulary> list;
    return list;
  }

  static std::uint64_t count(const Vocabulary& v, const std::string& text) {
    const llama_vocab* vocab = llama_model_get_vocab(v.model);
    std::vector<llama_token> tokens(text.size() + 16);
    const int n = llama_tokenize(vocab, text.data(), static_cast<std::int32_t>(text.size()), tokens.data(),
                                 static_cast<std::int32_t>(tokens.size()), false, false);
    return static_cast<std::uint64_t>(std::max(n, 0));
  }
};

std::vector<Sample> samples() {
  std::vector<Sample> out;
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(fs::path(PVLN_SOURCE_DIR) / "tests/llm/token_samples"))
    files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  for (const auto& file : files) out.push_back({file.stem().string(), bytes_of(file)});
  // The meeting lines the other tests size texts with, emoji among them.
  for (const auto& language : fakes::meeting_languages())
    out.push_back({"meeting-" + std::string(language.name), fakes::meeting_transcript(language.name, 4000)});
  return out;
}

TEST_F(RealTokenizers, TheEstimateIsWithinAQuarterOverAndATenthUnderEachScript) {
  for (const auto& v : vocabularies()) ASSERT_NE(v.model, nullptr) << "cannot read the vocabulary " << v.name;
  std::printf("%-20s %6s %8s", "sample", "chars", "estimate");
  for (const auto& v : vocabularies()) std::printf(" %10s", v.name.c_str());
  std::printf(" %9s %9s\n", "/hungriest", "/thriftiest");
  for (const auto& sample : samples()) {
    const std::uint64_t estimate = llm::estimate_tokens(sample.text);
    std::uint64_t hungriest = 0;
    std::uint64_t thriftiest = ~std::uint64_t{0};
    std::printf("%-20s %6zu %8llu", sample.name.c_str(), characters(sample.text),
                static_cast<unsigned long long>(estimate));
    for (const auto& v : vocabularies()) {
      const std::uint64_t real = count(v, sample.text);
      std::printf(" %10llu", static_cast<unsigned long long>(real));
      if (!v.bounded) continue;
      hungriest = std::max(hungriest, real);
      thriftiest = std::min(thriftiest, real);
      const double ratio = static_cast<double>(estimate) / static_cast<double>(real);
      EXPECT_GE(ratio, 0.9) << sample.name << " with " << v.name << ": " << estimate << " for " << real;
    }
    const double over = static_cast<double>(estimate) / static_cast<double>(hungriest);
    std::printf(" %10.2f %11.2f\n", over, static_cast<double>(estimate) / static_cast<double>(thriftiest));
    EXPECT_LE(over, 1.25) << sample.name << ": " << estimate << " for at most " << hungriest;
  }
}

}  // namespace
