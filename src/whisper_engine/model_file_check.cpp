#include "whisper_engine/model_file_check.h"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

namespace whisper_engine {

namespace {

// A name read from a damaged file, as a reason can show it: printable ASCII as it is, every other byte as
// \xNN (the reason goes into the interface's JSON and the log, which take text only).
std::string shown(std::string_view name) {
  std::string out;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F && byte != '\\')
      out += c;
    else
      out += fmt::format("\\x{:02X}", byte);
  }
  return out;
}

// The byte order whisper.cpp reads: little-endian, as written on every machine it runs on.
constexpr std::int32_t kMelBins = 201;  // 1 + 400 / 2 FFT bins
constexpr std::size_t kLongestTensorName = 64;
// A tensor record holds at least its three numbers, one dimension, one name byte and one data byte.
constexpr std::uint64_t kSmallestTensorRecord = 12 + 4 + 1 + 1;

struct TypeSize {
  std::int32_t type;
  std::int64_t block;  // elements per block
  std::int64_t bytes;  // bytes per block
};

// The ggml tensor types a Whisper weight type can name, with their block layout.
constexpr std::array<TypeSize, 26> kTypeSizes{{
    {0, 1, 4},     {1, 1, 2},      {2, 32, 18},    {3, 32, 20},    {6, 32, 22},    {7, 32, 24},    {8, 32, 34},
    {10, 256, 84}, {11, 256, 110}, {12, 256, 144}, {13, 256, 176}, {14, 256, 210}, {16, 256, 66},  {17, 256, 74},
    {18, 256, 98}, {19, 256, 50},  {20, 32, 18},   {21, 256, 110}, {22, 256, 82},  {23, 256, 136}, {29, 256, 56},
    {30, 1, 2},    {39, 32, 17},   {40, 64, 36},   {41, 128, 18},  {9, 32, 36},
}};

// The header's weight type (its value modulo 1000) and the tensor type it stands for; any other value makes
// ggml assert.
constexpr std::array<std::pair<std::int32_t, std::int32_t>, 25> kWeightTypes{{
    {0, 0},   {1, 1},   {2, 2},   {3, 3},   {7, 8},   {8, 6},   {9, 7},   {10, 10}, {11, 11},
    {12, 12}, {13, 13}, {14, 14}, {15, 16}, {16, 17}, {17, 18}, {18, 19}, {19, 20}, {20, 21},
    {21, 22}, {22, 23}, {23, 29}, {24, 30}, {25, 39}, {26, 40}, {27, 41},
}};

constexpr std::int32_t kF32 = 0;
constexpr std::int32_t kF16 = 1;

const TypeSize* type_size(std::int32_t type) {
  for (const auto& t : kTypeSizes)
    if (t.type == type) return &t;
  return nullptr;
}

std::optional<std::int32_t> tensor_type_of(std::int32_t weight_type) {
  for (auto [w, t] : kWeightTypes)
    if (w == weight_type) return t;
  return std::nullopt;
}

class Reader {
 public:
  Reader(std::FILE* file, std::uint64_t size) : file_(file), size_(size), at_(4) {}
  std::uint64_t left() const { return at_ < size_ ? size_ - at_ : 0; }
  bool i32(std::int32_t& value) {
    unsigned char b[4];
    if (left() < 4 || std::fread(b, 1, 4, file_) != 4) return false;
    at_ += 4;
    value = static_cast<std::int32_t>(b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<std::uint32_t>(b[3]) << 24));
    return true;
  }
  bool text(std::string& out, std::size_t length) {
    out.resize(length);
    if (left() < length || std::fread(out.data(), 1, length, file_) != length) return false;
    at_ += length;
    return true;
  }
  bool skip(std::uint64_t length) {
    if (left() < length) return false;
    // Short runs (the vocabulary's tokens) are read through the stream's buffer: a seek each would cost a
    // system call per token.
    if (length <= sizeof(scratch_)) {
      if (std::fread(scratch_, 1, length, file_) != length) return false;
    } else if (::fseeko(file_, static_cast<off_t>(length), SEEK_CUR) != 0) {
      return false;
    }
    at_ += length;
    return true;
  }

 private:
  std::FILE* file_;
  std::uint64_t size_;
  std::uint64_t at_;
  char scratch_[4096];
};

struct Header {
  std::int32_t n_vocab, n_audio_ctx, n_audio_state, n_audio_head, n_audio_layer, n_text_ctx, n_text_state, n_text_head,
      n_text_layer, n_mels, ftype;
};

