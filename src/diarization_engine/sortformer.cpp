/*
 * Finds who speaks when by running an ONNX network over log-mel features in chunks. with_config
 * opens the network and with_network reads its sizes and silence embedding from the metadata;
 * predict_raw turns samples into features and hands them to stream. Each chunk is run together
 * with two memories, a FIFO of recent frames and a speaker cache of older ones, and
 * update_memories then moves frames from the first to the second, compressing the cache when it
 * overflows. The memories are members, so one object can process one recording at a time and
 * chunks must run in order.
 */
#include "diarization_engine/sortformer.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <numeric>

#include "core/numbers.h"
#include "core/onnx/network.h"
#include "core/text.h"

namespace diarization_engine::sortformer {
namespace {

using core::onnx::InputView;
using core::onnx::Output;

constexpr float kLn2 = 0.6931472f;
constexpr float kInf = std::numeric_limits<float>::infinity();
// One model frame covers 8 feature frames; the high-resolution output has 8 rows per model frame,
// which brings it back to the feature rate.
constexpr std::size_t kFramesPerModelFrame = 8;

// Rounds up, so a partial group counts: 17 over 8 gives 3, and 0 gives 0. The divisor must not be
// 0.
std::size_t ceil_div(std::size_t a, std::size_t b) { return (a + b - 1) / b; }

// Copies the first batch entry of a float tensor, after checking type, rank and size so that the
// copy stays inside the data.
std::expected<Array3, std::string> extract_3d_f32(const Output& output, const std::string& name) {
  if (output.element != core::onnx::Element::f32)
    return std::unexpected(fmt::format("Failed to extract {}: the tensor does not hold 32-bit floats", name));
  if (output.shape.size() != 3)
    return std::unexpected(
        fmt::format("Expected 3D tensor for {}, got shape: [{}]", name, fmt::join(output.shape, ", ")));
  // Negative sizes are refused before the casts below, where -1 would become a huge unsigned
  // number.
  for (auto dim : output.shape) {
    if (dim < 0) return std::unexpected(fmt::format("Failed to reshape {}: negative dimension {}", name, dim));
  }
  const auto batch = static_cast<std::size_t>(output.shape[0]);
  const auto frames = static_cast<std::size_t>(output.shape[1]);
  const auto width = static_cast<std::size_t>(output.shape[2]);
  if (batch * frames * width != output.f.size()) {
    return std::unexpected(fmt::format("Failed to reshape {}: {} values do not fill the shape [{}]", name,
                                       output.f.size(), fmt::join(output.shape, ", ")));
  }
  // An empty batch passes the size check, since 0 values fill a shape of product 0, yet the copy
  // below would read past the end.
  if (batch < 1) return std::unexpected(fmt::format("Failed to reshape {}: the batch axis is empty", name));
  return Array3{frames, width, std::vector<float>(output.f.begin(), output.f.begin() + frames * width)};
}

// The first `columns` columns of every row.
Array3 columns_of(const Array3& a, std::size_t columns) {
  // The width must be at least `columns`; stream checks this before calling.
  if (a.width == columns) return a;
  Array3 out{a.frames, columns, std::vector<float>(a.frames * columns)};
  for (std::size_t t = 0; t < a.frames; ++t) std::copy_n(a.row(t), columns, out.values.data() + t * columns);
  return out;
}

}  // namespace

// Takes the half-open range [from, to) and checks nothing: from <= to <= frames is up to the
// caller.
Array3 Array3::slice(std::size_t from, std::size_t to) const {
  return Array3{to - from, width, std::vector<float>(values.begin() + from * width, values.begin() + to * width)};
}

// An empty side returns the other unchanged before widths are compared, so a memory just reset
// joins without a special case.
std::expected<Array3, std::string> concat_axis1(const Array3& a, const Array3& b) {
  if (a.frames == 0) return b;
  if (b.frames == 0) return a;
  if (a.width != b.width)
    return std::unexpected(fmt::format("Cannot join arrays of width {} and {} along the time axis", a.width, b.width));
  Array3 out{a.frames + b.frames, a.width, a.values};
  out.values.insert(out.values.end(), b.values.begin(), b.values.end());
  return out;
}

// Accepts decimal digits with one optional leading plus; empty text, a lone plus, a minus sign or
// a space gives none.
std::optional<std::size_t> parse_size(const std::string& text) {
  std::string_view digits = text;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::size_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    // Stops before value * 10 + 9 could overflow. This refuses a few numbers right below the
    // maximum that would still fit, in exchange for a test that ignores the digit.
    if (value > (std::numeric_limits<std::size_t>::max() - 9) / 10) return std::nullopt;
    value = value * 10 + static_cast<std::size_t>(c - '0');
  }
  return value;
}

