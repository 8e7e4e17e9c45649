/*
 * Turns audio samples into text with ONNX Runtime sessions and a vocabulary file.
 * ParakeetModel::create loads everything first; transcription then runs the samples through the
 * preprocessor and the encoder, and decode_utterance walks the encoded frames, calling the decoder
 * step by step to pick tokens. Decoder state and token history belong to one utterance and are
 * passed from step to step, so nothing carries over between recordings. Failures travel back as
 * results, and those from a session or the vocabulary are tagged with the file they concern.
 */
#include "parakeet_engine/model.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

#include "core/log.h"
#include "core/unicode_text.h"
#include "parakeet_engine/ort_tensors.h"
#include "parakeet_engine/unicode_text.h"
#include "parakeet_engine/vocabulary_bias.h"

namespace parakeet_engine {
namespace {

constexpr std::string_view kTarget = "app_lib::parakeet_engine::model";

// An id past this is taken for a damaged file rather than grown into a list of that length.
constexpr std::uint64_t kMaxVocabId = 1'000'000;

}  // namespace

namespace ort {

// Runs a session that takes data with its lengths and gives back the same pair. The preprocessor
// and the encoder both have this form. Values come first and lengths second, in the inputs as well
// as the outputs, and the results are copied out before the output tensors go away.
Result<ValuesAndLengths> run_values_and_lengths(Ort::Session& session, Named<float> values, Named<std::int64_t> lengths,
                                                const std::string& values_output, const std::string& lengths_output) {
  std::vector<Input> inputs;
  // Building a tensor may throw, while the helpers called later report through their results, so
  // only this part needs the handler.
  try {
    inputs.push_back({values.name, tensor(values.data, values.shape)});
    inputs.push_back({lengths.name, tensor(lengths.data, lengths.shape)});
  } catch (const Ort::Exception& e) {
    return std::unexpected(ParakeetError::ort(e.what()));
  }
  auto outputs = run(session, inputs, {values_output, lengths_output});
  if (!outputs) return std::unexpected(outputs.error());
  auto copied_values = copy_floats((*outputs)[0], values_output);
  if (!copied_values) return std::unexpected(copied_values.error());
  auto copied_lengths = copy_int64((*outputs)[1], lengths_output);
  if (!copied_lengths) return std::unexpected(copied_lengths.error());
  return ValuesAndLengths{std::move(*copied_values), std::move(*copied_lengths)};
}

}  // namespace ort

// Prefers the int8 file when one is wanted and present: "encoder-model" gives
// encoder-model.int8.onnx, or else encoder-model.onnx. The plain name is returned without looking
// for it, so a missing file shows up when the session is opened.
std::string session_file(const std::filesystem::path& model_dir, std::string_view base_name, bool quantized) {
  if (quantized) {
    std::string file = fmt::format("{}.int8.onnx", base_name);
    std::error_code ec;
    auto status = std::filesystem::status(model_dir / file, ec);
    if (!ec && std::filesystem::exists(status)) return file;
  }
  return fmt::format("{}.onnx", base_name);
}

// Opens one session and logs its inputs. Leaving inter_threads empty passes no choice on to the
// opening code.
Result<std::unique_ptr<Ort::Session>> init_session(const std::filesystem::path& model_dir, std::string_view base_name,
                                                   bool quantized, std::optional<int> inter_threads) {
  const std::string file = session_file(model_dir, base_name, quantized);
  if (!quantized) {
    core::log::info(kTarget, "Loading Parakeet model from {}...", file);
  } else if (file.ends_with(".int8.onnx")) {
    core::log::info(kTarget, "Loading quantized Parakeet model from {}...", file);
  } else {
    core::log::info(kTarget, "Quantized model not found, loading regular Parakeet model from {}...", file);
  }
  auto session =
      core::onnx::open(model_dir / file, {.parallel = true, .inter_threads = inter_threads, .memory_arena = false});
  if (!session) return std::unexpected(std::move(session.error()).in_file(file));
  // Reading the names and types can throw as well. It is part of loading, so a failure here fails
  // the load.
  try {
    Ort::AllocatorWithDefaultOptions allocator;
    for (std::size_t i = 0; i < (*session)->GetInputCount(); ++i) {
      core::log::info(kTarget, "Parakeet Model '{}' input: name={}, type={}", file,
                      (*session)->GetInputNameAllocated(i, allocator).get(),
                      core::onnx::describe_type((*session)->GetInputTypeInfo(i)));
    }
  } catch (const Ort::Exception& e) {
    return std::unexpected(ParakeetError::ort(e.what()).in_file(file));
  }
  return session;
}

// Opens the three sessions in turn and stops at the first failure; those already open are released
// by their owners. The decoder's name is a parameter because it differs between models.
Result<Sessions> open_sessions(const std::filesystem::path& model_dir, std::string_view decoder_name, bool quantized) {
  auto encoder = init_session(model_dir, "encoder-model", quantized);
  if (!encoder) return std::unexpected(encoder.error());
  // The decoder runs once per step on one frame or token: nothing in it is worth running side by side, and a
  // pool for it would only hand every step from thread to thread (on a busy machine, 10 µs became 6 ms).
  auto decoder = init_session(model_dir, decoder_name, quantized, 1);
  if (!decoder) return std::unexpected(decoder.error());
  // Asked for without quantization, since the download plans list this file under its plain name
  // only.
  auto preprocessor = init_session(model_dir, "nemo128", false);
  if (!preprocessor) return std::unexpected(preprocessor.error());
  return Sessions{std::move(*encoder),
                  std::move(*decoder),
                  std::move(*preprocessor),
                  session_file(model_dir, "encoder-model", quantized),
                  session_file(model_dir, decoder_name, quantized),
                  session_file(model_dir, "nemo128", false)};
}

// Reads lines of the form "token id" into a list indexed by id. Lines that do not fit are skipped
// without an error, so the caller has to check what it needs, such as the blank token. Empty text
// gives a list with one empty token and no blank.
Vocabulary parse_vocab(std::string_view text) {
  std::vector<std::pair<std::uint64_t, std::string>> entries;
  std::optional<std::int32_t> blank;
  std::uint64_t highest = 0;
  bool any = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    // The last line may lack a newline; the position then moves to the end of the text, which ends
    // the loop.
    pos = nl == std::string_view::npos ? text.size() : nl + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = core::unicode::trim_end(line);
    std::size_t space = line.find(' ');
    if (space == std::string_view::npos) continue;
    std::string_view token = line.substr(0, space);
    std::string_view rest = line.substr(space + 1);
    // Ends at the next space, so further columns on the line are ignored.
    std::string_view id_text = rest.substr(0, rest.find(' '));
    // One plus sign is accepted and must be taken off here, because from_chars does not read it. A
    // minus sign or a second plus fails the digit check below.
    if (id_text.starts_with('+')) id_text.remove_prefix(1);
    if (id_text.empty() || id_text.find_first_not_of("0123456789") != std::string_view::npos) continue;
    std::uint64_t id = 0;
    auto [ptr, ec] = std::from_chars(id_text.data(), id_text.data() + id_text.size(), id);
    // A number too large for 64 bits comes back as an error and skips the line, just as an id
    // above the limit does.
    if (ec != std::errc() || ptr != id_text.data() + id_text.size() || id > kMaxVocabId) continue;
    std::string text_out;
    for (std::size_t i = 0; i < token.size();) {
      // This three-byte character stands for one space in the output, hence the step of three.
      // Other bytes are copied one at a time, which leaves multi-byte characters whole.
      if (token.substr(i).starts_with("\xE2\x96\x81")) {
        text_out.push_back(' ');
        i += 3;
      } else {
        text_out.push_back(token[i]);
        ++i;
      }
    }
    // Compared with the token as written in the file. Should it appear twice, the later id counts.
    // The cast cannot overflow, as ids above the limit were skipped.
    if (token == "<blk>") blank = static_cast<std::int32_t>(id);
    highest = any ? std::max(highest, id) : id;
    any = true;
    entries.emplace_back(id, std::move(text_out));
  }
  Vocabulary vocab;
  // Ids may have gaps: 0, 1 and 5 give six entries, with 2 to 4 left empty. That way an id can be
  // used directly as an index.
  vocab.tokens.assign(any ? highest + 1 : 1, std::string());
  // When two lines share an id, the later one wins.
  for (auto& [id, token] : entries) vocab.tokens[id] = std::move(token);
  vocab.blank_id = blank;
  return vocab;
}

