/*
 * Turns mono samples into speaker turns with two networks: one marks who speaks in each frame of a
 * sliding window, the other turns a voice into an embedding. Speaker numbers from the first
 * network mean something only within their window, so `process` embeds each window's speakers and
 * `agglomerate` groups those embeddings into clusters that hold for the whole recording. The
 * windows then vote, frame by frame, on which clusters speak, and runs of frames become turns.
 * `create` reads the frame geometry and feature settings from the models' metadata, and `process`
 * depends on them throughout.
 */
#include "diarization_engine/clustering.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <numeric>
#include <optional>

#include "core/onnx/network.h"
#include "diarization_engine/kaldi_fbank.h"

namespace diarization_engine::clustering {
namespace {

using core::onnx::InputView;

// Samples per second, used to turn sample positions into seconds. `process` takes no rate, so its
// input must already be at this one.
constexpr float kRate = 16000.0f;
constexpr std::size_t kMinEmbeddingSamples = 400;  // one filter-bank frame

// Accepts plain decimal digits only: "160" gives 160, while "", "-1" and "3.0" give none, as does
// a missing key. Callers choose between failing and a default.
std::optional<std::size_t> metadata_number(const std::map<std::string, std::string>& metadata, const std::string& key) {
  auto found = metadata.find(key);
  if (found == metadata.end() || found->second.empty()) return std::nullopt;
  std::size_t value = 0;
  for (char c : found->second) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::size_t>(c - '0');
  }
  return value;
}

// Missing metadata, a missing key and an empty value all come out as the empty string, so a
// comparison with a non-empty setting is then simply false.
std::string metadata_text(const std::optional<std::map<std::string, std::string>>& metadata, const std::string& key) {
  if (!metadata) return {};
  auto found = metadata->find(key);
  return found == metadata->end() ? std::string() : found->second;
}

// Scales to length one, so that a dot product of two results is their cosine. An all-zero vector
// is returned unchanged, which avoids a division by zero and puts it at distance 1 from
// everything.
std::vector<float> normalized(std::vector<float> v) {
  double norm = 0.0;
  for (float x : v) norm += static_cast<double>(x) * x;
  norm = std::sqrt(norm);
  if (norm > 0.0) {
    for (float& x : v) x = static_cast<float>(x / norm);
  }
  return v;
}

// Index into the condensed upper triangle of an n × n matrix.
std::size_t pair_index(std::size_t n, std::size_t i, std::size_t j) {
  // The order of i and j does not matter, but they must differ, as the diagonal is not stored. For
  // n = 4 the pairs run 01, 02, 03, 12, 13, 23, and (1, 3) gives 4 - 1 + 1 = 4.
  if (i > j) std::swap(i, j);
  return i * n - i * (i + 1) / 2 + (j - i - 1);
}

// Joins two clusters, each named by its lowest point, with a < b. The joined cluster goes on under
// a, and b is not named again in merges found later.
struct Merge {
  std::size_t a, b;
  float distance;
};

// Nearest-neighbour chain with the average-linkage update: O(n²) time on the condensed distance matrix.
std::vector<Merge> average_linkage(std::vector<float> distances, std::size_t n) {
  // Slot i starts as point i alone. Once merged away, a slot becomes inactive and its distances
  // are no longer read.
  std::vector<std::size_t> size(n, 1);
  std::vector<bool> active(n, true);
  std::vector<Merge> merges;
  std::vector<std::size_t> chain;
  std::size_t remaining = n;
  while (remaining > 1) {
    if (chain.empty()) {
      for (std::size_t i = 0; i < n; ++i) {
        if (active[i]) {
          chain.push_back(i);
          break;
        }
      }
    }
    while (true) {
      const std::size_t top = chain.back();
      const std::optional<std::size_t> previous =
          chain.size() > 1 ? std::optional<std::size_t>(chain[chain.size() - 2]) : std::nullopt;
      std::size_t best = n;
      float best_distance = std::numeric_limits<float>::infinity();
      // Starting from the previous link and replacing it only by a strictly smaller distance makes
      // ties go back to it. Otherwise equal distances could send the chain round in circles
      // instead of ending in a mutual pair.
      if (previous) {
        best = *previous;
        best_distance = distances[pair_index(n, top, *previous)];
      }
      for (std::size_t j = 0; j < n; ++j) {
        if (!active[j] || j == top) continue;
        const float d = distances[pair_index(n, top, j)];
        if (d < best_distance) {
          best_distance = d;
          best = j;
        }
      }
      // Top and previous are each other's nearest, so they can merge now. Both leave the chain,
      // since b goes inactive and a's distances change; the links before them stay valid under
      // average linkage and are carried on from.
      if (previous && best == *previous) {
        chain.pop_back();
        chain.pop_back();
        const std::size_t a = std::min(top, best), b = std::max(top, best);
        merges.push_back({a, b, best_distance});
        // b joins a; a's distances become the size-weighted means.
        for (std::size_t j = 0; j < n; ++j) {
          if (!active[j] || j == a || j == b) continue;
          const float da = distances[pair_index(n, a, j)], db = distances[pair_index(n, b, j)];
          // Weighting by size gives the mean over all pairs of points: with sizes 2 and 1 and
          // distances 0.3 and 0.6, the result is (2 × 0.3 + 0.6) / 3 = 0.4.
          distances[pair_index(n, a, j)] = static_cast<float>(
              (size[a] * static_cast<double>(da) + size[b] * static_cast<double>(db)) / (size[a] + size[b]));
        }
        size[a] += size[b];
        active[b] = false;
        --remaining;
        break;
      }
      chain.push_back(best);
    }
  }
  // The chain finds merges out of distance order, while `agglomerate` stops at the first one too
  // far, so they must be sorted. Being stable, the sort keeps equal distances in the order found.
  std::stable_sort(merges.begin(), merges.end(),
                   [](const Merge& x, const Merge& y) { return x.distance < y.distance; });
  return merges;
}

// Follows parents to the root, pointing each visited node at its grandparent on the way, so later
// lookups are shorter.
std::size_t find(std::vector<std::size_t>& parent, std::size_t i) {
  while (parent[i] != i) i = parent[i] = parent[parent[i]];
  return i;
}

}  // namespace