// Rates how useful each frame is as a sample of each speaker, in rows of kSpeakers; -inf marks a
// frame that must not be kept for that speaker.
std::vector<float> cache_scores(const Array3& preds, std::size_t spkcache_len) {
  const std::size_t n = preds.frames;
  // One less than an equal share per speaker, as get_topk_indices adds a silence slot for each.
  // With 8 speakers and spkcache_len 188, k is 188 / 8 - 1 = 22. A length under 8 would wrap below
  // zero, which update_memories prevents by compressing from 16 up.
  const std::size_t k = spkcache_len / kSpeakers - 1;
  std::vector<float> scores(n * kSpeakers);
  for (std::size_t t = 0; t < n; ++t) {
    const float* p = preds.row(t);
    float q[kSpeakers];
    float sum = 0.0f;
    for (std::size_t s = 0; s < kSpeakers; ++s) {
      // The floor of 0.25 keeps the logarithm finite when a probability reaches 0 or 1.
      q[s] = std::log(std::max(1.0f - p[s], 0.25f));
      sum += q[s];
    }
    // Since sum includes q[s], subtracting it leaves the other speakers' silence: the score is log
    // p[s] plus log(1 - p) of the others plus ln 2. One speaker at 1 with the rest at 0 scores
    // 0.69; two speakers at 1 score log 0.25 + ln 2 = -0.69 each, so overlap falls below zero.
    for (std::size_t s = 0; s < kSpeakers; ++s)
      scores[t * kSpeakers + s] = std::log(std::max(p[s], 0.25f)) - q[s] + sum + kLn2;
  }
  std::size_t positive[kSpeakers] = {};
  // The counts must be complete before the next loop, which decides by them and overwrites scores.
  for (std::size_t t = 0; t < n; ++t) {
    for (std::size_t s = 0; s < kSpeakers; ++s) positive[s] += scores[t * kSpeakers + s] > 0.0f ? 1 : 0;
  }
  const std::size_t m = k / 2;
  for (std::size_t t = 0; t < n; ++t) {
    for (std::size_t s = 0; s < kSpeakers; ++s) {
      float& score = scores[t * kSpeakers + s];
      // Frames where the speaker is unlikely are dropped. Overlapped ones, with scores of 0 or
      // less, go as well once the speaker has m clearer frames; a speaker with fewer keeps them
      // rather than being left with too little.
      if (preds.row(t)[s] <= 0.5f || (score <= 0.0f && positive[s] >= m)) score = -kInf;
    }
  }
  // Rows from spkcache_len on joined after the cached ones, and a small bonus favours them over
  // older frames of equal score.
  for (std::size_t t = spkcache_len; t < n; ++t) {
    for (std::size_t s = 0; s < kSpeakers; ++s) scores[t * kSpeakers + s] += 0.05f;  // -inf stays -inf
  }
  // Two boosts keep a quieter speaker from being crowded out of the shared ranking. With k = 22
  // the best 16 frames of each speaker gain 2 ln 2; the second call ranks again and gives the best
  // 33 another ln 2, so the top 16 end up 2.08 higher and the next 17 0.69 higher.
  boost_topk_scores(scores, n, static_cast<std::size_t>(std::floor(static_cast<double>(k) * 0.75)), 2.0f);
  boost_topk_scores(scores, n, static_cast<std::size_t>(std::floor(static_cast<double>(k) * 1.5)), 1.0f);
  return scores;
}

void boost_topk_scores(std::vector<float>& scores, std::size_t rows, std::size_t count, float scale) {
  std::vector<std::size_t> order(rows);
  for (std::size_t s = 0; s < kSpeakers; ++s) {
    std::iota(order.begin(), order.end(), 0);
    // A stable sort keeps the earlier frame first on equal scores, so the result is repeatable.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      return scores[a * kSpeakers + s] > scores[b * kSpeakers + s];
    });
    // Dropped frames sort last and are skipped, so a speaker with fewer than `count` usable frames
    // simply gets fewer boosts.
    for (std::size_t r = 0; r < std::min(count, rows); ++r) {
      float& score = scores[order[r] * kSpeakers + s];
      if (score != -kInf) score += scale * kLn2;
    }
  }
}