// Reads the whole file as bytes and checks its encoding before parsing. An empty file is not an
// error here; it yields a vocabulary without a blank token.
Result<Vocabulary> load_vocab(const std::filesystem::path& model_dir) {
  const std::filesystem::path path = model_dir / kVocabFile;
  auto failed = [](std::string cause) {
    return std::unexpected(ParakeetError::io(std::move(cause)).in_file(std::string(kVocabFile)));
  };
  std::error_code ec;
  // On Linux a directory can be opened for reading and fails only later, so it is caught first to
  // give a clear message.
  if (std::filesystem::is_directory(path, ec)) return failed("is a directory, not a file");
  std::ifstream in(path, std::ios::binary);
  if (!in) return failed(fmt::format("cannot open {}: {}", path.string(), std::strerror(errno)));
  std::ostringstream buffer;
  buffer << in.rdbuf();
  std::string text = buffer.str();
  if (in.bad()) return failed(fmt::format("cannot read {}", path.string()));
  auto decoded = unicode::decode(text);
  // Text that does not come back byte for byte after decoding and encoding was not valid UTF-8.
  if (unicode::encode(decoded) != text) return failed("stream did not contain valid UTF-8");
  return parse_vocab(text);
}

// Joins the tokens and tidies the blanks. A blank survives only directly before a word character,
// so " the", " cat" and " ." give "the cat.". In a run of blanks just the last one can pass, which
// reduces the run to a single space.
std::string decode_token_text(const std::vector<std::string>& tokens) {
  std::string joined;
  for (const auto& t : tokens) joined += t;
  // Decoded after joining, because the bytes of one character may be spread over several tokens.
  auto chars = unicode::decode(joined);
  std::u32string out;
  out.reserve(chars.size());
  for (std::size_t i = 0; i < chars.size(); ++i) {
    char32_t c = chars[i];
    if (!unicode::is_whitespace(c)) {
      out.push_back(c);
      continue;
    }
    if (i == 0) continue;
    bool word_follows = i + 1 < chars.size() && unicode::is_word(chars[i + 1]);
    if (word_follows) out.push_back(U' ');
  }
  return unicode::encode(out);
}

