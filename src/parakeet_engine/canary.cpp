/*
 * Turns audio samples into text with a Canary model: the preprocessor and encoder run once per
 * recording, then the decoder runs once per new token. CanaryModel::create must succeed first, as
 * it supplies the sessions, the vocabulary and the cache sizes that decoding starts from.
 * transcribe_samples picks the language, builds the prompt ids and wraps the decoder session in a
 * callback. canary_greedy_decode knows only that callback, and carries the cache from one step to
 * the next. The ids it returns still begin with the prompt, which transcribe_samples strips before
 * joining the text.
 */
#include "parakeet_engine/canary.h"

#include <algorithm>
#include <array>

#include "app/language.h"
#include "core/log.h"
#include "core/unicode_text.h"
#include "parakeet_engine/ort_tensors.h"
#include "parakeet_engine/unicode_text.h"

namespace parakeet_engine {
namespace {

constexpr std::string_view kTarget = "app_lib::parakeet_engine::canary";

constexpr std::array<std::string_view, 25> kLanguages = {"bg", "cs", "da", "de", "el", "en", "es", "et", "fi",
                                                         "fr", "hr", "hu", "it", "lt", "lv", "mt", "nl", "pl",
                                                         "pt", "ro", "ru", "sk", "sl", "sv", "uk"};

// Exact match against lower-case codes, so callers must lower the text and cut off the region
// first.
bool supported(std::string_view code) {
  return std::find(kLanguages.begin(), kLanguages.end(), code) != kLanguages.end();
}

// Without a separator, find_first_of gives npos and substr keeps the whole text: "pt-br" becomes
// "pt", "de" stays "de".
std::string_view before_separator(std::string_view text) { return text.substr(0, text.find_first_of("-_")); }

}  // namespace

std::string canary_language(const std::optional<std::string>& requested, const std::string& ui_locale) {
  std::string wanted = unicode::lower(core::unicode::trim(requested.value_or("auto")));
  // An empty request, or one that starts with "auto", goes on to the interface locale. An explicit
  // choice never does: "zh-CN" is lowered, cut to "zh", not found in the list, and ends as "en".
  if (!wanted.empty() && !wanted.starts_with("auto")) {
    std::string code(before_separator(wanted));
    if (supported(code)) return code;
    core::log::warn(kTarget, "Canary does not support language '{}', falling back to English", wanted);
    return "en";
  }
  // The view points into the temporary lowered string, so it has to be copied into a std::string
  // within this same expression.
  std::string locale(before_separator(unicode::lower(core::unicode::trim(ui_locale))));
  if (supported(locale)) {
    core::log::info(kTarget, "Canary cannot auto-detect; using UI locale '{}' as the source language", locale);
    return locale;
  }
  core::log::warn(kTarget, "Canary cannot auto-detect and UI locale '{}' is unsupported; falling back to English",
                  ui_locale);
  return "en";
}

Result<std::vector<std::int64_t>> canary_greedy_decode(const std::vector<std::int64_t>& prompt, std::int64_t eos_id,
                                                       std::int64_t layers, std::int64_t hidden,
                                                       const CanaryDecoder& decoder) {
  std::vector<std::int64_t> tokens = prompt;
  std::vector<float> mems;
  // The past length starts at 0, so this shape holds no elements and matches the empty mems
  // vector.
  std::vector<std::int64_t> mems_shape{layers, 1, 0, hidden};
  bool ended = false;
  // The limit counts the prompt too: ten prompt ids leave room for at most 1014 new ones.
  while (tokens.size() < kCanaryMaxSequence) {
    bool empty_cache = mems_shape.size() < 3 || mems_shape[2] == 0;
    // The first step feeds the whole prompt. Once the cache holds the past, only the newest id is
    // fed; sending all ids again would repeat what the cache already covers.
    std::vector<std::int64_t> input_ids = empty_cache ? tokens : std::vector<std::int64_t>{tokens.back()};
    auto step = decoder(input_ids, mems, mems_shape);
    if (!step) return std::unexpected(step.error());
    mems = std::move(step->mems);
    mems_shape = std::move(step->mems_shape);
    // A step without scores counts as the end, so an empty row stops the loop instead of adding an
    // id.
    std::int64_t next = eos_id;
    if (!step->row.empty()) {
      next = 0;
      float best = step->row[0];
      for (std::size_t i = 1; i < step->row.size(); ++i) {
        // Written as a negated comparison, so on a tie the later index wins: the row 1, 3, 3, 2
        // gives index 2. A NaN also replaces the best score, and is itself replaced by the score
        // after it.
        if (!(best > step->row[i])) {
          best = step->row[i];
          next = static_cast<std::int64_t>(i);
        }
      }
    }
    // The end id is not appended, so the caller receives the prompt and the decoded ids only.
    if (next == eos_id) {
      ended = true;
      break;
    }
    tokens.push_back(next);
  }
  if (!ended) {
    core::log::warn(kTarget, "Canary decoding hit the {} token sequence limit before <|endoftext|>",
                    kCanaryMaxSequence);
  }
  return tokens;
}

Result<CanaryModel> CanaryModel::create(const std::filesystem::path& model_dir, bool quantized) {
  CanaryModel model;
  auto sessions = open_sessions(model_dir, "decoder-model", quantized);
  if (!sessions) return std::unexpected(sessions.error());
  auto vocab = load_vocab(model_dir);
  if (!vocab) return std::unexpected(vocab.error());
  const std::string decoder_file = sessions->decoder_file;
  model.vocab_ = std::move(vocab->tokens);
  for (std::size_t id = 0; id < model.vocab_.size(); ++id) {
    // Empty entries get no reverse lookup. If two ids share a text, the higher id wins, because it
    // is written last.
    if (!model.vocab_[id].empty()) model.token_ids_[model.vocab_[id]] = static_cast<std::int64_t>(id);
  }
  auto eos = model.prompt_id("<|endoftext|>");
  if (!eos) return std::unexpected(std::move(eos.error()).in_file(std::string(kVocabFile)));
  model.eos_id_ = *eos;
  auto shape = ort::declared_shape(*sessions->decoder, "decoder_mems");
  if (!shape) return std::unexpected(std::move(shape.error()).in_file(decoder_file));
  // The cache needs four dimensions with a fixed layer count and hidden size, because the first
  // empty cache is built from them. The two middle dimensions are not checked and may be dynamic.
  if (shape->size() != 4 || (*shape)[0] <= 0 || (*shape)[3] <= 0) {
    return std::unexpected(ParakeetError::tensor_shape("decoder_mems").in_file(decoder_file));
  }
  model.decoder_mems_layers_ = (*shape)[0];
  model.decoder_mems_hidden_ = (*shape)[3];
  model.encoder_ = std::move(sessions->encoder);
  model.decoder_ = std::move(sessions->decoder);
  model.preprocessor_ = std::move(sessions->preprocessor);
  model.encoder_file_ = std::move(sessions->encoder_file);
  model.decoder_file_ = std::move(sessions->decoder_file);
  model.preprocessor_file_ = std::move(sessions->preprocessor_file);
  core::log::info(kTarget, "Loaded Canary vocabulary with {} tokens, eos_id={}, decoder_mems layers={} hidden={}",
                  model.vocab_.size(), model.eos_id_, model.decoder_mems_layers_, model.decoder_mems_hidden_);
  return model;
}

CanaryModel::~CanaryModel() {
  // create moves its local model into the result, and the emptied object is destroyed as well. The
  // null encoder marks such an object, as it does one abandoned before its sessions were set.
  if (!encoder_) return;  // moved from
  core::log::debug(kTarget, "Dropping CanaryModel with {} vocab tokens", vocab_.size());
  encoder_.reset();
  decoder_.reset();
  preprocessor_.reset();
}

Result<std::int64_t> CanaryModel::prompt_id(std::string_view text) const {
  auto it = token_ids_.find(text);
  if (it == token_ids_.end()) {
    return std::unexpected(ParakeetError::io("Missing " + std::string(text) + " token in Canary vocabulary"));
  }
  return it->second;
}

// Fails on the first text the vocabulary lacks. For "de", both language places become "<|de|>";
// naming the same source and target language asks for a transcription and not a translation.
Result<std::vector<std::int64_t>> CanaryModel::prompt(std::string_view code) const {
  std::string language = "<|" + std::string(code) + "|>";
  // The count must stay equal to kCanaryPromptLength, since transcribe_samples skips exactly that
  // many ids. A place left out would become an empty string, which has no id.
  const std::string texts[kCanaryPromptLength] = {
      " ",       "<|startofcontext|>", "<|startoftranscript|>", "<|emo:undefined|>", language, language,
      "<|pnc|>", "<|noitn|>",          "<|notimestamp|>",       "<|nodiarize|>"};
  std::vector<std::int64_t> ids;
  for (const auto& text : texts) {
    auto id = prompt_id(text);
    if (!id) return std::unexpected(id.error());
    ids.push_back(*id);
  }
  return ids;
}

Result<TimestampedResult> CanaryModel::transcribe_samples(std::vector<float> samples,
                                                          const std::optional<std::string>& language) {
  auto n = static_cast<std::int64_t>(samples.size());
  // Assumes 16,000 samples per second: 48,000 samples give 3 seconds. Nothing here resamples other
  // input.
  float duration = static_cast<float>(samples.size()) / 16000.0f;
  auto encoded = ort::encode({*preprocessor_, preprocessor_file_}, {*encoder_, encoder_file_}, kTarget, "Canary",
                             samples, {1, n}, {n}, "encoder_embeddings", "encoder_mask");
  if (!encoded) return std::unexpected(encoded.error());
  const ort::Copied& embeddings = encoded->values;
  const ort::Copied& mask = encoded->lengths;

  std::string code = canary_language(language, app::get_ui_locale_internal());
  auto prompt_ids = prompt(code);
  if (!prompt_ids) return std::unexpected(std::move(prompt_ids.error()).in_file(std::string(kVocabFile)));

  CanaryDecoder step = [&](const std::vector<std::int64_t>& input_ids, const std::vector<float>& mems,
                           const std::vector<std::int64_t>& mems_shape) -> Result<CanaryStep> {
    // The captured and passed values are const, so each step works on copies. They are declared
    // before the input list and thus outlive the tensors made from them.
    std::vector<std::int64_t> ids = input_ids;
    std::vector<float> emb = embeddings.f;
    std::vector<std::int64_t> msk = mask.i;
    std::vector<float> cache = mems;
    std::vector<ort::Input> in;
    try {
      in.push_back({"input_ids", ort::tensor(ids, {1, static_cast<std::int64_t>(ids.size())})});
      in.push_back({"encoder_embeddings", ort::tensor(emb, embeddings.shape)});
      in.push_back({"encoder_mask", ort::tensor(msk, mask.shape)});
      in.push_back({"decoder_mems", ort::tensor(cache, mems_shape)});
    } catch (const Ort::Exception& e) {
      return std::unexpected(ParakeetError::ort(e.what()));
    }
    auto out = ort::run(*decoder_, in, {"logits", "decoder_hidden_states"});
    if (!out) return std::unexpected(out.error());
    auto logits = ort::copy_floats((*out)[0], "logits");
    if (!logits) return std::unexpected(logits.error());
    if (logits->shape.size() != 3) {
      return std::unexpected(ParakeetError::shape("logits are not three-dimensional"));
    }
    auto hidden = ort::copy_floats((*out)[1], "decoder_hidden_states");
    if (!hidden) return std::unexpected(hidden.error());
    CanaryStep result;
    auto positions = logits->shape[1];
    auto width = static_cast<std::size_t>(std::max<std::int64_t>(logits->shape[2], 0));
    if (positions > 0 && logits->shape[0] > 0) {
      // Only the scores after the last position matter. With 10 positions and a width of 5, the
      // offset is 45 and the row takes elements 45 to 49; with one position the offset is 0.
      auto offset = static_cast<std::size_t>(positions - 1) * width;
      result.row.assign(logits->f.begin() + static_cast<std::ptrdiff_t>(offset),
                        logits->f.begin() + static_cast<std::ptrdiff_t>(offset + width));
    }
    // The returned hidden states become the decoder_mems input of the next step, together with
    // their new shape.
    result.mems = std::move(hidden->f);
    result.mems_shape = std::move(hidden->shape);
    return result;
  };
  auto tokens = canary_greedy_decode(*prompt_ids, eos_id_, decoder_mems_layers_, decoder_mems_hidden_, step);
  if (!tokens) return std::unexpected(std::move(tokens.error()).in_file(decoder_file_));

  TimestampedResult result;
  for (std::size_t i = kCanaryPromptLength; i < tokens->size(); ++i) {
    auto id = (*tokens)[i];
    // Ids outside the vocabulary and control tokens such as "<|pnc|>" are left out of both the
    // text and the timestamps.
    if (id < 0 || static_cast<std::size_t>(id) >= vocab_.size()) continue;
    const auto& text = vocab_[static_cast<std::size_t>(id)];
    if (text.starts_with("<|")) continue;
    result.tokens.push_back(text);
  }
  result.text = decode_token_text(result.tokens);
  auto count = result.tokens.size();
  for (std::size_t i = 0; i < count; ++i) {
    // The times are spread evenly and not measured: 4 pieces over 3 seconds start at 0, 0.75, 1.5
    // and 2.25.
    result.timestamps.push_back(duration * static_cast<float>(i) / static_cast<float>(std::max<std::size_t>(count, 1)));
  }
  if (count == 0) {
    core::log::debug(kTarget,
                     "Canary decoded zero text tokens for {:.1f}s of audio - audio may be too short or low energy",
                     duration);
  }
  return result;
}

}  // namespace parakeet_engine
