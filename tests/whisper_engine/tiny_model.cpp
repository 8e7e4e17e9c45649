#include "whisper_engine/tiny_model.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace whisper_engine_test {

namespace {

constexpr std::int32_t kF32 = 0;
constexpr std::int32_t kF16 = 1;
constexpr std::int32_t kTextTokens = 50257;      // byte-level BPE tokens before the special ones
constexpr std::int32_t kFirstTimestamp = 50364;  // "<|0.00|>" of the multilingual vocabulary

class Writer {
 public:
  Writer(const std::filesystem::path& path, std::uint32_t seed, bool blank, bool f32_as_f16)
      : path_(path),
        out_(path, std::ios::binary | std::ios::trunc),
        rng_(seed),
        blank_(blank),
        f32_as_f16_(f32_as_f16) {
    if (!out_) throw std::runtime_error("cannot write " + path.string());
  }
  // A blank model's last weights are a hole: the file is given its whole length at the end.
  ~Writer() {
    out_.close();
    if (blank_) std::filesystem::resize_file(path_, length_);
  }
  void i32(std::int32_t v) { write(&v, 4); }
  void f32(float v) { write(&v, 4); }
  void bytes(const std::string& s) { write(s.data(), s.size()); }

  // kind: 'w' random weight, '1' ones (norm scales), '0' zeros (biases); the `rows` are filled with `row_value`.
  void tensor(const std::string& name, std::vector<std::int32_t> ne, std::int32_t type, char kind,
              std::vector<std::int64_t> rows = {}, float row_value = 0.0f) {
    if (f32_as_f16_ && type == kF32) type = kF16;
    i32(static_cast<std::int32_t>(ne.size()));
    i32(static_cast<std::int32_t>(name.size()));
    i32(type);
    std::int64_t n = 1;
    for (auto d : ne) {
      i32(d);
      n *= d;
    }
    bytes(name);
    if (blank_) {
      std::int64_t size = n * (type == kF16 ? 2 : 4);
      out_.seekp(size, std::ios::cur);
      length_ += static_cast<std::uint64_t>(size);
      return;
    }
    std::normal_distribution<float> normal(0.0f, 0.02f);
    // Filled in memory and written at once: the models of the published widths hold a hundred million values.
    std::vector<_Float16> halves(type == kF16 ? static_cast<std::size_t>(n) : 0);
    std::vector<float> floats(type == kF16 ? 0 : static_cast<std::size_t>(n));
    for (std::int64_t i = 0; i < n; ++i) {
      float v = kind == 'w' ? normal(rng_) : kind == '1' ? 1.0f : 0.0f;
      if (!rows.empty() && std::find(rows.begin(), rows.end(), i / ne[0]) != rows.end()) v = row_value;
      if (type == kF16)
        halves[static_cast<std::size_t>(i)] = static_cast<_Float16>(v);
      else
        floats[static_cast<std::size_t>(i)] = v;
    }
    if (type == kF16)
      write(halves.data(), halves.size() * sizeof(_Float16));
    else
      write(floats.data(), floats.size() * sizeof(float));
  }

 private:
  void write(const void* data, std::size_t size) {
    out_.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    length_ += size;
  }