// Index of the highest finite score. On a tie the later index wins, so 1, 3, 3 gives 2. Infinities
// and NaN are passed over, and if nothing finite remains the fallback is returned.
std::int32_t plain_choice(const std::vector<float>& logits, std::int32_t fallback) {
  std::int32_t best = -1;
  float best_value = 0;
  for (std::size_t i = 0; i < logits.size(); ++i) {
    if (!std::isfinite(logits[i])) continue;
    if (best < 0 || logits[i] >= best_value) {
      best = static_cast<std::int32_t>(i);
      best_value = logits[i];
    }
  }
  return best < 0 ? fallback : best;
}

// Turns waveforms into features. There must be one length per row of the batch; the lengths go in
// as a one-dimensional tensor.
Result<Features> run_preprocessor(Ort::Session& session, const std::vector<float>& waveforms,
                                  const std::vector<std::int64_t>& shape, const std::vector<std::int64_t>& lens) {
  auto features = ort::run_values_and_lengths(session, {"waveforms", waveforms, shape},
                                              {"waveforms_lens", lens, {static_cast<std::int64_t>(lens.size())}},
                                              "features", "features_lens");
  if (!features) return std::unexpected(features.error());
  return Features{std::move(features->values.f), std::move(features->values.shape), std::move(features->lengths.i),
                  std::move(features->lengths.shape)};
}