// Lists the speaker sets by size, then lexicographically; the position in the list is the class
// number the segmentation output is read by. For 3 speakers and sets of up to 2: {}, {0}, {1},
// {2}, {0,1}, {0,2}, {1,2}. `max_set` must not exceed `speakers`.
std::vector<std::vector<int>> powerset_classes(int speakers, int max_set) {
  std::vector<std::vector<int>> classes{{}};
  for (int size = 1; size <= max_set; ++size) {
    std::vector<int> set(size);
    std::iota(set.begin(), set.end(), 0);
    while (true) {
      classes.push_back(set);
      int i = size - 1;
      while (i >= 0 && set[i] == speakers - size + i) --i;
      if (i < 0) break;
      // Position i is the rightmost one not yet at its highest value; the ones after it restart
      // just above it. From {0,2} of 3 speakers, i is 0 and the next set is {1,2}.
      ++set[i];
      for (int j = i + 1; j < size; ++j) set[j] = set[j - 1] + 1;
    }
  }
  return classes;
}

// A positive `num_clusters` decides alone when merging stops, and `threshold` is then ignored.
// Otherwise merging goes on while the distance, one minus the cosine, is below `threshold`. The
// labels run from 0 without gaps, in the order clusters first appear.
std::vector<int> agglomerate(const std::vector<std::vector<float>>& embeddings, int num_clusters, float threshold) {
  const std::size_t n = embeddings.size();
  std::vector<int> labels(n, 0);
  if (n <= 1) return labels;
  std::vector<std::vector<float>> unit;
  unit.reserve(n);
  for (const auto& e : embeddings) unit.push_back(normalized(e));
  std::vector<float> distances(n * (n - 1) / 2);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = i + 1; j < n; ++j) {
      double dot = 0.0;
      for (std::size_t k = 0; k < unit[i].size() && k < unit[j].size(); ++k)
        dot += static_cast<double>(unit[i][k]) * unit[j][k];
      distances[pair_index(n, i, j)] = static_cast<float>(1.0 - dot);
    }
  }
  const auto merges = average_linkage(std::move(distances), n);
  std::vector<std::size_t> parent(n);
  std::iota(parent.begin(), parent.end(), 0);
  const std::size_t wanted = num_clusters > 0 ? std::min<std::size_t>(static_cast<std::size_t>(num_clusters), n) : 0;
  std::size_t clusters = n;
  for (const auto& merge : merges) {
    if (wanted > 0 ? clusters <= wanted : merge.distance >= threshold) break;
    // Slot numbers serve as point numbers here, because the cluster in slot a always contains
    // point a.
    const std::size_t ra = find(parent, merge.a), rb = find(parent, merge.b);
    if (ra == rb) continue;
    parent[rb] = ra;
    --clusters;
  }
  std::map<std::size_t, int> numbering;
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t root = find(parent, i);
    // The new number is used only if the root is not in the map yet: roots 0, 0, 2, 0 give labels
    // 0, 0, 1, 0.
    auto [it, inserted] = numbering.emplace(root, static_cast<int>(numbering.size()));
    labels[i] = it->second;
  }
  return labels;
}

