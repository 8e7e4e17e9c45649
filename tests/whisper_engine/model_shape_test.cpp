// Every number of a Whisper file's header at 0, 1, the published values, twice them and far beyond, with
// tensors that agree with it, and a sound file cut short or with a number of its structure replaced: the file
// is either listed as corrupted with its reason, or it loads and transcribes a second of speech. whisper.cpp trusts
// these numbers, so each case runs in a child process: a file it would die on fails its own case and takes nothing else
// with it.
#include <fmt/format.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <limits>
#include <map>
#include <set>

#include "core/utf8.h"
#include "fakes/wav.h"
#include "whisper_engine/tiny_model.h"
#include "whisper_engine/whisper_engine.h"

namespace whisper_engine_test {
namespace {

namespace fs = std::filesystem;
using namespace whisper_engine;

constexpr std::int32_t kHuge = 200'000;
constexpr std::int32_t kLargest = std::numeric_limits<std::int32_t>::max();
// Written in full up to this size; beyond it only the header says so, which the check must refuse unread.
constexpr std::uint64_t kLargestWritten = 400ull << 20;

struct ShapeCase {
  std::string name;
  TinyModelShape shape;
  // Set when the header alone is changed on a sound file: the text width has no tensors of its own to agree
  // with, and a huge layer count no file could hold.
  std::optional<std::pair<HeaderValue, std::int32_t>> header_only;
  // A damage done to a sound file, by name (see damage_cases).
  bool damaged = false;
};

std::ostream& operator<<(std::ostream& out, const ShapeCase& c) { return out << c.name; }

std::uint64_t written_bytes(const TinyModelShape& s) {
  const auto n = static_cast<std::uint64_t>(std::max(s.n_state, 0));
  const auto layers = static_cast<std::uint64_t>(std::max(s.n_layer, 0));
  const auto text_layers = static_cast<std::uint64_t>(std::max(s.n_text_layer ? s.n_text_layer : s.n_layer, 0));
  const auto mels = static_cast<std::uint64_t>(std::max(s.n_mels, 0));
  return mels * 201 * 4 + 3 * mels * n * 2 + 3 * n * n * 2 +
         n * 4 * (std::uint64_t(std::max(s.n_audio_ctx, 0)) + std::uint64_t(std::max(s.n_text_ctx, 0))) +
         n * std::uint64_t(std::max(s.n_vocab, 0)) * 2 + layers * 12 * n * n * 2 + text_layers * 16 * n * n * 2;
}

std::vector<std::int32_t> values_around(std::initializer_list<std::int32_t> published) {
  std::set<std::int32_t> values{-1, 0, 1, kHuge, kLargest};
  for (auto v : published) {
    values.insert(v);
    values.insert(v * 2);
  }
  return {values.begin(), values.end()};
}

std::string value_name(std::int32_t v) { return v < 0 ? "minus" + std::to_string(-v) : std::to_string(v); }

std::vector<ShapeCase> shape_cases() {
  struct Field {
    const char* name;
    HeaderValue header;
    std::vector<std::int32_t> values;
    void (*apply)(TinyModelShape&, std::int32_t);
  };
  const std::vector<Field> fields = {
      {"n_vocab", HeaderValue::n_vocab, values_around({51864, 51865, 51866}),
       [](TinyModelShape& s, std::int32_t v) { s.n_vocab = v; }},
      {"n_audio_ctx", HeaderValue::n_audio_ctx, values_around({1500}),
       [](TinyModelShape& s, std::int32_t v) { s.n_audio_ctx = v; }},
      // The published widths with their own heads (64 values each), as the models ship.
      {"n_state", HeaderValue::n_audio_state, values_around({384, 512, 768, 1024, 1280}),
       [](TinyModelShape& s, std::int32_t v) {
         s.n_state = v;
         s.n_head = std::max(1, v / 64);
       }},
      // The heads alone on the test width: the published counts that do not divide it are refused for that,
      // and each count that does runs down to heads of one value.
      {"n_audio_head", HeaderValue::n_audio_head, values_around({6, 8, 12, 16, 20, 64}),
       [](TinyModelShape& s, std::int32_t v) { s.n_head = v; }},
      {"n_text_head", HeaderValue::n_text_head, values_around({6, 8, 12, 16, 20, 64}),
       [](TinyModelShape& s, std::int32_t v) {
         s.n_head = 2;
         s.n_text_head = v;
       }},
      {"n_audio_layer", HeaderValue::n_audio_layer, values_around({4, 6, 12, 24, 32}),
       [](TinyModelShape& s, std::int32_t v) {
         s.n_layer = v;
         s.n_text_layer = 1;
       }},
      {"n_text_layer", HeaderValue::n_text_layer, values_around({2, 4, 6, 12, 24, 32}),
       [](TinyModelShape& s, std::int32_t v) { s.n_text_layer = v; }},
      // With the smallest contexts whisper.cpp was seen to run.
      {"n_text_ctx", HeaderValue::n_text_ctx, values_around({448, 4, 32}),
       [](TinyModelShape& s, std::int32_t v) { s.n_text_ctx = v; }},
      {"n_mels", HeaderValue::n_mels, values_around({80, 128}),
       [](TinyModelShape& s, std::int32_t v) { s.n_mels = v; }},
  };
  std::vector<ShapeCase> cases;
  for (const auto& field : fields) {
    for (auto value : field.values) {
      ShapeCase c{std::string(field.name) + "_" + value_name(value), {}, std::nullopt};
      field.apply(c.shape, value);
      // A header whose tensors could not be written here is set on a sound file instead; a number that sound
      // files never have either way is refused before the tensors are read.
      const bool writable = value > 0 && written_bytes(c.shape) <= kLargestWritten &&
                            (c.shape.n_layer <= 4096 && c.shape.n_text_layer <= 4096);
      if (!writable) {
        c.shape = {};
        c.header_only = {field.header, value};
      }
      cases.push_back(std::move(c));
    }
  }
  for (auto value : values_around({64}))
    if (value != 64) cases.push_back({"n_text_state_" + value_name(value), {}, {{HeaderValue::n_text_state, value}}});
  return cases;
}

// Where the numbers of a sound file's structure stand, past its header: the mel filters' two sizes, the token
// count and the first and last token's lengths, and the first five numbers of the first, a middle and the
// last tensor record (its dimensions, name length, type and extents; the name's first bytes for a vector).
// The weights between them are only values.
std::map<std::string, std::uint64_t> structure_offsets(const std::string& bytes) {
  auto i32 = [&](std::uint64_t at) {
    std::int32_t v = 0;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
  };
  std::map<std::string, std::uint64_t> out;
  std::uint64_t at = 48;
  out["mel_rows"] = at;
  out["mel_columns"] = at + 4;
  at += 8 + std::uint64_t(i32(at)) * std::uint64_t(i32(at + 4)) * 4;
  const std::int32_t tokens = i32(at);
  out["token_count"] = at;
  at += 4;
  for (std::int32_t t = 0; t < tokens; ++t) {
    if (t == 0) out["first_token_length"] = at;
    if (t == tokens - 1) out["last_token_length"] = at;
    at += 4 + std::uint64_t(i32(at));
  }
  std::vector<std::uint64_t> records;
  while (at + 12 <= bytes.size()) {
    records.push_back(at);
    const std::int32_t dims = i32(at), name = i32(at + 4), type = i32(at + 8);
    std::uint64_t elements = 1;
    for (std::int32_t d = 0; d < dims; ++d) elements *= std::uint64_t(i32(at + 12 + 4 * std::uint64_t(d)));
    at += 12 + 4 * std::uint64_t(dims) + std::uint64_t(name) + elements * (type == 1 ? 2 : 4);
  }
  for (auto [which, record] : {std::pair{"first", records.front()}, std::pair{"middle", records[records.size() / 2]},
                               std::pair{"last", records.back()}})
    for (int word = 0; word < 5; ++word)
      out[std::string(which) + "_tensor_word_" + std::to_string(word)] = record + 4 * word;
  return out;
}

constexpr int kCutPoints = 24;
constexpr std::array<std::pair<const char*, std::int32_t>, 3> kReplacements{
    {{"zero", 0}, {"minus_one", -1}, {"largest", kLargest}}};

// A sound file cut at many lengths (in the header, the filters, the vocabulary, among the tensors, a byte
// short), and each number of its structure set to zero, one more, minus one and the largest number. The
// offsets are found in the written file, so the cases are only named here.
std::vector<ShapeCase> damage_cases() {
  std::vector<ShapeCase> cases;
  auto named = [](std::string name) { return ShapeCase{std::move(name), {}, std::nullopt, true}; };
  for (int at = 0; at <= 64; at += 4) cases.push_back(named("cut_after_" + std::to_string(at) + "_bytes"));
  for (int i = 1; i < kCutPoints; ++i)
    cases.push_back(named("cut_at_" + std::to_string(i) + "_of_" + std::to_string(kCutPoints)));
  cases.push_back(named("cut_a_byte_short"));
  std::vector<std::string> places = {"mel_rows", "mel_columns", "token_count", "first_token_length",
                                     "last_token_length"};
  for (const char* which : {"first", "middle", "last"})
    for (int word = 0; word < 5; ++word) places.push_back(std::string(which) + "_tensor_word_" + std::to_string(word));
  for (const auto& place : places) {
    for (auto [label, value] : kReplacements) cases.push_back(named(place + "_" + label));
    cases.push_back(named(place + "_one_more"));
  }
  return cases;
}

// Applies a named damage to a copy of a sound file.
void damage(const fs::path& file, const std::string& name) {
  const std::uint64_t size = fs::file_size(file);
  std::string bytes(size, '\0');
  std::ifstream(file, std::ios::binary).read(bytes.data(), static_cast<std::streamsize>(size));
  std::optional<std::uint64_t> cut;
  unsigned long after = 0;
  int part = 0, parts = 0;
  if (name == "cut_a_byte_short") cut = size - 1;
  if (std::sscanf(name.c_str(), "cut_after_%lu_bytes", &after) == 1) cut = after;
  if (std::sscanf(name.c_str(), "cut_at_%d_of_%d", &part, &parts) == 2)
    cut = size * static_cast<std::uint64_t>(part) / static_cast<std::uint64_t>(parts);
  if (cut) {
    fs::resize_file(file, *cut);
    return;
  }
  for (const auto& [place, at] : structure_offsets(bytes)) {
    if (!name.starts_with(place + "_")) continue;
    const std::string label = name.substr(place.size() + 1);
    std::int32_t value = 0;
    std::memcpy(&value, bytes.data() + at, 4);
    value = label == "one_more" ? value + 1 : 0;
    for (auto [known, replacement] : kReplacements)
      if (label == known) value = replacement;
    std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(static_cast<std::streamoff>(at));
    out.write(reinterpret_cast<const char*>(&value), 4);
    return;
  }
  FAIL() << "no damage named " << name;
}

std::vector<float> one_second() {
  auto all = fakes::read_wav(fs::path(PVLN_TEST_RESOURCES_DIR) / "jfk.wav").samples;
  all.resize(16000);
  return all;
}

[[noreturn]] void end_child(const fs::path& outcome, int code, const std::string& text) {
  std::ofstream(outcome) << text;
  std::fprintf(stderr, "outcome: %s\n", text.c_str());
  std::_Exit(code);
}

// In the child: what discovery lists, then the load and a second of speech for a file listed available.
[[noreturn]] void probe(const fs::path& models, const fs::path& outcome) {
  auto report = [&](int code, const std::string& text) { end_child(outcome, code, text); };
  WhisperEngine engine(models);
  std::optional<ModelInfo> info;
  auto listed = engine.discover_models();
  if (!listed) report(2, "discovery failed: " + listed.error());
  for (auto& m : *listed)
    if (m.name == "case") info = m;
  if (!info) report(2, "not listed");
  if (auto* corrupted = std::get_if<Corrupted>(&info->status)) {
    // A file under 2 MiB is no model by its size alone, before its header is read.
    if (corrupted->reason.empty() && corrupted->file_size >= corrupted->expected_min_size * 2)
      report(3, "listed as corrupted without a reason");
    report(0, "listed: " + (corrupted->reason.empty()
                                ? fmt::format("{} bytes are too few for a model", corrupted->file_size)
                                : corrupted->reason));
  }
  if (!std::holds_alternative<Available>(info->status)) report(4, "listed neither available nor corrupted");
  if (auto loaded = engine.load_model("case"); !loaded) report(5, "listed available, then " + loaded.error());
  auto text = engine.transcribe_audio(one_second(), "en");
  if (!text) report(6, "loaded, then " + text.error());
  end_child(outcome, 0, "loaded and transcribed");
}

class WhisperFileShape : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(WhisperFileShape, IsListedWithItsReasonOrLoadsAndTranscribes) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const ShapeCase& c = GetParam();
  // The child runs this body again up to the death test: it finds the file its parent wrote by the parent's id.
  const bool in_child = !GTEST_FLAG_GET(internal_run_death_test).empty();
  const fs::path root = fs::temp_directory_path() /
                        ("pvln-whisper-shape-" + std::to_string(in_child ? ::getppid() : ::getpid()) + "-" + c.name);
  const fs::path outcome = root / "outcome.txt";
  if (!in_child) {
    fs::remove_all(root);
    fs::create_directories(root / "models");
    const fs::path file = root / "models" / "case.bin";
    write_tiny_model(file, 1, c.shape);
    if (c.header_only) set_header_value(file, c.header_only->first, c.header_only->second);
    if (c.damaged) damage(file, c.name);
  }
  EXPECT_EXIT(probe(root / "models", outcome), ::testing::ExitedWithCode(0),
              "outcome: (listed: .+|loaded and transcribed)");
  std::ifstream in(outcome);
  const std::string text{std::istreambuf_iterator<char>(in), {}};
  std::cout << c.name << ": " << (text.empty() ? "no outcome (the child died)" : text) << "\n";
  // A reason is text the interface and the log can take, whatever bytes the damaged file held.
  EXPECT_TRUE(core::utf8::is_valid(text)) << c.name;
  EXPECT_TRUE(std::none_of(text.begin(), text.end(), [](char ch) { return static_cast<unsigned char>(ch) < 0x20; }))
      << c.name << ": " << text;
  fs::remove_all(root);
}

INSTANTIATE_TEST_SUITE_P(Header, WhisperFileShape, ::testing::ValuesIn(shape_cases()),
                         [](const auto& info) { return info.param.name; });
INSTANTIATE_TEST_SUITE_P(Damage, WhisperFileShape, ::testing::ValuesIn(damage_cases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace whisper_engine_test