// Picks the best speaker and frame pairs across all speakers. An index encodes speaker * (rows +
// 1) + frame: with 200 rows, speaker 2 at frame 5 is 2 * 201 + 5 = 407, and 407 % 201 gives the
// frame back. One frame may be picked for several speakers.
std::vector<std::size_t> get_topk_indices(const std::vector<float>& scores, std::size_t rows,
                                          std::size_t spkcache_len) {
  const std::size_t stride = rows + 1;  // each speaker's silence slot is row `rows`, scored +inf
  std::vector<float> flat(kSpeakers * stride);
  for (std::size_t s = 0; s < kSpeakers; ++s) {
    for (std::size_t t = 0; t < rows; ++t) flat[s * stride + t] = scores[t * kSpeakers + s];
    flat[s * stride + rows] = kInf;
  }
  std::vector<std::size_t> order(flat.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return flat[a] > flat[b]; });
  order.resize(std::min(spkcache_len, order.size()));
  // When too few usable frames exist, -inf entries fill the selection; they become kSentinel,
  // which compress_cache turns into silence.
  for (auto& index : order) {
    if (flat[index] == -kInf) index = kSentinel;
  }
  // Back from score order to index order, which groups the cache by speaker, in time order within
  // each, with the silence slot last.
  std::sort(order.begin(), order.end());
  return order;
}

// Defaulted here, where the network header is included, because destroying a unique_ptr needs the
// complete type.
Sortformer::Sortformer(Sortformer&&) noexcept = default;
Sortformer& Sortformer::operator=(Sortformer&&) noexcept = default;
Sortformer::~Sortformer() = default;

std::expected<Sortformer, std::string> Sortformer::with_config(const std::filesystem::path& model_path,
                                                               unsigned intra_threads,
                                                               SortformerPostConfig post_config) {
  auto network = core::onnx::open_network(model_path, {.intra_threads = static_cast<int>(intra_threads)});
  if (!network)
    return std::unexpected(
        fmt::format("Failed to load Sortformer model {}: {}", model_path.string(), network.error().text()));
  return with_network(std::move(*network), post_config);
}

// The network must not be null, as it is used at once. Metadata is optional: a missing or
// malformed entry leaves the default in place.
std::expected<Sortformer, std::string> Sortformer::with_network(std::unique_ptr<core::onnx::Network> network,
                                                                SortformerPostConfig post_config) {
  if (!network->has_output("preds_diar") || !network->has_output("preds_hires")) {
    return std::unexpected(std::string(
        "this ONNX has no preds_diar/preds_hires outputs; it looks like a Sortformer v2 export. Export Nemotron-3 "
        "Diarization with scripts/export_diar_sortformer"));
  }
  Sortformer model;
  const auto metadata = network->metadata();
  auto value_of = [&](const std::string& key) -> std::optional<std::string> {
    if (!metadata) return std::nullopt;
    auto found = metadata->find(key);
    return found == metadata->end() ? std::nullopt : std::optional<std::string>(found->second);
  };

  model.silence_embedding_.assign(kEmbedding, 0.0f);
  if (auto text = value_of("learnable_sil_emb")) {
    std::vector<float> numbers;
    std::size_t pos = 0;
    // The condition is <= so that the piece after the last comma is read too; without a further
    // comma, pos ends at size + 1 and the loop stops.
    while (pos <= text->size()) {
      const std::size_t comma = std::min(text->find(',', pos), text->size());
      const std::string_view piece = core::text::trim(std::string_view(*text).substr(pos, comma - pos));
      if (auto number = core::numbers::parse_float(piece)) numbers.push_back(*number);
      pos = comma + 1;
    }
    // Unreadable pieces were left out above, so one bad number makes the count fall short and the
    // zero vector stays.
    if (numbers.size() == kEmbedding) model.silence_embedding_ = std::move(numbers);
  }

  auto size_of = [&](const std::string& key, std::size_t fallback) {
    auto text = value_of(key);
    auto parsed = text ? parse_size(*text) : std::nullopt;
    return parsed.value_or(fallback);
  };
  model.sizes_.chunk_len = size_of("chunk_len", model.sizes_.chunk_len);
  model.sizes_.fifo_len = size_of("fifo_len", model.sizes_.fifo_len);
  model.sizes_.spkcache_len = size_of("spkcache_len", model.sizes_.spkcache_len);
  model.sizes_.right_context = size_of("right_context", model.sizes_.right_context);
  model.sizes_.spkcache_update_period = size_of("spkcache_update_period", model.sizes_.spkcache_update_period);
  // A chunk of no frames would never advance through the recording.
  if (model.sizes_.chunk_len == 0)
    return std::unexpected(std::string("Sortformer metadata sets chunk_len to 0; a chunk needs at least one frame"));

  model.mel_filterbank_ = model_filterbank();
  model.network_ = std::move(network);
  model.post_config_ = post_config;
  model.reset_state();
  return model;
}

