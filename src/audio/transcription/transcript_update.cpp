/*
 * Converts transcript updates and word timings to JSON and reads them back. Writing builds ordered
 * objects key by key, so the order of the assignments is the order in the text. Reading parses the
 * whole text first, then checks each field by name and type, and gives either a complete value or
 * the first error met, never a half-filled one.
 */
#include <cmath>

#include "audio/transcription/live_transcription.h"
#include "core/json_reader.h"
#include "core/numbers.h"

namespace audio::transcription {
namespace jr = core::json_reader;
namespace {

// The JSON number of a float is the float's shortest decimal form read back as a double, so 0.85f is
// written as 0.85 rather than as the double nearest the float.
core::Json float_number(float value) {
  // JSON has no number for NaN or infinity, so these are written as null.
  if (!std::isfinite(value)) return nullptr;
  return core::numbers::widen(value);
}

// Looks up the key and hands its value to the reader. The double dereference first opens the
// expected, then follows the pointer it holds.
template <class T, class F>
jr::Read<T> required(const core::Json& object, std::string_view key, F read) {
  auto value = jr::field(object, key);
  if (!value) return std::unexpected(std::move(value.error()));
  return read(**value);
}

// Fields are checked in the order w, s, e, and the first failure is returned. The two times are
// not compared, so an end before its start is accepted.
jr::Read<WordTiming> word_from_json(const core::Json& value) {
  if (auto object = jr::read_object(value, "WordTiming"); !object) return std::unexpected(object.error());
  WordTiming word;
  auto w = required<std::string>(value, "w", jr::read_text);
  if (!w) return std::unexpected(w.error());
  auto s = required<double>(value, "s", jr::read_f64);
  if (!s) return std::unexpected(s.error());
  auto e = required<double>(value, "e", jr::read_f64);
  if (!e) return std::unexpected(e.error());
  return WordTiming{std::move(*w), *s, *e};
}

// One unreadable word makes the whole list fail; an empty array gives an empty list.
jr::Read<std::vector<WordTiming>> words_from_json(const core::Json& value) {
  if (!value.is_array()) return std::unexpected(jr::invalid_type(value, "a sequence"));
  std::vector<WordTiming> words;
  words.reserve(value.size());
  for (const auto& item : value) {
    auto word = word_from_json(item);
    if (!word) return std::unexpected(word.error());
    words.push_back(std::move(*word));
  }
  return words;
}

jr::Read<TranscriptUpdate> update_from_json(const core::Json& value) {
  if (auto object = jr::read_object(value, "TranscriptUpdate"); !object) return std::unexpected(object.error());
  TranscriptUpdate update;
  std::string error;
  // A non-empty error text is the stop signal: later calls return at once, so the error given is
  // the first in call order. If "source" has a wrong type and "duration" is missing, the caller
  // hears about "source".
  auto take = [&](auto read, std::string_view key, auto& into) {
    if (!error.empty()) return;
    auto field = jr::field(value, key);
    if (!field) {
      error = field.error();
      return;
    }
    auto read_value = read(**field);
    if (!read_value) {
      error = read_value.error();
      return;
    }
    into = std::move(*read_value);
  };
  take(jr::read_text, "text", update.text);
  take(jr::read_text, "timestamp", update.timestamp);
  take(jr::read_text, "source", update.source);
  take(jr::read_u64, "sequence_id", update.sequence_id);
  take(jr::read_f64, "chunk_start_time", update.chunk_start_time);
  take(jr::read_boolean, "is_partial", update.is_partial);
  take(jr::read_f32, "confidence", update.confidence);
  take(jr::read_f64, "audio_start_time", update.audio_start_time);
  take(jr::read_f64, "audio_end_time", update.audio_end_time);
  take(jr::read_f64, "duration", update.duration);
  // Required like the fields above, so a text without "words" is unreadable even when there are no
  // timings; an empty array is enough.
  take(words_from_json, "words", update.words);
  if (!error.empty()) return std::unexpected(error);
  // Read apart from the others because it may be absent, in which case the speaker stays unset.
  // Its errors show only when every required field was readable.
  if (const core::Json* speaker = jr::optional_field(value, "speaker")) {
    auto text = jr::read_text(*speaker);
    if (!text) return std::unexpected(text.error());
    update.speaker = std::move(*text);
  }
  return update;
}

}  // namespace

core::OrderedJson to_json(const WordTiming& word) {
  return core::OrderedJson{{"w", word.w}, {"s", word.s}, {"e", word.e}};
}

// Starting from an explicit array makes an empty list come out as [] rather than null.
core::OrderedJson to_json(const std::vector<WordTiming>& words) {
  core::OrderedJson array = core::OrderedJson::array();
  for (const auto& word : words) array.push_back(to_json(word));
  return array;
}

core::OrderedJson to_json(const TranscriptUpdate& update) {
  core::OrderedJson json = core::OrderedJson::object();
  json["text"] = update.text;
  json["timestamp"] = update.timestamp;
  json["source"] = update.source;
  json["sequence_id"] = update.sequence_id;
  json["chunk_start_time"] = update.chunk_start_time;
  json["is_partial"] = update.is_partial;
  // Goes through float_number because a direct assignment would widen the float to its nearest
  // double and print extra digits.
  json["confidence"] = float_number(update.confidence);
  json["audio_start_time"] = update.audio_start_time;
  json["audio_end_time"] = update.audio_end_time;
  json["duration"] = update.duration;
  // The key is written even without a speaker, so the object has the same keys every time.
  json["speaker"] = update.speaker ? core::OrderedJson(*update.speaker) : core::OrderedJson(nullptr);
  json["words"] = to_json(update.words);
  return json;
}

std::string to_json_text(const TranscriptUpdate& update) { return core::to_compact(to_json(update)); }

// Text that does not parse is refused before any field is looked at.
std::expected<TranscriptUpdate, std::string> transcript_update_from_json(std::string_view text) {
  auto value = jr::parse(text);
  if (!value) return std::unexpected(value.error());
  return update_from_json(*value);
}

std::expected<std::vector<WordTiming>, std::string> word_timings_from_json(std::string_view text) {
  auto value = jr::parse(text);
  if (!value) return std::unexpected(value.error());
  return words_from_json(*value);
}

}  // namespace audio::transcription