namespace ort {

// Chains the two sessions: features and their lengths from the first become the signal and length
// of the second. Each stage tags its error with its own file, so a failure can be traced to the
// right model.
Result<ValuesAndLengths> encode(FileSession preprocessor, FileSession encoder, std::string_view target,
                                std::string_view model, const std::vector<float>& waveforms,
                                const std::vector<std::int64_t>& shape, const std::vector<std::int64_t>& lens,
                                const std::string& values_output, const std::string& lengths_output) {
  core::log::trace(target, "Running {} preprocessor inference...", model);
  auto features = run_preprocessor(preprocessor.session, waveforms, shape, lens);
  if (!features) return std::unexpected(std::move(features.error()).in_file(std::string(preprocessor.file)));
  core::log::trace(target, "Running {} encoder inference...", model);
  auto encoded = run_values_and_lengths(encoder.session, {"audio_signal", std::move(features->values), features->shape},
                                        {"length", std::move(features->lens), features->lens_shape}, values_output,
                                        lengths_output);
  if (!encoded) return std::unexpected(std::move(encoded.error()).in_file(std::string(encoder.file)));
  return encoded;
}

}  // namespace ort

// Loads everything before the model is filled, so a failure returns an error and not a half-built
// model.
Result<ParakeetModel> ParakeetModel::create(const std::filesystem::path& model_dir, bool quantized) {
  ParakeetModel model;
  auto sessions = open_sessions(model_dir, "decoder_joint-model", quantized);
  if (!sessions) return std::unexpected(sessions.error());
  auto vocab = load_vocab(model_dir);
  if (!vocab) return std::unexpected(vocab.error());
  // Decoding cannot work without the blank: it is the first input to the decoder and the sign that
  // a frame adds no token.
  if (!vocab->blank_id)
    return std::unexpected(ParakeetError::io("Missing <blk> token in vocabulary").in_file(std::string(kVocabFile)));
  model.encoder_ = std::move(sessions->encoder);
  model.decoder_joint_ = std::move(sessions->decoder);
  model.preprocessor_ = std::move(sessions->preprocessor);
  model.encoder_file_ = std::move(sessions->encoder_file);
  model.decoder_joint_file_ = std::move(sessions->decoder_file);
  model.preprocessor_file_ = std::move(sessions->preprocessor_file);
  model.vocab_ = std::move(vocab->tokens);
  model.vocab_size_ = model.vocab_.size();
  model.blank_idx_ = *vocab->blank_id;
  core::log::info(kTarget, "Loaded Parakeet vocabulary with {} tokens, blank_idx={}", model.vocab_size_,
                  model.blank_idx_);
  return model;
}

// The check also covers a model that create abandoned before giving it sessions, so the message
// appears only for one that was really loaded.
ParakeetModel::~ParakeetModel() {
  if (!encoder_) return;  // moved from
  core::log::debug(kTarget, "Dropping ParakeetModel with {} vocab tokens", vocab_.size());
  encoder_.reset();
  decoder_joint_.reset();
  preprocessor_.reset();
}

// Treats one recording as a batch of one, with the number of samples as its length.
Result<TimestampedResult> ParakeetModel::transcribe_samples_biased(std::vector<float> samples,
                                                                   const std::vector<std::string>& vocabulary) {
  std::vector<std::int64_t> lens{static_cast<std::int64_t>(samples.size())};
  auto results = recognize_batch_biased(samples, lens, vocabulary);
  if (!results) return std::unexpected(results.error());
  if (results->empty()) return std::unexpected(ParakeetError::io("No transcription result returned"));
  return std::move(results->front());
}