Pipeline::~Pipeline() = default;

std::expected<std::unique_ptr<Pipeline>, std::string> Pipeline::create(
    std::unique_ptr<core::onnx::Network> segmentation, std::unique_ptr<core::onnx::Network> embedding,
    ClusteringConfig config) {
  auto metadata = segmentation->metadata();
  if (!metadata) return std::unexpected(std::string("the segmentation model carries no metadata"));
  const auto window = metadata_number(*metadata, "window_size");
  const auto shift = metadata_number(*metadata, "receptive_field_shift");
  const auto field = metadata_number(*metadata, "receptive_field_size");
  // A zero window or shift is refused because `process` uses the first as its chunk length and
  // divides by the second.
  if (!window || !shift || !field || *window == 0 || *shift == 0)
    return std::unexpected(std::string("the segmentation model lacks window_size or its receptive field"));
  if (segmentation->input_names().empty() || segmentation->output_names().empty() || embedding->input_names().empty() ||
      embedding->output_names().empty())
    return std::unexpected(std::string("a diarization model has no input or output"));
  auto pipeline = std::unique_ptr<Pipeline>(new Pipeline());
  pipeline->window_ = *window;
  pipeline->step_ = *shift;
  pipeline->receptive_ = *field;
  pipeline->local_speakers_ = static_cast<int>(metadata_number(*metadata, "num_speakers").value_or(3));
  const int max_set = static_cast<int>(metadata_number(*metadata, "powerset_max_classes").value_or(2));
  // The cap keeps sets no larger than the number of speakers, as `powerset_classes` needs. With
  // the defaults 3 and 2 this makes 7 classes, and `process` rejects a model whose output has
  // another number per frame.
  pipeline->classes_ = powerset_classes(pipeline->local_speakers_, std::min(max_set, pipeline->local_speakers_));
  pipeline->segmentation_input_ = segmentation->input_names().front();
  pipeline->segmentation_output_ = segmentation->output_names().front();
  pipeline->embedding_input_ = embedding->input_names().front();
  pipeline->embedding_output_ = embedding->output_names().front();

  const auto embedding_metadata = embedding->metadata();
  pipeline->nemo_layout_ = metadata_text(embedding_metadata, "framework") == "nemo";
  pipeline->mean_normalize_ = metadata_text(embedding_metadata, "feature_normalize_type") == "global-mean";
  pipeline->scale_samples_ = metadata_text(embedding_metadata, "normalize_samples") == "0";
  // The networks are moved last, since everything above still reads names and metadata through the
  // arguments.
  pipeline->segmentation_ = std::move(segmentation);
  pipeline->embedding_ = std::move(embedding);
  pipeline->config_ = config;
  return pipeline;
}