// What this engine runs: the published Whisper shapes (tiny to large-v3 and turbo, with their distilled and
// fine-tuned kin) and smaller ones. whisper.cpp sizes its buffers and graphs from these numbers unchecked, so a
// file that agrees with itself on, say, a 200,000-token decoder context still ends the process inside it.
struct Bound {
  const char* name;
  std::int32_t Header::*field;
  std::int32_t least;
  std::int32_t most;
};
constexpr std::array<Bound, 10> kBounds{{
    // English-only, multilingual and large-v3; whisper.cpp places its special tokens by this number.
    {"n_vocab", &Header::n_vocab, 51864, 51866},
    // 30 s windows of 10 ms frames, halved by the second convolution.
    {"n_audio_ctx", &Header::n_audio_ctx, 1500, 1500},
    {"n_audio_state", &Header::n_audio_state, 1, 1280},
    // The attention scores of a window grow with the heads: 64 at the widest is half a gigabyte.
    {"n_audio_head", &Header::n_audio_head, 1, 64},
    {"n_audio_layer", &Header::n_audio_layer, 1, 32},
    // The start sequence, a prompt of half the context and the text must fit.
    {"n_text_ctx", &Header::n_text_ctx, 32, 448},
    {"n_text_state", &Header::n_text_state, 1, 1280},
    {"n_text_head", &Header::n_text_head, 1, 64},
    // More decoder layers outgrow whisper.cpp's fixed graph size.
    {"n_text_layer", &Header::n_text_layer, 1, 32},
    // One mel spectrogram row per band of all the audio: 80 and 128 are published.
    {"n_mels", &Header::n_mels, 1, 128},
}};

using Shape = std::array<std::int64_t, 4>;

// One layer's tensors: the 15 every block has, then the 9 of the decoder's cross attention.
struct LayerTensor {
  std::string_view suffix;
  Shape (*shape)(std::int64_t n);
};
constexpr Shape vec(std::int64_t n) { return {n, 1, 1, 1}; }
constexpr Shape square(std::int64_t n) { return {n, n, 1, 1}; }
constexpr std::array<LayerTensor, 24> kLayerTensors{{
    {"mlp_ln.weight", vec},
    {"mlp_ln.bias", vec},
    {"mlp.0.weight",
     [](std::int64_t n) -> Shape {
       return {n, 4 * n, 1, 1};
     }},
    {"mlp.0.bias",
     [](std::int64_t n) -> Shape {
       return {4 * n, 1, 1, 1};
     }},
    {"mlp.2.weight",
     [](std::int64_t n) -> Shape {
       return {4 * n, n, 1, 1};
     }},
    {"mlp.2.bias", vec},
    {"attn_ln.weight", vec},
    {"attn_ln.bias", vec},
    {"attn.query.weight", square},
    {"attn.query.bias", vec},
    {"attn.key.weight", square},
    {"attn.value.weight", square},
    {"attn.value.bias", vec},
    {"attn.out.weight", square},
    {"attn.out.bias", vec},
    {"cross_attn_ln.weight", vec},
    {"cross_attn_ln.bias", vec},
    {"cross_attn.query.weight", square},
    {"cross_attn.query.bias", vec},
    {"cross_attn.key.weight", square},
    {"cross_attn.value.weight", square},
    {"cross_attn.value.bias", vec},
    {"cross_attn.out.weight", square},
    {"cross_attn.out.bias", vec},
}};
constexpr std::size_t kEncoderLayerTensors = 15;
constexpr std::size_t kDecoderLayerTensors = 24;
constexpr std::size_t kFixedTensors = 11;

// Where a tensor name sits among all the tensors the header names, and the shape it must have.
struct Slot {
  std::uint64_t index;
  Shape shape;
};

class Layout {
 public:
  explicit Layout(const Header& h) : h_(h) {}
  std::uint64_t count() const {
    return kFixedTensors + kEncoderLayerTensors * static_cast<std::uint64_t>(h_.n_audio_layer) +
           kDecoderLayerTensors * static_cast<std::uint64_t>(h_.n_text_layer);
  }
  std::optional<Slot> find(std::string_view name) const {
    const std::int64_t a = h_.n_audio_state, t = h_.n_text_state;
    const std::array<std::pair<std::string_view, Shape>, kFixedTensors> fixed{{
        {"encoder.positional_embedding", {a, h_.n_audio_ctx, 1, 1}},
        {"encoder.conv1.weight", {3, h_.n_mels, a, 1}},
        {"encoder.conv1.bias", {1, a, 1, 1}},
        {"encoder.conv2.weight", {3, a, a, 1}},
        {"encoder.conv2.bias", {1, a, 1, 1}},
        {"encoder.ln_post.weight", vec(a)},
        {"encoder.ln_post.bias", vec(a)},
        {"decoder.positional_embedding", {t, h_.n_text_ctx, 1, 1}},
        {"decoder.token_embedding.weight", {t, h_.n_vocab, 1, 1}},
        {"decoder.ln.weight", vec(t)},
        {"decoder.ln.bias", vec(t)},
    }};
    for (std::size_t i = 0; i < fixed.size(); ++i)
      if (fixed[i].first == name) return Slot{i, fixed[i].second};
    if (auto slot = in_block(name, "encoder.blocks.", h_.n_audio_layer, kEncoderLayerTensors, a, kFixedTensors))
      return slot;
    return in_block(name, "decoder.blocks.", h_.n_text_layer, kDecoderLayerTensors, t,
                    kFixedTensors + kEncoderLayerTensors * static_cast<std::uint64_t>(h_.n_audio_layer));
  }