// The waveforms lie row after row in one buffer, padded to equal length. Two recordings padded to
// 16000 samples make 32000 values, so n is 16000. The buffer size must therefore be a multiple of
// the number of lengths.
Result<std::vector<TimestampedResult>> ParakeetModel::recognize_batch_biased(
    const std::vector<float>& waveforms, const std::vector<std::int64_t>& waveforms_lens,
    const std::vector<std::string>& vocabulary) {
  // Worked out once and shared by all rows, since it depends only on the two vocabularies.
  auto phrases = vocabulary_bias::phrases(vocab_, vocabulary);
  auto batch = static_cast<std::int64_t>(waveforms_lens.size());
  std::int64_t n = batch > 0 ? static_cast<std::int64_t>(waveforms.size()) / batch : 0;

  auto outputs = ort::encode({*preprocessor_, preprocessor_file_}, {*encoder_, encoder_file_}, kTarget, "Parakeet",
                             waveforms, {batch, n}, waveforms_lens, "outputs", "encoded_lengths");
  if (!outputs) return std::unexpected(outputs.error());
  const ort::Copied& encoded = outputs->values;
  const ort::Copied& lengths = outputs->lengths;
  // The three axes are read by index below, so their number is checked first.
  if (encoded.shape.size() != 3) {
    return std::unexpected(
        ParakeetError::shape(fmt::format("encoder outputs have {} dimensions, expected 3", encoded.shape.size()))
            .in_file(encoder_file_));
  }
  // A negative size would become a huge number in the cast, so it is raised to 0 beforehand.
  auto rows = static_cast<std::size_t>(std::max<std::int64_t>(encoded.shape[0], 0));
  auto hidden = static_cast<std::size_t>(std::max<std::int64_t>(encoded.shape[1], 0));
  auto frames = static_cast<std::size_t>(std::max<std::int64_t>(encoded.shape[2], 0));

  std::vector<TimestampedResult> results;
  // Limited by the shorter of the two outputs, so neither is read past its end.
  for (std::size_t b = 0; b < std::min(rows, lengths.i.size()); ++b) {
    // [H, T] of this row turned into [T, H].
    std::vector<float> row(frames * hidden);
    const float* src = encoded.f.data() + b * hidden * frames;
    for (std::size_t h = 0; h < hidden; ++h) {
      // With two hidden values and three frames, a0 a1 a2 b0 b1 b2 becomes a0 b0 a1 b1 a2 b2. Each
      // frame is then one unbroken slice, which is what decode_utterance cuts out.
      for (std::size_t t = 0; t < frames; ++t) row[t * hidden + h] = src[h * frames + t];
    }
    auto length = static_cast<std::size_t>(std::max<std::int64_t>(lengths.i[b], 0));
    auto result = decode_utterance(row.data(), frames, hidden, length, phrases);
    // One failing row fails the batch; results of earlier rows are dropped.
    if (!result) return std::unexpected(result.error());
    results.push_back(std::move(*result));
  }
  return results;
}

Result<ParakeetModel::State> ParakeetModel::create_decoder_state() {
  auto made = make_decoder_state();
  if (!made) return std::unexpected(std::move(made.error()).in_file(decoder_joint_file_));
  return made;
}

