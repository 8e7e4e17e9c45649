// make-tiny-gguf: writes a language model in the real GGUF layout that llama.cpp loads and runs, with random
// weights: the tokenizer of a vocabulary file, llama architecture, 2 layers, width 64. A size in MiB pads the
// file with a hole at its end, so that it reads as a model of that size without using the disk. With
// --says TEXT, every generation is TEXT and then the end-of-text token, whatever the prompt: for roads that
// need the model to answer in words (TEXT holds no line feed, its tokens can be told apart — a token that
// comes again is spelt in bytes, once — and the prompt must not end with one of them). Without it the model
// never ends and speaks at random.
//
//   make-tiny-gguf <vocab.gguf> <out.gguf> [size-MiB] [--says TEXT]

#include <ggml.h>
#include <gguf.h>
#include <llama.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 64;
constexpr int kLayers = 2;
constexpr int kHeads = 4;
constexpr int kFeedForward = 128;
constexpr std::uint32_t kContext = 32768;

struct Tensors {
  ggml_context* ctx = nullptr;
  std::vector<ggml_tensor*> all;
  std::mt19937 random{20240611};

  ggml_tensor* add(const std::string& name, std::int64_t ne0, std::int64_t ne1 = 0) {
    ggml_tensor* t =
        ne1 ? ggml_new_tensor_2d(ctx, GGML_TYPE_F32, ne0, ne1) : ggml_new_tensor_1d(ctx, GGML_TYPE_F32, ne0);
    ggml_set_name(t, name.c_str());
    auto* data = static_cast<float*>(t->data);
    const bool norm = ne1 == 0;
    std::normal_distribution<float> weight(0.0f, 0.02f);
    for (std::int64_t i = 0; i < ggml_nelements(t); ++i) data[i] = norm ? 1.0f : weight(random);
    all.push_back(t);
    return t;
  }
};

// The tokens of `text` in the vocabulary, each used once: a token that comes again is spelt by the byte tokens
// of its text instead. Empty when the text cannot be spelt so.
std::vector<llama_token> distinct_tokens(const char* vocab_path, const std::string& text) {
  llama_backend_init();
  llama_model_params params = llama_model_default_params();
  params.vocab_only = true;
  llama_model* model = llama_model_load_from_file(vocab_path, params);
  if (!model) return {};
  const llama_vocab* vocab = llama_model_get_vocab(model);
  std::vector<llama_token> tokens(text.size() + 8);
  const int n = llama_tokenize(vocab, text.data(), static_cast<std::int32_t>(text.size()), tokens.data(),
                               static_cast<std::int32_t>(tokens.size()), false, false);
  tokens.resize(static_cast<std::size_t>(std::max(n, 0)));
  auto byte_token = [&](unsigned char byte) -> llama_token {
    char name[8];
    std::snprintf(name, sizeof name, "<0x%02X>", byte);
    for (llama_token t = 0; t < llama_vocab_n_tokens(vocab); ++t)
      if (std::string(llama_vocab_get_text(vocab, t)) == name) return t;
    return LLAMA_TOKEN_NULL;
  };
  std::vector<llama_token> chain;
  auto used = [&](llama_token t) { return std::find(chain.begin(), chain.end(), t) != chain.end(); };
  for (const llama_token t : tokens) {
    if (!used(t)) {
      chain.push_back(t);
      continue;
    }
    char piece[64];
    const int length = llama_token_to_piece(vocab, t, piece, sizeof piece, 0, false);
    for (int i = 0; i < length; ++i) {
      const llama_token b = byte_token(static_cast<unsigned char>(piece[i]));
      if (b == LLAMA_TOKEN_NULL || used(b)) chain.clear();
      if (chain.empty()) break;
      chain.push_back(b);
    }
    if (chain.empty()) break;
  }
  llama_model_free(model);
  llama_backend_free();
  return chain;
}

