/*
 * Runs the streaming diarization model against a scripted network, so that chunking, the speaker
 * cache and the FIFO can be checked with exact numbers. Virtual feature rows carry their own
 * index, the script turns it into a model-frame number inside the embedding, and the model hands
 * those embeddings back through the cache and the FIFO in later runs. A test can therefore read
 * from a stored row which frame it came from, and from the recorded runs what was sent. Further
 * tests cover metadata, refused models, malformed outputs and input audio, and the last one runs a
 * small graph on the real runtime.
 */
#include "diarization_engine/sortformer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/onnx/network.h"
#include "diarization_engine/fixture.h"

namespace diarization_engine::sortformer {
namespace {

using core::onnx::Element;
using core::onnx::InputView;
using core::onnx::Output;
using core::onnx::RecordingNetwork;
using Metadata = std::map<std::string, std::string>;

// The order matters: a test compares the inputs of a recorded run with this list position by
// position.
const std::vector<std::string> kInputs{"chunk", "chunk_lengths", "spkcache", "spkcache_lengths",
                                       "fifo",  "fifo_lengths"};
// The script returns its outputs in this order, and the error cases rely on preds_diar being at
// index 0.
const std::vector<std::string> kOutputs{"preds_diar", "preds_hires", "chunk_pre_encode_embs"};

// The reference points into `inputs` and is valid only as long as that vector. An absent name
// throws, so a model that leaves out an input fails the test instead of reading something else.
const InputView& input(const std::vector<InputView>& inputs, const std::string& name) {
  for (const auto& in : inputs) {
    if (in.name == name) return in;
  }
  throw std::runtime_error("no input " + name);
}

// A scripted network: every chunk frame's embedding carries its global model-frame number (from column 0 of
// the virtual features); a frame's speaker is (number / 40) % 3; silence-slot embeddings (negative) are nobody.
Output preds_for(const std::vector<const float*>& embeddings) {
  Output out{Element::f32, {1, static_cast<std::int64_t>(embeddings.size()), 8}, {}, {}};
  for (const float* e : embeddings) {
    for (std::size_t s = 0; s < 8; ++s) {
      // The sign is tested first because converting a negative float to an unsigned type is
      // undefined. Frame 100 gives 100 / 40 = 2, so speaker 2; frame 130 gives 3 % 3, so speaker 0
      // again.
      const bool speaks = e[0] >= 0.0f && static_cast<std::size_t>(e[0]) / 40 % 3 == s;
      out.f.push_back(speaks ? 0.9f : 0.05f);
    }
  }
  return out;
}

// Answers one run from its inputs alone. Predictions cover cache, FIFO and chunk in that order, so
// the model has to skip the first two to find the rows of the new chunk. The requested output
// names are ignored.
core::onnx::Result<std::vector<Output>> script(const std::vector<InputView>& inputs, const std::vector<std::string>&) {
  const auto& chunk = input(inputs, "chunk");
  const auto& cache = input(inputs, "spkcache");
  const auto& fifo = input(inputs, "fifo");
  // Eight feature rows make one model frame, so a chunk padded to 1008 rows gives 126 frames.
  const std::size_t frames = static_cast<std::size_t>(chunk.shape[1]) / 8;
  Output embs{Element::f32, {1, static_cast<std::int64_t>(frames), 512}, std::vector<float>(frames * 512, 0.0f), {}};
  // Only the first row of each group of eight is read: row 2720 holds 2720, which becomes model
  // frame 340. The other 511 columns stay zero.
  for (std::size_t m = 0; m < frames; ++m) embs.f[m * 512] = std::floor(chunk.f[m * 8 * 128] / 8.0f);
  // These pointers borrow from the inputs and from `embs`, so `embs` must not be resized before
  // preds_for has read them.
  std::vector<const float*> sequence;
  for (std::int64_t t = 0; t < cache.shape[1]; ++t) sequence.push_back(cache.f.data() + t * 512);
  for (std::int64_t t = 0; t < fifo.shape[1]; ++t) sequence.push_back(fifo.f.data() + t * 512);
  for (std::size_t m = 0; m < frames; ++m) sequence.push_back(embs.f.data() + m * 512);
  Output diar = preds_for(sequence);
  Output hires{Element::f32, {1, diar.shape[1] * 8, 8}, {}, {}};
  for (std::int64_t t = 0; t < diar.shape[1]; ++t) {
    // The fine output repeats each model frame's eight speaker values eight times, giving one row
    // per feature row.
    for (int r = 0; r < 8; ++r) hires.f.insert(hires.f.end(), diar.f.begin() + t * 8, diar.f.begin() + t * 8 + 8);
  }
  return std::vector<Output>{diar, hires, embs};
}

// Builds the metadata text for a silence embedding of 512 equal values, separated by commas. The
// default of -1 in scripted() can't be mistaken for a frame number, which starts at 0.
Metadata silence_of(float value) {
  std::string text;
  for (int i = 0; i < 512; ++i) text += (i ? "," : "") + std::to_string(value);
  return {{"learnable_sil_emb", text}};
}

// `network` is a borrowed pointer to the network that `model` owns, kept to read the recorded
// runs; it must not be used once the model is gone.
struct Scripted {
  RecordingNetwork* network = nullptr;
  Sortformer model;
};
Scripted scripted(Metadata metadata = silence_of(-1.0f), RecordingNetwork::Script run = script) {
  auto network = std::make_unique<RecordingNetwork>(std::move(run), kInputs, kOutputs, std::move(metadata));
  // Taken before the move, after which `network` is empty.
  auto* raw = network.get();
  auto model = Sortformer::with_network(std::move(network), {});
  if (!model) throw std::runtime_error(model.error());
  return {raw, std::move(*model)};
}

// Virtual features: column 0 of each row holds the row's own index; nothing is stored.
FeatureRows numbered_rows() {
  // `out` must have room for count * 128 floats. Row numbers stay exact in a float up to 2^24, far
  // above the 360001 rows used here.
  return [](std::size_t start, std::size_t count, float* out) {
    for (std::size_t r = 0; r < count; ++r) {
      std::fill(out + r * 128, out + (r + 1) * 128, 0.0f);
      out[r * 128] = static_cast<float>(start + r);
    }
  };
}

// Returns the first recorded integer of an input, -1 when the input recorded no values and -2 when
// the run had no such input. Real lengths start at 0, so a comparison with an expected length
// can't confuse them.
std::int64_t recorded(const RecordingNetwork::Run& run, const std::string& name) {
  for (const auto& in : run) {
    if (in.name == name) return in.values.empty() ? -1 : in.values[0];
  }
  return -2;
}
std::vector<std::int64_t> recorded_shape(const RecordingNetwork::Run& run, const std::string& name) {
  for (const auto& in : run) {
    if (in.name == name) return in.shape;
  }
  return {};
}

// Looks at both ends of a row: a numbered frame has zero in column 511, so only a silence slot
// matches a nonzero `value` there.
std::size_t silence_rows(const Array3& cache, float value) {
  std::size_t count = 0;
  for (std::size_t t = 0; t < cache.frames; ++t)
    count += cache.row(t)[0] == value && cache.row(t)[511] == value ? 1 : 0;
  return count;
}

TEST(SortformerStreaming, NoSamplesGiveOneRow) {
  auto s = scripted();
  auto raw = s.model.predict_raw({}, 16000, 1);
  ASSERT_TRUE(raw) << raw.error();
  EXPECT_EQ(raw->probabilities.frames, 1u);
  EXPECT_EQ(raw->probabilities.values.size(), 8u);
  EXPECT_EQ(raw->samples, 0u);
  ASSERT_EQ(s.network->runs().size(), 1u);
  // The single feature row is padded to the eight rows of one model frame, while the length input
  // still says 1.
  EXPECT_EQ(recorded_shape(s.network->runs()[0], "chunk"), (std::vector<std::int64_t>{1, 8, 128}));
  EXPECT_EQ(recorded(s.network->runs()[0], "chunk_lengths"), 1);
}

TEST(SortformerStreaming, TenSecondsAreOneRunAndFillTheCacheWithoutCompressing) {
  auto s = scripted();
  auto raw = s.model.predict_raw(std::vector<float>(160000, 0.01f), 16000, 1);
  ASSERT_TRUE(raw) << raw.error();
  ASSERT_EQ(s.network->runs().size(), 1u);
  const auto& run = s.network->runs()[0];
  ASSERT_EQ(run.size(), 6u);
  for (std::size_t i = 0; i < run.size(); ++i) EXPECT_EQ(run[i].name, kInputs[i]);
  // 160000 samples give 160000 / 160 + 1 = 1001 feature rows, padded to the next multiple of
  // eight, 1008.
  EXPECT_EQ(recorded_shape(run, "chunk"), (std::vector<std::int64_t>{1, 1008, 128}));
  EXPECT_EQ(recorded(run, "chunk_lengths"), 1001);
  EXPECT_EQ(recorded_shape(run, "spkcache"), (std::vector<std::int64_t>{1, 0, 512}));
  EXPECT_EQ(recorded(run, "spkcache_lengths"), 0);
  EXPECT_EQ(recorded(run, "fifo_lengths"), 0);
  EXPECT_EQ(raw->probabilities.frames, 1001u);
  EXPECT_EQ(raw->samples, 160000u);
  // 1008 / 8 = 126 model frames all fit into the 264 places of the cache, so nothing is scored or
  // dropped and no cache predictions exist yet.
  EXPECT_EQ(s.model.spkcache().frames, 126u);
  EXPECT_EQ(s.model.fifo().frames, 0u);
  EXPECT_FALSE(s.model.spkcache_preds().has_value());
}

TEST(SortformerStreaming, AnHourRuns133ChunksWithBoundedInputs) {
  auto s = scripted();
  auto probabilities = s.model.stream(360'001, numbered_rows());
  ASSERT_TRUE(probabilities) << probabilities.error();
  const auto& runs = s.network->runs();
  // A chunk advances by 340 model frames, or 2720 rows, and 360001 / 2720 rounds up to 133.
  ASSERT_EQ(runs.size(), 133u);
  // A full run holds the 2720 new rows and 320 rows of look-ahead. The last one starts at row 132
  // * 2720 = 359040 and has just 961 rows left.
  for (std::size_t c = 0; c + 1 < runs.size(); ++c) ASSERT_EQ(recorded(runs[c], "chunk_lengths"), 3040) << c;
  EXPECT_EQ(recorded(runs.back(), "chunk_lengths"), 961);
  for (const auto& run : runs) {
    ASSERT_LE(recorded(run, "spkcache_lengths"), 264);
    ASSERT_LE(recorded(run, "fifo_lengths"), 40);
  }
  EXPECT_EQ(probabilities->frames, 360'001u);
  // The speaker of a frame late in the hour is still found in its slot.
  const std::size_t frame = 359'000;
  // 359000 / 8 is model frame 44875, 44875 / 40 is 1121, and 1121 % 3 gives speaker 2, the same
  // rule as in preds_for.
  const std::size_t expected = frame / 8 / 40 % 3;
  EXPECT_FLOAT_EQ(probabilities->at(frame, expected), 0.9f);
}

TEST(SortformerStreaming, FirstLongChunkCompressesTheCacheWithSilenceSlots) {
  auto s = scripted();
  // 2720 rows are exactly one chunk of 340 model frames. 300 of them leave the FIFO, more than the
  // 264 the cache can hold, so it has to be compressed.
  ASSERT_TRUE(s.model.stream(2720, numbered_rows()));
  ASSERT_EQ(s.network->runs().size(), 1u);
  EXPECT_EQ(recorded(s.network->runs()[0], "spkcache_lengths"), 0);
  EXPECT_EQ(recorded(s.network->runs()[0], "fifo_lengths"), 0);
  EXPECT_EQ(s.model.spkcache().frames, 264u);
  ASSERT_TRUE(s.model.spkcache_preds());
  EXPECT_EQ(s.model.spkcache_preds()->frames, 264u);
  // At least one silence slot for each of the eight speakers.
  EXPECT_GE(silence_rows(s.model.spkcache(), -1.0f), 8u);
  EXPECT_EQ(s.model.fifo().frames, 40u);
  EXPECT_EQ(s.model.fifo().row(0)[0], 300.0f);  // the 40 newest frames stay: 300 .. 339
}

TEST(SortformerStreaming, SecondChunkSendsTheCompressedCacheAndTheFifo) {
  auto s = scripted();
  // Two chunks of 2720 rows: the second run shows what the first one left behind, and the cache
  // must be back at 264 frames after it too.
  ASSERT_TRUE(s.model.stream(5440, numbered_rows()));
  ASSERT_EQ(s.network->runs().size(), 2u);
  EXPECT_EQ(recorded(s.network->runs()[1], "spkcache_lengths"), 264);
  EXPECT_EQ(recorded(s.network->runs()[1], "fifo_lengths"), 40);
  EXPECT_EQ(s.model.spkcache().frames, 264u);
}

TEST(SortformerCache, NewestRowsGetTheirBoostAndTiesKeepTheEarlierFrame) {
  // 604 identical rows: speaker 0 likely, the others not.
  Array3 preds{604, 8, {}};
  for (std::size_t t = 0; t < 604; ++t) {
    preds.values.push_back(0.9f);
    for (int s = 1; s < 8; ++s) preds.values.push_back(0.1f);
  }
  // Rows from 264 on count as the newest. Identical rows tie, so the boosts must go to the
  // earliest of them: row 264 is in both top lists, row 288 only in the longer one and row 320 in
  // neither. Row 100 is older and keeps its plain score.
  const auto scores = cache_scores(preds, 264);
  const float base = scores[0];
  const float ln2 = 0.6931472f;
  EXPECT_FLOAT_EQ(scores[264 * 8], base + 0.05f + 3.0f * ln2);  // newest, in both top lists
  EXPECT_FLOAT_EQ(scores[288 * 8], base + 0.05f + ln2);         // newest, only in the longer list
  EXPECT_FLOAT_EQ(scores[320 * 8], base + 0.05f);
  EXPECT_FLOAT_EQ(scores[100 * 8], base);
  EXPECT_EQ(scores[0 * 8 + 3], -std::numeric_limits<float>::infinity());  // never above 0.5

  // Equal scores: the lower index is taken first.
  std::vector<float> flat(4 * 8, -std::numeric_limits<float>::infinity());
  // Speaker 0 scores in frames 1 and 3 of four. Returned indices run speaker by speaker with five
  // slots each, four frames and then silence, so these two are 1 and 3, and speaker 0's silence is
  // 4.
  flat[1 * 8 + 0] = 1.0f;
  flat[3 * 8 + 0] = 1.0f;
  // Every speaker's silence slot (index s * 5 + 4) wins; of the two equal frames the earlier one comes next.
  EXPECT_EQ(get_topk_indices(flat, 4, 9), (std::vector<std::size_t>{1, 4, 9, 14, 19, 24, 29, 34, 39}));
  // Past the finite scores the taken entries are the sentinel, sorted last.
  EXPECT_EQ(get_topk_indices(flat, 4, 11), (std::vector<std::size_t>{1, 3, 4, 9, 14, 19, 24, 29, 34, 39, kSentinel}));
}

// With room for just eight frames the cache holds frames 0 to 7 in order, and no silence slot,
// which would read -1.
TEST(SortformerCache, SmallCacheKeepsItsOldestFrames) {
  auto metadata = silence_of(-1.0f);
  metadata["spkcache_len"] = "8";
  auto s = scripted(metadata);
  ASSERT_TRUE(s.model.stream(2720, numbered_rows()));
  ASSERT_EQ(s.model.spkcache().frames, 8u);
  for (std::size_t t = 0; t < 8; ++t) EXPECT_EQ(s.model.spkcache().row(t)[0], static_cast<float>(t));
}

// `metadata` is what the model file would carry; the other fields are the values expected after
// reading it. 340, 300 and 0 are the defaults that show an entry was absent or not accepted.
struct MetadataCase {
  const char* name;
  Metadata metadata;
  std::size_t chunk_len;
  std::size_t period;
  float silence;
};
class SortformerMetadata : public ::testing::TestWithParam<MetadataCase> {};

TEST_P(SortformerMetadata, ReadsSizesAndSilence) {
  auto s = scripted(GetParam().metadata);
  EXPECT_EQ(s.model.sizes().chunk_len, GetParam().chunk_len);
  EXPECT_EQ(s.model.sizes().spkcache_update_period, GetParam().period);
  // The embedding has 512 values even when the metadata holds another count or none.
  EXPECT_EQ(s.model.silence_embedding().size(), 512u);
  EXPECT_EQ(s.model.silence_embedding()[7], GetParam().silence);
}

// Puts a blank before each number, so the 512-value case also shows that blanks are accepted in
// this list, unlike in a size such as chunk_len.
std::string numbers(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += (i ? ", " : " ") + std::string("0.5");
  return text;
}

// A list of 511 values is dropped as a whole, giving zeros rather than a partly filled embedding.
// "+200" is read as 200, while " 200" and "12a" leave the defaults of 340 and 300.
INSTANTIATE_TEST_SUITE_P(
    Sortformer, SortformerMetadata,
    ::testing::Values(MetadataCase{"none", {}, 340, 300, 0.0f},
                      MetadataCase{"silence_of_512", {{"learnable_sil_emb", numbers(512)}}, 340, 300, 0.5f},
                      MetadataCase{"silence_of_511", {{"learnable_sil_emb", numbers(511)}}, 340, 300, 0.0f},
                      MetadataCase{"plus_sign", {{"chunk_len", "+200"}}, 200, 300, 0.0f},
                      MetadataCase{"leading_blank", {{"chunk_len", " 200"}}, 340, 300, 0.0f},
                      MetadataCase{"not_a_number", {{"spkcache_update_period", "12a"}}, 340, 300, 0.0f},
                      MetadataCase{"period", {{"spkcache_update_period", "150"}}, 340, 150, 0.0f}),
    [](const auto& info) { return std::string(info.param.name); });

// Both networks are refused when the model is built, before any run: one for a size of zero, the
// other because its output names lack preds_diar and preds_hires.
TEST(SortformerLoading, RefusesAZeroChunkLengthAndAnOlderExport) {
  auto zero = Sortformer::with_network(
      std::make_unique<RecordingNetwork>(script, kInputs, kOutputs, Metadata{{"chunk_len", "0"}}), {});
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error(), "Sortformer metadata sets chunk_len to 0; a chunk needs at least one frame");
  auto old = Sortformer::with_network(
      std::make_unique<RecordingNetwork>(script, kInputs, std::vector<std::string>{"preds", "chunk_pre_encode_embs"},
                                         Metadata{}),
      {});
  ASSERT_FALSE(old);
  EXPECT_EQ(old.error(),
            "this ONNX has no preds_diar/preds_hires outputs; it looks like a Sortformer v2 export. Export Nemotron-3 "
            "Diarization with scripts/export_diar_sortformer");
  auto missing = Sortformer::with_config("/nonexistent/model.onnx", 2, {});
  ASSERT_FALSE(missing);
  // Just the beginning is compared, since the rest of the message is the reason given for the
  // failed load.
  EXPECT_TRUE(missing.error().starts_with("Failed to load Sortformer model /nonexistent/model.onnx: "))
      << missing.error();
}

struct ErrorCase {
  const char* name;
  Output bad;  // replaces preds_diar
  std::string text;
};
class SortformerErrors : public ::testing::TestWithParam<ErrorCase> {};

// Runs the normal script and swaps in one malformed tensor, so the error can come from that output
// alone. The failure has to come back as an error value with the exact text.
TEST_P(SortformerErrors, ReportsTheBadOutput) {
  const Output bad = GetParam().bad;
  auto s = scripted({}, [bad](const std::vector<InputView>& inputs, const std::vector<std::string>& names) {
    auto out = script(inputs, names);
    (*out)[0] = bad;
    return out;
  });
  // 1600 samples give 11 feature rows, padded to 16, so two model frames. The integer tensor of
  // shape [1, 2, 8] thus has a fitting shape, and its element type is what gets refused.
  auto raw = s.model.predict_raw(std::vector<float>(1600, 0.0f), 16000, 1);
  ASSERT_FALSE(raw);
  EXPECT_EQ(raw.error(), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Sortformer, SortformerErrors,
    ::testing::Values(ErrorCase{"not_floats", Output{Element::i64, {1, 2, 8}, {}, std::vector<std::int64_t>(16)},
                                "Failed to extract preds_diar: the tensor does not hold 32-bit floats"},
                      ErrorCase{"two_axes", Output{Element::f32, {1, 5}, std::vector<float>(5), {}},
                                "Expected 3D tensor for preds_diar, got shape: [1, 5]"},
                      ErrorCase{"short_data", Output{Element::f32, {1, 4, 8}, std::vector<float>(8), {}},
                                "Failed to reshape preds_diar: 8 values do not fill the shape [1, 4, 8]"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SortformerStreaming, RefusesOtherRatesAndMixesChannels) {
  auto s = scripted();
  auto wrong = s.model.predict_raw({0.0f}, 8000, 1);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), "Expected 16000 Hz, got 8000 Hz");
  // The sample rate is refused before the network is run.
  EXPECT_TRUE(s.network->runs().empty());

  std::vector<float> fed;
  // Copies the features out of the view while the run is in progress, for comparison afterwards.
  s.network->on_run = [&](const std::vector<InputView>& inputs) {
    const auto& chunk = input(inputs, "chunk");
    fed.assign(chunk.f.begin(), chunk.f.end());
  };
  // Three samples on two channels make two mixed samples: (0.2 + 0.4) / 2 = 0.3, and the lone 0.6
  // is still divided by 2, giving 0.3. The features must equal those of the mono input {0.3, 0.3}.
  auto stereo = s.model.predict_raw({0.2f, 0.4f, 0.6f}, 16000, 2);
  ASSERT_TRUE(stereo);
  EXPECT_EQ(stereo->samples, 2u);
  // A copy is needed because the next run overwrites `fed`.
  const auto stereo_features = fed;
  ASSERT_TRUE(s.model.predict_raw({0.3f, 0.3f}, 16000, 1));
  EXPECT_EQ(fed, stereo_features);
}

TEST(SortformerOnnx, TinyGraphTellsTheTonesApartOnTheRealRuntime) {
  auto network =
      core::onnx::open_network(diarization_test::models_dir() / "sortformer_small.onnx", {.intra_threads = 2});
  ASSERT_TRUE(network) << network.error().text();
  // Wraps the real network, so the runs are recorded while the runtime computes the results.
  auto recording = std::make_unique<RecordingNetwork>(std::move(*network));
  auto* runs = recording.get();
  auto model = Sortformer::with_network(std::move(recording), {});
  ASSERT_TRUE(model) << model.error();
  // 40 s: two chunks, so the second run carries a real cache and FIFO through the runtime.
  auto raw = model->predict_raw(diarization_test::alternating_tones(4, 10.0), 16000, 1);
  ASSERT_TRUE(raw) << raw.error();
  ASSERT_EQ(runs->runs().size(), 2u);
  EXPECT_EQ(recorded(runs->runs()[1], "spkcache_lengths"), 264);
  EXPECT_EQ(raw->probabilities.frames, 4001u);
  // One frame from the middle of each ten-second tone, away from the changes. Frame 2500 lies in
  // the first chunk and 3500 in the second, so the speakers must keep their columns across chunks:
  // low tones in 0, high tones in 1, and column 5 silent.
  for (std::size_t frame : {500u, 1500u, 2500u, 3500u}) {
    const bool low = frame / 1000 % 2 == 0;
    EXPECT_GT(raw->probabilities.at(frame, low ? 0 : 1), 0.9f) << frame;
    EXPECT_LT(raw->probabilities.at(frame, low ? 1 : 0), 0.1f) << frame;
    EXPECT_LT(raw->probabilities.at(frame, 5), 0.1f) << frame;
  }
}

}  // namespace
}  // namespace diarization_engine::sortformer