  std::filesystem::path path_;
  std::ofstream out_;
  std::mt19937 rng_;
  bool blank_;
  bool f32_as_f16_;
  std::uint64_t length_ = 0;
};

void attention(Writer& w, const std::string& prefix, std::int32_t n) {
  w.tensor(prefix + "_ln.weight", {n}, kF32, '1');
  w.tensor(prefix + "_ln.bias", {n}, kF32, '0');
  w.tensor(prefix + ".query.weight", {n, n}, kF16, 'w');
  w.tensor(prefix + ".query.bias", {n}, kF32, '0');
  w.tensor(prefix + ".key.weight", {n, n}, kF16, 'w');
  w.tensor(prefix + ".value.weight", {n, n}, kF16, 'w');
  w.tensor(prefix + ".value.bias", {n}, kF32, '0');
  w.tensor(prefix + ".out.weight", {n, n}, kF16, 'w');
  w.tensor(prefix + ".out.bias", {n}, kF32, '0');
}

void mlp(Writer& w, const std::string& prefix, std::int32_t n) {
  w.tensor(prefix + ".mlp_ln.weight", {n}, kF32, '1');
  w.tensor(prefix + ".mlp_ln.bias", {n}, kF32, '0');
  w.tensor(prefix + ".mlp.0.weight", {n, 4 * n}, kF16, 'w');
  w.tensor(prefix + ".mlp.0.bias", {4 * n}, kF32, '0');
  w.tensor(prefix + ".mlp.2.weight", {4 * n, n}, kF16, 'w');
  w.tensor(prefix + ".mlp.2.bias", {n}, kF32, '0');
}

void write_model(const std::filesystem::path& path, std::uint32_t seed, TinyModelShape s, bool blank) {
  Writer w(path, seed, blank, s.f32_as_f16);
  w.i32(0x67676D6C);  // "lmgg"
  const std::int32_t text_head = s.n_text_head ? s.n_text_head : s.n_head;
  const std::int32_t text_layer = s.n_text_layer ? s.n_text_layer : s.n_layer;
  for (auto v : {s.n_vocab, s.n_audio_ctx, s.n_state, s.n_head, s.n_layer, s.n_text_ctx, s.n_state, text_head,
                 text_layer, s.n_mels, kF16})
    w.i32(v);

  // Mel filter bank: n_mels x 201 FFT bins.
  w.i32(s.n_mels);
  w.i32(201);
  for (int m = 0; m < s.n_mels; ++m)
    for (int f = 0; f < 201; ++f) w.f32(f == m * 2 + 1 ? 1.0f : 0.0f);

  w.i32(kTextTokens);
  for (int i = 0; i < kTextTokens; ++i) {
    std::string word =
        i < 256 ? std::string(1, static_cast<char>(i < 32 || i > 126 ? 'a' + i % 26 : i)) : " w" + std::to_string(i);
    w.i32(static_cast<std::int32_t>(word.size()));
    w.bytes(word);
  }

  const std::int32_t n = s.n_state;
  w.tensor("encoder.positional_embedding", {n, s.n_audio_ctx}, kF32, 'w');
  w.tensor("encoder.conv1.weight", {3, s.n_mels, n}, kF16, 'w');
  w.tensor("encoder.conv1.bias", {1, n}, kF32, '0');
  w.tensor("encoder.conv2.weight", {3, n, n}, kF16, 'w');
  w.tensor("encoder.conv2.bias", {1, n}, kF32, '0');
  w.tensor("encoder.ln_post.weight", {n}, kF32, '1');
  w.tensor("encoder.ln_post.bias", {n}, kF32, '0');
  for (int l = 0; l < s.n_layer; ++l) {
    std::string block = "encoder.blocks." + std::to_string(l);
    mlp(w, block, n);
    attention(w, block + ".attn", n);
  }
  w.tensor("decoder.positional_embedding", {n, s.n_text_ctx}, kF32, 'w');
  // The final norm gives the same vector at every step and the end-of-text row lines up with it, so each
  // window ends at once and confidently: random text would fail every quality threshold and run the whole
  // temperature fallback.
  // whisper.cpp's special tokens stand one further in the multilingual vocabularies than in the English-only one.
  const std::int64_t shift = s.n_vocab > 51864 ? 0 : -1;
  std::vector<std::int64_t> lined_up{kTextTokens + shift};
  if (s.opens_with_timestamp) lined_up.push_back(kFirstTimestamp + shift);
  w.tensor("decoder.token_embedding.weight", {n, s.n_vocab}, kF16, 'w', lined_up, 0.5f);
  w.tensor("decoder.ln.weight", {n}, kF32, '0');
  w.tensor("decoder.ln.bias", {n}, kF32, '1');
  for (int l = 0; l < text_layer; ++l) {
    std::string block = "decoder.blocks." + std::to_string(l);
    mlp(w, block, n);
    attention(w, block + ".attn", n);
    attention(w, block + ".cross_attn", n);
  }
}

}  // namespace

void write_tiny_model(const std::filesystem::path& path, std::uint32_t seed, TinyModelShape shape) {
  write_model(path, seed, shape, false);
}

void write_blank_model(const std::filesystem::path& path, std::uint64_t at_least, TinyModelShape shape) {
  // Grown as the published models grow, in layers and then in width, within what the engine runs.
  write_model(path, 1, shape, true);
  while (std::filesystem::file_size(path) < at_least) {
    if (shape.n_layer < 32) {
      shape.n_layer = std::min(32, shape.n_layer * 2);
    } else if (shape.n_state < 1280) {
      shape.n_state += 64;
    } else {
      throw std::runtime_error("no blank model of the published shapes is that large");
    }
    write_model(path, 1, shape, true);
  }
}

void set_header_value(const std::filesystem::path& path, HeaderValue which, std::int32_t value) {
  std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
  file.seekp(4 + 4 * static_cast<int>(which));
  file.write(reinterpret_cast<const char*>(&value), 4);
}

}  // namespace whisper_engine_test