// Every token outside `chain` embeds alike (the start); the chain's tokens embed apart, each predicting the
// next one, the last predicting the end token. The blocks add nothing, so each prediction depends on the
// current token alone.
void says(Tensors& tensors, const std::vector<llama_token>& chain, std::int64_t end_token) {
  for (auto* t : tensors.all) {
    const std::string name = ggml_get_name(t);
    auto* data = static_cast<float*>(t->data);
    if (name.ends_with("attn_output.weight") || name.ends_with("ffn_down.weight"))
      std::fill(data, data + ggml_nelements(t), 0.0f);
    if (name == "token_embd.weight") {
      const std::int64_t rows = ggml_nelements(t) / kWidth;
      for (std::int64_t row = 0; row < rows; ++row) {
        float* at = data + row * kWidth;
        std::fill(at, at + kWidth, 0.0f);
        const auto place = std::find(chain.begin(), chain.end(), row);
        at[place == chain.end() ? 0 : place - chain.begin() + 1] = 1.0f;
      }
    }
    if (name == "output.weight") {
      // After the normalisation a one-hot state is 8 there: a logit of 64 outweighs the whole vocabulary.
      for (std::size_t i = 0; i <= chain.size(); ++i) {
        const std::int64_t next = i < chain.size() ? chain[i] : end_token;
        float* at = data + next * kWidth;
        std::fill(at, at + kWidth, 0.0f);
        at[i] = 8.0f;
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<std::string> text;
  if (argc > 4 && std::string(argv[argc - 2]) == "--says") {
    text = argv[argc - 1];
    argc -= 2;
  }
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: make-tiny-gguf <vocab.gguf> <out.gguf> [size-MiB] [--says TEXT]\n");
    return EXIT_FAILURE;
  }
  std::vector<llama_token> chain;
  if (text) {
    chain = distinct_tokens(argv[1], *text);
    if (chain.empty() || chain.size() >= kWidth || text->find('\n') != std::string::npos) {
      std::fprintf(stderr, "make-tiny-gguf: cannot say \"%s\" in at most %d distinct tokens\n", text->c_str(),
                   kWidth - 1);
      return EXIT_FAILURE;
    }
  }
  gguf_init_params vocab_params{true, nullptr};
  gguf_context* vocab = gguf_init_from_file(argv[1], vocab_params);
  if (!vocab) {
    std::fprintf(stderr, "make-tiny-gguf: cannot read %s\n", argv[1]);
    return EXIT_FAILURE;
  }
  const std::int64_t tokens_key = gguf_find_key(vocab, "tokenizer.ggml.tokens");
  if (tokens_key < 0) {
    std::fprintf(stderr, "make-tiny-gguf: %s has no tokenizer\n", argv[1]);
    return EXIT_FAILURE;
  }
  const auto n_vocab = static_cast<std::int64_t>(gguf_get_arr_n(vocab, tokens_key));
  const std::int64_t end_key = gguf_find_key(vocab, "tokenizer.ggml.eos_token_id");
  if (text && end_key < 0) {
    std::fprintf(stderr, "make-tiny-gguf: %s names no end-of-text token\n", argv[1]);
    return EXIT_FAILURE;
  }
  const std::int64_t end_token = end_key >= 0 ? static_cast<std::int64_t>(gguf_get_val_u32(vocab, end_key)) : 0;

  gguf_context* out = gguf_init_empty();
  gguf_set_kv(out, vocab);
  gguf_free(vocab);
  gguf_set_val_str(out, "general.architecture", "llama");
  gguf_set_val_str(out, "general.name", "tiny random llama");
  gguf_set_val_u32(out, "llama.context_length", kContext);
  gguf_set_val_u32(out, "llama.embedding_length", kWidth);
  gguf_set_val_u32(out, "llama.block_count", kLayers);
  gguf_set_val_u32(out, "llama.feed_forward_length", kFeedForward);
  gguf_set_val_u32(out, "llama.attention.head_count", kHeads);
  gguf_set_val_u32(out, "llama.attention.head_count_kv", kHeads);
  gguf_set_val_u32(out, "llama.rope.dimension_count", kWidth / kHeads);
  gguf_set_val_f32(out, "llama.attention.layer_norm_rms_epsilon", 1e-5f);
  gguf_set_val_u32(out, "general.file_type", 0);  // all F32

  const std::size_t matrices = 2 * kWidth * n_vocab + kLayers * (4 * kWidth * kWidth + 3 * kWidth * kFeedForward);
  ggml_init_params params{(matrices + kWidth * (2 * kLayers + 1)) * sizeof(float) + 64 * ggml_tensor_overhead(),
                          nullptr, false};
  Tensors tensors{ggml_init(params)};
  tensors.add("token_embd.weight", kWidth, n_vocab);
  tensors.add("output_norm.weight", kWidth);
  tensors.add("output.weight", kWidth, n_vocab);
  for (int layer = 0; layer < kLayers; ++layer) {
    const std::string b = "blk." + std::to_string(layer) + ".";
    tensors.add(b + "attn_norm.weight", kWidth);
    tensors.add(b + "attn_q.weight", kWidth, kWidth);
    tensors.add(b + "attn_k.weight", kWidth, kWidth);
    tensors.add(b + "attn_v.weight", kWidth, kWidth);
    tensors.add(b + "attn_output.weight", kWidth, kWidth);
    tensors.add(b + "ffn_norm.weight", kWidth);
    tensors.add(b + "ffn_gate.weight", kWidth, kFeedForward);
    tensors.add(b + "ffn_down.weight", kFeedForward, kWidth);
    tensors.add(b + "ffn_up.weight", kWidth, kFeedForward);
  }
  if (text) says(tensors, chain, end_token);
  for (auto* t : tensors.all) gguf_add_tensor(out, t);
  if (!gguf_write_to_file(out, argv[2], false)) {
    std::fprintf(stderr, "make-tiny-gguf: cannot write %s\n", argv[2]);
    return EXIT_FAILURE;
  }
  gguf_free(out);
  ggml_free(tensors.ctx);

  if (argc == 4) {
    const auto size = static_cast<off_t>(std::strtoull(argv[3], nullptr, 10)) * 1024 * 1024;
    if (::truncate(argv[2], size) != 0) {
      std::perror("make-tiny-gguf: truncate");
      return EXIT_FAILURE;
    }
  }
  return EXIT_SUCCESS;
}