 private:
  static std::optional<Slot> in_block(std::string_view name, std::string_view prefix, std::int32_t layers,
                                      std::size_t per_layer, std::int64_t n, std::uint64_t first) {
    if (!name.starts_with(prefix)) return std::nullopt;
    name.remove_prefix(prefix.size());
    auto dot = name.find('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    std::string_view digits = name.substr(0, dot);
    std::int32_t layer = -1;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), layer);
    // whisper.cpp names layers with %d: "07" or "+7" is a name it does not know.
    if (ec != std::errc() || end != digits.data() + digits.size() || layer < 0 || layer >= layers ||
        std::to_string(layer) != digits)
      return std::nullopt;
    std::string_view suffix = name.substr(dot + 1);
    for (std::size_t i = 0; i < per_layer; ++i) {
      if (kLayerTensors[i].suffix == suffix)
        return Slot{first + static_cast<std::uint64_t>(layer) * per_layer + i, kLayerTensors[i].shape(n)};
    }
    return std::nullopt;
  }

  const Header& h_;
};

std::string shape_text(const Shape& s, int dims) {
  std::string out = "[";
  for (int i = 0; i < dims; ++i) out += (i ? ", " : "") + std::to_string(s[i]);
  return out + "]";
}

int used_dims(const Shape& s) {
  int dims = 4;
  while (dims > 1 && s[dims - 1] == 1) --dims;
  return dims;
}

std::expected<void, std::string> check_header(const Header& h, std::uint64_t file_size) {
  for (const auto& bound : kBounds) {
    const std::int32_t value = h.*bound.field;
    if (value >= bound.least && value <= bound.most) continue;
    if (value <= 0)
      return std::unexpected(fmt::format("the model header gives {} = {}; it must be positive", bound.name, value));
    if (bound.least == bound.most)
      return std::unexpected(
          fmt::format("the model header gives {} = {}; Whisper models have {}", bound.name, value, bound.least));
    return std::unexpected(fmt::format("the model header gives {} = {}; Whisper models have {} to {}", bound.name,
                                       value, bound.least, bound.most));
  }
  auto tensor_type = h.ftype < 0 ? std::nullopt : tensor_type_of(h.ftype % 1000);
  if (!tensor_type) return std::unexpected(fmt::format("unknown weight type {} in the model header", h.ftype));
  if (h.n_audio_state != h.n_text_state)
    return std::unexpected(fmt::format("the model header gives different audio and text widths ({} and {})",
                                       h.n_audio_state, h.n_text_state));
  if (h.n_audio_state % h.n_audio_head != 0 || h.n_text_state % h.n_text_head != 0)
    return std::unexpected(fmt::format("the model width {} does not divide into {} and {} attention heads",
                                       h.n_audio_state, h.n_audio_head, h.n_text_head));
  if (h.n_audio_state % type_size(*tensor_type)->block != 0)
    return std::unexpected(fmt::format("the model width {} does not fit weight type {}", h.n_audio_state, h.ftype));
  std::uint64_t tensors = Layout(h).count();
  if (tensors > file_size / kSmallestTensorRecord)
    return std::unexpected(
        fmt::format("the model header names {} tensors, more than a file of {} bytes can hold", tensors, file_size));
  return {};
}