// Unset cache predictions mean that the cache has not overflowed yet; update_memories then relies
// on the network's fresh predictions for it.
void Sortformer::reset_state() {
  spkcache_ = Array3::empty(kEmbedding);
  fifo_ = Array3::empty(kEmbedding);
  fifo_preds_ = Array3::empty(kSpeakers);
  spkcache_preds_.reset();
}

std::expected<RawPrediction, std::string> Sortformer::predict_raw(std::vector<float> samples, std::uint32_t sample_rate,
                                                                  std::uint16_t channels) {
  if (sample_rate != 16000) return std::unexpected(fmt::format("Expected {} Hz, got {} Hz", 16000, sample_rate));
  if (channels > 1) {
    // An incomplete last group still makes a sample but is divided by the full channel count: 5
    // stereo values give 3 samples, the last at half its one value.
    std::vector<float> mixed(ceil_div(samples.size(), channels));
    for (std::size_t i = 0; i < mixed.size(); ++i) {
      float sum = 0.0f;
      for (std::size_t c = 0; c < channels && i * channels + c < samples.size(); ++c) sum += samples[i * channels + c];
      mixed[i] = sum / static_cast<float>(channels);
    }
    samples = std::move(mixed);
  }
  reset_state();
  auto features = log_mel_features(samples, mel_filterbank_);
  if (!features) return std::unexpected(features.error());
  const FeatureMatrix& matrix = *features;
  // The lambda refers to the matrix, which lives until stream returns, and copies `count` rows in
  // one go, relying on rows being contiguous.
  auto rows = [&matrix](std::size_t start, std::size_t count, float* out) {
    std::copy_n(matrix.row(start), count * kMels, out);
  };
  auto probabilities = stream(matrix.frames, rows);
  if (!probabilities) return std::unexpected(probabilities.error());
  // The sample count is taken after the mixdown, so it counts mono samples.
  return RawPrediction{std::move(*probabilities), samples.size()};
}