std::expected<std::unique_ptr<Pipeline>, std::string> Pipeline::open(const std::filesystem::path& segmentation,
                                                                     const std::filesystem::path& embedding,
                                                                     int threads, ClusteringConfig config) {
  auto seg = core::onnx::open_network(segmentation, {.intra_threads = threads});
  if (!seg) return std::unexpected(seg.error().text());
  auto emb = core::onnx::open_network(embedding, {.intra_threads = threads});
  if (!emb) return std::unexpected(emb.error().text());
  return create(std::move(*seg), std::move(*emb), config);
}

std::expected<std::vector<float>, std::string> Pipeline::embed(const std::vector<float>& samples) {
  std::vector<float> scaled = samples;
  if (scale_samples_) {
    // Brings samples in the range -1 to 1 up to that of 16-bit integers, for models whose metadata
    // says samples are not normalized.
    for (float& x : scaled) x *= 32768.0f;
  }
  Fbank fbank = compute_fbank(scaled);
  const std::size_t frames = fbank.frames, bins = fbank.bins;
  // Subtracts each bin's mean over time. This happens in place and before `features` is copied, so
  // both layouts get the centred values.
  if (mean_normalize_ || nemo_layout_) {
    for (std::size_t b = 0; b < bins; ++b) {
      double mean = 0.0;
      for (std::size_t t = 0; t < frames; ++t) mean += fbank.values[t * bins + b];
      mean /= static_cast<double>(frames);
      for (std::size_t t = 0; t < frames; ++t) fbank.values[t * bins + b] -= static_cast<float>(mean);
    }
  }
  std::vector<float> features = fbank.values;
  std::vector<std::int64_t> shape{1, static_cast<std::int64_t>(frames), static_cast<std::int64_t>(bins)};
  if (nemo_layout_) {
    for (std::size_t t = 0; t < frames; ++t) {
      // Transposes from frame by frame to bin by bin: with 2 frames of 3 bins, the value at 3
      // (frame 1, bin 0) moves to 1.
      for (std::size_t b = 0; b < bins; ++b) features[b * frames + t] = fbank.values[t * bins + b];
    }
    shape = {1, static_cast<std::int64_t>(bins), static_cast<std::int64_t>(frames)};
  }
  const std::vector<std::int64_t> lengths{static_cast<std::int64_t>(frames)};
  std::vector<InputView> inputs{InputView::floats(embedding_input_, features, shape)};
  const auto names = embedding_->input_names();
  // A second input, where the model has one, receives the number of frames, whichever way the
  // features are laid out.
  if (names.size() > 1) inputs.push_back(InputView::int64(names[1], lengths, {1}));
  auto out = embedding_->run(inputs, {embedding_output_});
  if (!out) return std::unexpected(out.error().text());
  if ((*out)[0].element != core::onnx::Element::f32 || (*out)[0].f.empty())
    return std::unexpected(fmt::format("the embedding model answered no floats in {}", embedding_output_));
  return std::move((*out)[0].f);
}