std::expected<void, std::string> check_vocabulary(Reader& in, const Header& h) {
  std::int32_t n_mel = 0, n_fft = 0;
  if (!in.i32(n_mel) || !in.i32(n_fft)) return std::unexpected("the model file ends inside its mel filters");
  if (n_mel != h.n_mels || n_fft != kMelBins)
    return std::unexpected(
        fmt::format("the mel filters are {} x {}; the model needs {} x {}", n_mel, n_fft, h.n_mels, kMelBins));
  if (!in.skip(static_cast<std::uint64_t>(n_mel) * static_cast<std::uint64_t>(n_fft) * 4))
    return std::unexpected("the model file ends inside its mel filters");
  std::int32_t tokens = 0;
  if (!in.i32(tokens)) return std::unexpected("the model file ends before its vocabulary");
  if (tokens < 0 || tokens > h.n_vocab)
    return std::unexpected(fmt::format("the model file lists {} tokens for a vocabulary of {}", tokens, h.n_vocab));
  for (std::int32_t i = 0; i < tokens; ++i) {
    std::int32_t length = 0;
    if (!in.i32(length) || !in.skip(static_cast<std::uint32_t>(length)))
      return std::unexpected(fmt::format("the model file ends inside token {} of its vocabulary", i));
  }
  return {};
}

std::expected<void, std::string> check_tensors(Reader& in, const Header& h) {
  const Layout layout(h);
  const std::int32_t weight_type = *tensor_type_of(h.ftype % 1000);
  std::vector<bool> seen(layout.count(), false);
  std::uint64_t found = 0;
  // whisper.cpp reads tensor records until the file ends; a few bytes after the last whole one are ignored.
  while (in.left() >= 12) {
    std::int32_t n_dims = 0, name_length = 0, type = 0;
    in.i32(n_dims);
    in.i32(name_length);
    in.i32(type);
    if (n_dims < 1 || n_dims > 4)
      return std::unexpected(fmt::format("tensor {} of the model file has {} dimensions", found, n_dims));
    if (name_length < 1 || static_cast<std::size_t>(name_length) > kLongestTensorName)
      return std::unexpected(fmt::format("tensor {} of the model file has a name of {} bytes", found, name_length));
    if (type != kF32 && type != kF16 && type != weight_type)
      return std::unexpected(fmt::format("tensor {} of the model file has type {}, which its weight type {} rules out",
                                         found, type, h.ftype));
    Shape shape{1, 1, 1, 1};
    for (int d = 0; d < n_dims; ++d) {
      std::int32_t extent = 0;
      if (!in.i32(extent)) return std::unexpected("the model file ends inside a tensor record");
      if (extent <= 0)
        return std::unexpected(fmt::format("tensor {} of the model file has a dimension of {}", found, extent));
      shape[d] = extent;
    }
    std::string name;
    if (!in.text(name, static_cast<std::size_t>(name_length)))
      return std::unexpected("the model file ends inside a tensor record");
    auto slot = layout.find(name);
    if (!slot) return std::unexpected(fmt::format("the model file holds an unknown tensor '{}'", shown(name)));
    if (seen[slot->index]) return std::unexpected(fmt::format("the model file holds tensor '{}' twice", name));
    if (shape != slot->shape)
      return std::unexpected(fmt::format("tensor '{}' has shape {}; the model header needs {}", name,
                                         shape_text(shape, n_dims), shape_text(slot->shape, used_dims(slot->shape))));
    std::uint64_t elements = 1;
    for (auto extent : shape) elements *= static_cast<std::uint64_t>(extent);
    if (elements > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
      return std::unexpected(fmt::format("tensor '{}' is larger than whisper.cpp can read", name));
    const TypeSize* layout_of = type_size(type);
    if (shape[0] % layout_of->block != 0)
      return std::unexpected(fmt::format("tensor '{}' does not fit its type {}", name, type));
    std::uint64_t bytes =
        elements / static_cast<std::uint64_t>(layout_of->block) * static_cast<std::uint64_t>(layout_of->bytes);
    if (!in.skip(bytes)) return std::unexpected(fmt::format("the model file ends inside tensor '{}'", name));
    seen[slot->index] = true;
    ++found;
  }
  if (found != layout.count())
    return std::unexpected(
        fmt::format("the model file holds {} of the {} tensors its header names", found, layout.count()));
  return {};
}

}  // namespace

std::expected<void, std::string> check_ggml_model(std::FILE* file, std::uint64_t file_size) {
  Reader in(file, file_size);
  Header h{};
  for (std::int32_t* field : {&h.n_vocab, &h.n_audio_ctx, &h.n_audio_state, &h.n_audio_head, &h.n_audio_layer,
                              &h.n_text_ctx, &h.n_text_state, &h.n_text_head, &h.n_text_layer, &h.n_mels, &h.ftype}) {
    if (!in.i32(*field)) return std::unexpected("the model file ends inside its header");
  }
  if (auto header = check_header(h, file_size); !header) return header;
  if (auto vocabulary = check_vocabulary(in, h); !vocabulary) return vocabulary;
  return check_tensors(in, h);
}

}  // namespace whisper_engine