// Takes the sizes of the recurrent state from the model's own declaration, so they are not fixed
// in code. The middle axis is the batch and is set to 1, because utterances are decoded one by
// one. A declared shape of 2, -1, 640 gives 2, 1, 640 and 1280 zeros.
Result<ParakeetModel::State> ParakeetModel::make_decoder_state() {
  State state;
  auto s1 = ort::declared_shape(*decoder_joint_, "input_states_1");
  if (!s1) return std::unexpected(s1.error());
  auto s2 = ort::declared_shape(*decoder_joint_, "input_states_2");
  if (!s2) return std::unexpected(s2.error());
  if (s1->size() < 3) return std::unexpected(ParakeetError::tensor_shape("input_states_1"));
  if (s2->size() < 3) return std::unexpected(ParakeetError::tensor_shape("input_states_2"));
  // ONNX Runtime declares a size that is not fixed as -1; it is raised to 0 so the products below
  // cannot turn negative.
  auto dim = [](std::int64_t d) { return std::max<std::int64_t>(d, 0); };
  state.shape1 = {dim((*s1)[0]), 1, dim((*s1)[2])};
  state.shape2 = {dim((*s2)[0]), 1, dim((*s2)[2])};
  state.s1.assign(static_cast<std::size_t>(state.shape1[0] * state.shape1[2]), 0.0f);
  state.s2.assign(static_cast<std::size_t>(state.shape2[0] * state.shape2[2]), 0.0f);
  return state;
}

Result<std::pair<std::vector<float>, ParakeetModel::State>> ParakeetModel::decode_step(
    const std::vector<std::int32_t>& history, const State& state, std::vector<float> frame) {
  auto step = run_decoder(history, state, std::move(frame));
  if (!step) return std::unexpected(std::move(step.error()).in_file(decoder_joint_file_));
  return step;
}

// Performs one step from the last token, the state and a single frame. The given state is copied
// and left unchanged, and the new one is returned beside the scores, so the caller can still
// decide to discard it.
Result<std::pair<std::vector<float>, ParakeetModel::State>> ParakeetModel::run_decoder(
    const std::vector<std::int32_t>& history, const State& state, std::vector<float> frame) {
  core::log::trace(kTarget, "Running Parakeet decoder inference...");
  // Before the first token there is nothing to feed back, and the blank takes its place.
  std::vector<std::int32_t> targets{history.empty() ? blank_idx_ : history.back()};
  std::vector<std::int32_t> target_length{1};
  std::vector<float> s1 = state.s1, s2 = state.s2;
  std::vector<ort::Input> inputs;
  try {
    inputs.push_back({"encoder_outputs", ort::tensor(frame, {1, static_cast<std::int64_t>(frame.size()), 1})});
    inputs.push_back({"targets", ort::tensor(targets, {1, 1})});
    inputs.push_back({"target_length", ort::tensor(target_length, {1})});
    inputs.push_back({"input_states_1", ort::tensor(s1, state.shape1)});
    inputs.push_back({"input_states_2", ort::tensor(s2, state.shape2)});
  } catch (const Ort::Exception& e) {
    return std::unexpected(ParakeetError::ort(e.what()));
  }
  auto outputs = ort::run(*decoder_joint_, inputs, {"outputs", "output_states_1", "output_states_2"});
  if (!outputs) return std::unexpected(outputs.error());
  auto logits = ort::copy_floats((*outputs)[0], "outputs");
  if (!logits) return std::unexpected(logits.error());
  core::log::trace(kTarget, "Parakeet Logits shape: [{}], vocab_size: {}", fmt::join(logits->shape, ", "), vocab_size_);
  auto o1 = ort::copy_floats((*outputs)[1], "output_states_1");
  if (!o1) return std::unexpected(o1.error());
  auto o2 = ort::copy_floats((*outputs)[2], "output_states_2");
  if (!o2) return std::unexpected(o2.error());
  // Also protects the division below from a first axis of zero.
  if (logits->shape.empty() || logits->shape[0] < 1) {
    return std::unexpected(ParakeetError::shape("decoder outputs have an empty first axis"));
  }
  // These shapes are handed back as the inputs of the next step, so a wrong rank is stopped here.
  if (o1->shape.size() != 3 || o2->shape.size() != 3) {
    return std::unexpected(ParakeetError::shape("decoder output states are not three-dimensional"));
  }
  // Keeps the first row alone. With one row this is the whole output.
  std::size_t per_row = logits->f.size() / static_cast<std::size_t>(logits->shape[0]);
  std::vector<float> first(logits->f.begin(), logits->f.begin() + static_cast<std::ptrdiff_t>(per_row));
  State next{std::move(o1->f), std::move(o2->f), std::move(o1->shape), std::move(o2->shape)};
  return std::pair{std::move(first), std::move(next)};
}