// With chunk_len 6 and right_context 2, a chunk advances 48 feature frames and sees up to 64. For
// 100 frames that makes 3 chunks, covering 0-64, 48-100 and 96-100 and keeping 6, 6 and 1 model
// frames; their 104 high-resolution rows are cut to 100 at the end.
std::expected<Probabilities, std::string> Sortformer::stream(std::size_t frames, const FeatureRows& rows) {
  reset_state();
  const std::size_t chunk = sizes_.chunk_len * kFramesPerModelFrame;
  const std::size_t right = sizes_.right_context * kFramesPerModelFrame;
  const std::size_t chunks = ceil_div(frames, chunk);
  std::vector<Array3> results;
  std::vector<float> features;
  for (std::size_t c = 0; c < chunks; ++c) {
    const std::size_t start = c * chunk;
    const std::size_t end = std::min(start + chunk + right, frames);
    const std::size_t len = end - start;
    const std::size_t model_frames = ceil_div(len, kFramesPerModelFrame);
    // Zeros pad the input to whole model frames, while chunk_lengths passes the unpadded length.
    features.assign(model_frames * kFramesPerModelFrame * kMels, 0.0f);
    rows(start, len, features.data());

    const std::size_t n_cache = spkcache_.frames;
    const std::size_t n_fifo = fifo_.frames;
    const std::vector<std::int64_t> chunk_length{static_cast<std::int64_t>(len)};
    const std::vector<std::int64_t> cache_length{static_cast<std::int64_t>(n_cache)};
    const std::vector<std::int64_t> fifo_length{static_cast<std::int64_t>(n_fifo)};
    const std::vector<InputView> inputs{
        InputView::floats("chunk", features,
                          {1, static_cast<std::int64_t>(model_frames * kFramesPerModelFrame), kMels}),
        InputView::int64("chunk_lengths", chunk_length, {1}),
        InputView::floats("spkcache", spkcache_.values, {1, static_cast<std::int64_t>(n_cache), kEmbedding}),
        InputView::int64("spkcache_lengths", cache_length, {1}),
        InputView::floats("fifo", fifo_.values, {1, static_cast<std::int64_t>(n_fifo), kEmbedding}),
        InputView::int64("fifo_lengths", fifo_length, {1}),
    };
    auto outputs = network_->run(inputs, {"preds_diar", "preds_hires", "chunk_pre_encode_embs"});
    if (!outputs) return std::unexpected(outputs.error().text());
    auto preds_diar = extract_3d_f32((*outputs)[0], "preds_diar");
    if (!preds_diar) return std::unexpected(preds_diar.error());
    auto preds_hires = extract_3d_f32((*outputs)[1], "preds_hires");
    if (!preds_hires) return std::unexpected(preds_hires.error());
    auto embs = extract_3d_f32((*outputs)[2], "chunk_pre_encode_embs");
    if (!embs) return std::unexpected(embs.error());

    // Right-context frames serve as look-ahead only; their results are discarded here, as the next
    // chunk predicts them again.
    const std::size_t valid = std::min(model_frames, sizes_.chunk_len);
    // Predictions come in the order cache, FIFO, chunk, so the rows of this chunk start at head.
    const std::size_t head = n_cache + n_fifo;
    if (preds_diar->width < kSpeakers || preds_hires->width < kSpeakers || embs->width != kEmbedding) {
      return std::unexpected(
          fmt::format("Sortformer outputs have {} and {} speaker columns and {}-wide embeddings; 8 and 512 are needed",
                      preds_diar->width, preds_hires->width, embs->width));
    }
    // The slices below do no checking of their own, so short outputs must be refused here.
    if (preds_diar->frames < head + valid || preds_hires->frames < 8 * (head + valid) || embs->frames < valid) {
      return std::unexpected(fmt::format(
          "Sortformer outputs are too short for chunk {}: {} prediction, {} high-resolution and {} embedding frames "
          "for {} needed",
          c, preds_diar->frames, preds_hires->frames, embs->frames, head + valid));
    }
    const Array3 diar = columns_of(*preds_diar, kSpeakers);
    // The FIFO frames were predicted again in this run, with more context after them, and these
    // values replace the stored ones.
    Array3 fifo_fresh = n_fifo > 0 ? diar.slice(n_cache, head) : Array3::empty(kSpeakers);
    Array3 chunk_preds = diar.slice(head, head + valid);
    Array3 chunk_embs = embs->slice(0, valid);
    results.push_back(columns_of(*preds_hires, kSpeakers).slice(8 * head, 8 * (head + valid)));
    if (auto updated =
            update_memories(diar, n_cache, std::move(fifo_fresh), std::move(chunk_preds), std::move(chunk_embs));
        !updated) {
      return std::unexpected(updated.error());
    }
  }

  Probabilities out;
  out.columns = kSpeakers;
  for (const auto& part : results) out.values.insert(out.values.end(), part.values.begin(), part.values.end());
  out.frames = out.values.size() / kSpeakers;
  // Rounding the last chunk up to a whole model frame can yield up to 7 rows more than there were
  // feature frames.
  if (out.frames > frames) {
    out.frames = frames;
    out.values.resize(frames * kSpeakers);
  }
  return out;
}