std::expected<std::vector<Turn>, std::string> Pipeline::process(std::span<const float> samples) {
  const std::size_t n = samples.size();
  if (n == 0) return std::vector<Turn>{};
  // At least one sample, or the loop over offsets would never advance.
  const std::size_t shift =
      std::max<std::size_t>(1, static_cast<std::size_t>(std::lround(window_ * config_.window_shift_ratio)));
  // Windows are added until one reaches the end: with a window of 10, a shift of 1 and 12 samples,
  // they start at 0, 1 and 2. A recording shorter than the window gets one.
  std::vector<std::size_t> offsets{0};
  while (offsets.back() + window_ < n) offsets.push_back(offsets.back() + shift);

  // A speaker of one window who got an embedding. `locals`, `embeddings` and later `labels` share
  // the same index.
  struct Local {
    std::size_t window;
    int speaker;
    std::vector<std::uint8_t> active;  // per local frame
  };
  std::vector<Local> locals;
  std::vector<std::vector<float>> embeddings;
  std::vector<std::vector<std::uint8_t>> counts;  // active local speakers per frame, per window
  std::size_t frames_per_window = 0;
  std::vector<float> chunk(window_);
  for (std::size_t w = 0; w < offsets.size(); ++w) {
    const std::size_t from = offsets[w];
    const std::size_t take = std::min(window_, n - from);
    // The chunk is reused, so a short last window must be padded with silence rather than the
    // previous window's samples.
    std::fill(chunk.begin(), chunk.end(), 0.0f);
    std::copy_n(samples.data() + from, take, chunk.begin());
    auto out =
        segmentation_->run({InputView::floats(segmentation_input_, chunk, {1, 1, static_cast<std::int64_t>(window_)})},
                           {segmentation_output_});
    if (!out) return std::unexpected(out.error().text());
    const auto& y = (*out)[0];
    if (y.element != core::onnx::Element::f32 || y.shape.size() != 3 ||
        y.shape[2] != static_cast<std::int64_t>(classes_.size()))
      return std::unexpected(
          fmt::format("the segmentation model's output does not hold {} classes per frame", classes_.size()));
    const std::size_t frames = static_cast<std::size_t>(y.shape[1]);
    frames_per_window = std::max(frames_per_window, frames);
    std::vector<std::vector<std::uint8_t>> activity(local_speakers_, std::vector<std::uint8_t>(frames, 0));
    std::vector<std::uint8_t> count(frames, 0);
    for (std::size_t f = 0; f < frames; ++f) {
      const float* row = y.f.data() + f * classes_.size();
      // On a tie the lowest class wins, which is the one with no more speakers than the others.
      const std::size_t best = static_cast<std::size_t>(std::max_element(row, row + classes_.size()) - row);
      for (int s : classes_[best]) activity[s][f] = 1;
      count[f] = static_cast<std::uint8_t>(classes_[best].size());
    }
    counts.push_back(std::move(count));
    for (int s = 0; s < local_speakers_; ++s) {
      const auto& active = activity[s];
      if (std::none_of(active.begin(), active.end(), [](std::uint8_t a) { return a != 0; })) continue;
      // The speaker's own voice: frames where it speaks alone, or all its frames when it never does.
      std::vector<float> voice;
      // The second pass, which lets in overlapped speech, also runs when the speaker is alone for
      // too short a time, not only when never alone. At 100 samples a frame, three solo frames
      // give 300, below 400, so the voice is collected again from all active frames.
      for (int pass = 0; pass < 2 && voice.size() < kMinEmbeddingSamples; ++pass) {
        voice.clear();
        for (std::size_t f = 0; f < frames; ++f) {
          if (!active[f] || (pass == 0 && counts.back()[f] != 1)) continue;
          const std::size_t at = f * step_;
          // Frames from here on lie in the padding, which must not reach the embedding.
          if (at >= take) break;
          const std::size_t len = std::min(step_, take - at);
          voice.insert(voice.end(), chunk.begin() + at, chunk.begin() + at + len);
        }
      }
      // Such a speaker casts no votes later, yet still counts in `counts` and so in the mean
      // number of speakers.
      if (voice.size() < kMinEmbeddingSamples) continue;
      auto embedding = embed(voice);
      if (!embedding) return std::unexpected(embedding.error());
      embeddings.push_back(std::move(*embedding));
      locals.push_back({w, s, active});
    }
  }
  // Without this, the maximum below would be taken over an empty list.
  if (locals.empty()) return std::vector<Turn>{};

  const auto labels = agglomerate(embeddings, config_.num_clusters, config_.threshold);
  const int clusters = *std::max_element(labels.begin(), labels.end()) + 1;

  // Every window votes for its frames; a frame keeps the clusters most windows saw, as many as the windows'
  // mean speaker count.
  std::vector<std::size_t> window_frame(offsets.size());
  // Puts each window on one common frame grid, rounding to the nearest frame: offset 16000 at 270
  // samples a frame is 59.26, so frame 59.
  for (std::size_t w = 0; w < offsets.size(); ++w)
    window_frame[w] = static_cast<std::size_t>(std::lround(static_cast<double>(offsets[w]) / step_));
  const std::size_t total = window_frame.back() + frames_per_window;
  std::vector<float> votes(total * clusters, 0.0f);
  std::vector<float> coverage(total, 0.0f), speaking(total, 0.0f);
  for (std::size_t w = 0; w < offsets.size(); ++w) {
    for (std::size_t f = 0; f < counts[w].size(); ++f) {
      coverage[window_frame[w] + f] += 1.0f;
      speaking[window_frame[w] + f] += counts[w][f];
    }
  }
  for (std::size_t k = 0; k < locals.size(); ++k) {
    for (std::size_t f = 0; f < locals[k].active.size(); ++f) {
      // Two speakers of one window may fall into the same cluster, and then both vote for it.
      if (locals[k].active[f]) votes[(window_frame[locals[k].window] + f) * clusters + labels[k]] += 1.0f;
    }
  }
  std::vector<std::vector<std::uint8_t>> on(clusters, std::vector<std::uint8_t>(total, 0));
  std::vector<int> order(clusters);
  for (std::size_t g = 0; g < total; ++g) {
    if (coverage[g] == 0.0f) continue;
    // Halves round up: 5 active speakers over 4 windows give 1, while 6 over 4 give 2.
    const auto wanted = static_cast<std::size_t>(std::lround(speaking[g] / coverage[g]));
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return votes[g * clusters + a] > votes[g * clusters + b]; });
    for (std::size_t r = 0; r < std::min<std::size_t>(wanted, clusters); ++r) {
      // A cluster nobody voted for stays off even when `wanted` has room for it, which happens
      // when speakers were counted but not embedded or shared a cluster.
      if (votes[g * clusters + order[r]] > 0.0f) on[order[r]][g] = 1;
    }
  }

  const float duration = static_cast<float>(n) / kRate;
  const float half_step = static_cast<float>(step_) / 2.0f;
  // A frame covers half a step either side of the centre of its receptive field, so neighbouring
  // frames meet without a gap. With a step of 160 and a field of 400, frame 10 is centred on
  // sample 1800 and runs from 0.1075 s to 0.1175 s. Clamping keeps padded frames within the
  // recording.
  auto at_time = [&](std::size_t g, bool end) {
    const float centre = static_cast<float>(g * step_) + static_cast<float>(receptive_) / 2.0f;
    return std::clamp((end ? centre + half_step : centre - half_step) / kRate, 0.0f, duration);
  };
  std::vector<Turn> turns;
  for (int c = 0; c < clusters; ++c) {
    std::vector<Turn> own;
    for (std::size_t g = 0; g < total;) {
      if (!on[c][g]) {
        ++g;
        continue;
      }
      std::size_t last = g;
      while (last + 1 < total && on[c][last + 1]) ++last;
      own.push_back({at_time(g, false), at_time(last, true), c});
      g = last + 1;
    }
    std::vector<Turn> merged;
    for (const auto& turn : own) {
      // Pauses are closed before short turns are dropped, so a turn broken into brief pieces is
      // judged by its joined length.
      if (!merged.empty() && turn.start - merged.back().end < config_.min_duration_off) {
        merged.back().end = std::max(merged.back().end, turn.end);
      } else {
        merged.push_back(turn);
      }
    }
    for (const auto& turn : merged) {
      if (turn.end - turn.start >= config_.min_duration_on) turns.push_back(turn);
    }
  }
  std::stable_sort(turns.begin(), turns.end(), [](const Turn& a, const Turn& b) {
    return a.start != b.start ? a.start < b.start : a.speaker < b.speaker;
  });
  // Speakers are numbered in the order they first speak.
  std::map<int, int> numbering;
  // Numbering follows the sort and the dropping of short turns, so the numbers start at 0 and have
  // no gaps for clusters left without a turn.
  for (auto& turn : turns) {
    auto [it, inserted] = numbering.emplace(turn.speaker, static_cast<int>(numbering.size()));
    turn.speaker = it->second;
  }
  return turns;
}

}  // namespace diarization_engine::clustering