// Greedy decoding: each step picks the best token for the current frame and then how far to move
// on. A frame can give several tokens, and the time index grows by the predicted duration, not
// always by one.
Result<TimestampedResult> ParakeetModel::decode_utterance(const float* frames, std::size_t frame_count,
                                                          std::size_t hidden, std::size_t encoded_length,
                                                          const std::vector<std::vector<std::int32_t>>& phrases) {
  auto state = create_decoder_state();
  if (!state) return std::unexpected(state.error());
  std::vector<std::int32_t> history;
  std::vector<std::size_t> frame_list;
  std::size_t t = 0;
  int emitted = 0;
  // A model claiming more frames than it produced ends at its last frame.
  std::size_t limit = std::min(encoded_length, frame_count);
  while (t < limit) {
    std::vector<float> frame(frames + t * hidden, frames + (t + 1) * hidden);
    auto step = decode_step(history, *state, std::move(frame));
    if (!step) return std::unexpected(step.error());
    auto& [logits, next_state] = *step;
    // The scores hold two groups: one per vocabulary entry, followed by one per duration. With
    // 1000 entries and 1005 scores, the last five are durations 0 to 4.
    std::size_t split = std::min(logits.size(), vocab_size_);
    std::vector<float> token_logits(logits.begin(), logits.begin() + static_cast<std::ptrdiff_t>(split));
    std::int32_t token = vocabulary_bias::select(token_logits, blank_idx_, history, phrases);
    // A blank leaves state and history as they were, so the next frame is judged from the last
    // real token. Taking over the new state on a blank would feed the decoder steps that produced
    // nothing.
    if (token != blank_idx_) {
      *state = std::move(next_state);
      history.push_back(token);
      frame_list.push_back(t);
      ++emitted;
    }
    // Position of the best duration score, which is also the number of frames to advance. On a tie
    // the later one wins, so 0.1, 0.9, 0.9 gives 2. Without duration scores it stays 0.
    std::size_t d = 0;
    if (logits.size() > split) {
      float best = logits[split];
      for (std::size_t i = split + 1; i < logits.size(); ++i) {
        if (!(best > logits[i])) {
          best = logits[i];
          d = i - split;
        }
      }
    }
    if (d >= 1 && d <= 4) {
      // May pass the limit, which simply ends the loop.
      t += d;
      emitted = 0;
    } else if (d > 4) {
      // A duration beyond four is not followed; decoding moves on by one frame instead.
      t += 1;
      emitted = 0;
    } else if (token == blank_idx_ || emitted >= kMaxTokensPerFrame) {
      // Reached with a duration of 0. Staying on the frame is allowed only after a real token and
      // below the cap; a blank would repeat with the same input, and an endless run of tokens
      // would never leave the frame.
      t += 1;
      emitted = 0;
    }
  }
  if (history.empty()) {
    core::log::debug(kTarget,
                     "Parakeet decoded zero tokens (all blank) for audio with {} encoding timesteps - audio may be "
                     "too short or low energy",
                     encoded_length);
  }
  TimestampedResult result;
  for (std::size_t i = 0; i < history.size(); ++i) {
    auto id = history[i];
    // An id with no vocabulary entry is left out of the text instead of being read past the end of
    // the list.
    if (id < 0 || static_cast<std::size_t>(id) >= vocab_.size()) continue;
    result.tokens.push_back(vocab_[static_cast<std::size_t>(id)]);
  }
  result.text = decode_token_text(result.tokens);
  // A token's time is that of the frame at which it was picked, counted from the start of the
  // recording.
  for (auto f : frame_list) result.timestamps.push_back(static_cast<float>(f) * kSecondsPerFrame);
  return result;
}

}  // namespace parakeet_engine