// Appends the chunk to the FIFO and moves its oldest frames into the cache once it is too long.
// Embeddings and predictions must be cut and joined alike, since row t of one describes row t of
// the other.
std::expected<void, std::string> Sortformer::update_memories(const Array3& preds_diar, std::size_t n_cache,
                                                             Array3 fifo_fresh, Array3 chunk_preds, Array3 chunk_embs) {
  auto fifo = concat_axis1(fifo_, chunk_embs);
  if (!fifo) return std::unexpected(fifo.error());
  fifo_ = std::move(*fifo);
  auto preds = concat_axis1(fifo_fresh, chunk_preds);
  if (!preds) return std::unexpected(preds.error());
  fifo_preds_ = std::move(*preds);

  const std::size_t length = fifo_.frames;
  if (length <= sizes_.fifo_len) return {};
  // Removes at least the excess and at least the update period, but no more than there is. With
  // fifo_len 40, a period of 30 and 46 frames, the excess is 6 but 30 leave, so the next move
  // comes several chunks later.
  const std::size_t pop = std::min(std::max(length - sizes_.fifo_len, sizes_.spkcache_update_period), length);
  Array3 popped_embs = fifo_.slice(0, pop);
  Array3 popped_preds = fifo_preds_.slice(0, pop);
  fifo_ = fifo_.slice(pop, length);
  fifo_preds_ = fifo_preds_.slice(pop, length);

  auto cache = concat_axis1(spkcache_, popped_embs);
  if (!cache) return std::unexpected(cache.error());
  spkcache_ = std::move(*cache);
  if (spkcache_preds_) {
    auto cached = concat_axis1(*spkcache_preds_, popped_preds);
    if (!cached) return std::unexpected(cached.error());
    spkcache_preds_ = std::move(*cached);
  }
  if (spkcache_.frames <= sizes_.spkcache_len) return {};
  // On the first overflow, the older cache rows take their predictions from this run; n_cache is
  // their number before the popped frames were added. From then on the stored predictions are
  // carried along, because compression reorders the rows.
  if (!spkcache_preds_) {
    auto made = concat_axis1(preds_diar.slice(0, n_cache), popped_preds);
    if (!made) return std::unexpected(made.error());
    spkcache_preds_ = std::move(*made);
  }
  // Under 16 the per-speaker share in cache_scores would be 0 or wrap around, so the earliest
  // frames are kept instead of the best.
  if (sizes_.spkcache_len < 16) {
    spkcache_ = spkcache_.slice(0, sizes_.spkcache_len);
    spkcache_preds_ = spkcache_preds_->slice(0, sizes_.spkcache_len);
  } else {
    compress_cache();
  }
  return {};
}

// Rebuilds the cache at exactly spkcache_len rows from the selected frames, filling the rest with
// silence.
void Sortformer::compress_cache() {
  const Array3& preds = *spkcache_preds_;
  const std::size_t n = preds.frames;
  const auto scores = cache_scores(preds, sizes_.spkcache_len);
  const auto indices = get_topk_indices(scores, n, sizes_.spkcache_len);
  Array3 cache{sizes_.spkcache_len, kEmbedding, std::vector<float>(sizes_.spkcache_len * kEmbedding, 0.0f)};
  Array3 cached{sizes_.spkcache_len, kSpeakers, std::vector<float>(sizes_.spkcache_len * kSpeakers, 0.0f)};
  for (std::size_t i = 0; i < indices.size(); ++i) {
    // Both a speaker's silence slot and the sentinel map to row n, one past the last real frame,
    // so neither reads from the cache.
    const std::size_t t = indices[i] == kSentinel ? n : indices[i] % (n + 1);
    float* embedding = cache.values.data() + i * kEmbedding;
    // Silence rows keep predictions of 0, so the next compression drops them and sets new silence
    // slots.
    if (t == n) {
      std::copy(silence_embedding_.begin(), silence_embedding_.end(), embedding);
    } else {
      std::copy_n(spkcache_.row(t), kEmbedding, embedding);
      std::copy_n(preds.row(t), kSpeakers, cached.values.data() + i * kSpeakers);
    }
  }
  // Positions past the taken indices (fewer than spkcache_len entries) hold the silence embedding too.
  for (std::size_t i = indices.size(); i < sizes_.spkcache_len; ++i)
    std::copy(silence_embedding_.begin(), silence_embedding_.end(), cache.values.data() + i * kEmbedding);
  // Replaced only now, because the loop reads the old cache and `preds` refers to the old
  // predictions.
  spkcache_ = std::move(cache);
  spkcache_preds_ = std::move(cached);
}

}  // namespace diarization_engine::sortformer
