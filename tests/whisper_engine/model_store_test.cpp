/*
 * Writes model files into the fixture's models folder and checks what a scan makes of them:
 * available, missing, corrupted with a reason, or still downloading. The fixture makes the folder
 * and one engine; a test then puts files in place, calls discover() and picks a row out of the
 * result by name. The damage cases start from a sound model, change one number or the length, and
 * expect one reason in both the status and its JSON form, with the load refused. A file has to be
 * written before the scan that judges it. The remaining tests cover names, header texts, JSON and
 * the scan without an engine.
 */
#include "whisper_engine/model_store.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "whisper_engine/fixture.h"
#include "whisper_engine/tiny_model.h"
#include "whisper_engine/whisper_engine.h"

namespace whisper_engine_test {
namespace {

using namespace whisper_engine;
// Below this size a catalogue file counts as missing, not corrupted: the rows of kMiB - 1 and kMiB
// bytes stand on either side of that line.
constexpr std::uint64_t kMiB = 1'048'576;
// The least size at which "tiny" passes the size check, and the expected_min_size its Corrupted
// status reports.
constexpr std::uint64_t kTinyFloor = 69'206'016;  // 66 MiB

class ModelStoreTest : public WhisperFixture {
 protected:
  // The folder has to exist before a test writes into it. The engine itself does not need it, as
  // MissingFolderGivesTwelveMissingRows shows.
  void SetUp() override {
    WhisperFixture::SetUp();
    fs::create_directories(models_dir());
    engine_ = std::make_shared<WhisperEngine>(models_dir());
  }

  // Returns a copy of the first match, so it can be called on the temporary list of discover(). A
  // catalogue row therefore hides an extra file of the same name further down; a test about such a
  // pair must index the list instead.
  ModelInfo find(const std::vector<ModelInfo>& list, const std::string& name) {
    for (const auto& m : list)
      if (m.name == name) return m;
    // This marks the test as failed without ending it, so the caller goes on with an empty
    // ModelInfo and its own expectations may fail too.
    ADD_FAILURE() << "no model " << name;
    return {};
  }

  std::vector<ModelInfo> discover() { return engine_->discover_models().value(); }

  std::shared_ptr<WhisperEngine> engine_;
};

// Engines are made while other threads run; a setenv there can crash a getenv elsewhere.
TEST_F(ModelStoreTest, MakingAnEngineLeavesTheEnvironmentAlone) {
  // Adding a variable can move the environment array, which the pointer shows; replacing the value
  // of an existing one can leave the array where it is, which only the second comparison shows.
  char** const before = environ;
  const char* const level = std::getenv("WHISPER_LOG_LEVEL");
  // Copied into a string, since a later change of the variable could invalidate what getenv
  // returned. The substitute text lets unset before and unset after compare as equal.
  const std::string level_before = level ? level : "(unset)";
  ASSERT_TRUE(WhisperEngine::new_with_models_dir(models_dir()).has_value());
  EXPECT_EQ(environ, before);
  const char* const level_after = std::getenv("WHISPER_LOG_LEVEL");
  EXPECT_EQ(level_after ? level_after : "(unset)", level_before);
}

TEST_F(ModelStoreTest, CatalogueFileStatusFollowsSizeAndHeader) {
  struct Row {
    std::uint64_t size;
    std::string header;
    ModelStatus expected;
  };
  // A whole model in whisper.cpp's layout is what "lmgg" promises: the magic alone, with nothing sound
  // behind it, is a damaged file.
  const std::string zero_vocabulary = "Invalid model file: the model header gives n_vocab = 0; it must be positive";
  // Size is judged before the header. At 65 MiB the file is one MiB short, so it is corrupted with
  // an empty reason although its magic is known. At the full 66 MiB the header decides: "lmgg" is
  // read on into its numbers, where the zeros behind the magic give n_vocab = 0, while "GGUF" and
  // "ggmf" pass on their magic alone.
  const std::vector<Row> rows = {
      {kTinyFloor, "model", Available{}},
      {kTinyFloor, "lmgg", Corrupted{kTinyFloor, kTinyFloor, zero_vocabulary}},
      {kTinyFloor, "GGUF", Available{}},
      {kTinyFloor, "ggmf", Available{}},
      {kTinyFloor - kMiB, "lmgg", Corrupted{kTinyFloor - kMiB, kTinyFloor}},
      {kTinyFloor, "<htm",
       Corrupted{kTinyFloor, kTinyFloor, "Invalid model file: missing GGML/GGUF magic number. Found: \"<htm\""}},
      {kMiB - 1, "lmgg", Missing{}},
      {kMiB, "lmgg", Corrupted{kMiB, kTinyFloor}},
  };
  // Each row replaces the same file and scans with the same engine, so a status left over from the
  // row before would show up as a mismatch.
  for (const auto& row : rows) {
    if (row.header == "model")
      write_blank_model(models_dir() / "ggml-tiny.bin", row.size);
    else
      write_sparse(models_dir() / "ggml-tiny.bin", row.size, row.header);
    auto tiny = find(discover(), "tiny");
    EXPECT_EQ(tiny.status, row.expected) << row.size << " " << row.header << " -> " << status_debug(tiny.status);
  }
}

TEST_F(ModelStoreTest, ListsTheCatalogueThenExtraFiles) {
  write_blank_model(models_dir() / "ggml-my-model.bin");
  // Neither this file nor notes.txt is listed, though both are larger than x.bin: the extension
  // must be "bin" in lower case.
  write_sparse(models_dir() / "model.BIN", 3 * kMiB);
  write_sparse(models_dir() / "x.bin", 1'500'000);
  write_sparse(models_dir() / "notes.txt", 3 * kMiB);
  auto list = discover();
  // Twelve catalogue rows, present or not, plus my-model and x.
  ASSERT_EQ(list.size(), 14u);
  for (std::size_t i = 0; i < 12; ++i) EXPECT_EQ(list[i].name, catalogue()[i].name);
  EXPECT_EQ(list[0].status, ModelStatus{Missing{}});
  EXPECT_EQ(list[0].path, models_dir() / "ggml-tiny.bin");

  auto mine = find(list, "my-model");
  EXPECT_EQ(mine.status, ModelStatus{Available{}});
  // Whole MiB, rounded down: the 1,500,000 bytes of x.bin are 1.43 MiB and show as 1 below.
  EXPECT_EQ(mine.size_mb, fs::file_size(models_dir() / "ggml-my-model.bin") / kMiB);
  EXPECT_EQ(mine.accuracy, "Unknown");
  EXPECT_EQ(mine.description, "Custom model: ggml-my-model.bin");
  // An extra file has no catalogue size to meet, so the minimum reported is one MiB. This file is
  // above that and still refused by its size, without a reason.
  EXPECT_EQ(find(list, "x").status, (ModelStatus{Corrupted{1'500'000, kMiB}}));
  EXPECT_EQ(find(list, "x").size_mb, 1u);
}

TEST_F(ModelStoreTest, ExtraModelNames) {
  // The prefix "ggml-" and the extension are both cut off. The hyphen is part of the prefix:
  // "ggml.bin" keeps its name, while "ggml-.bin" has nothing left.
  EXPECT_EQ(extra_model_name("ggml-my-model.bin"), "my-model");
  EXPECT_EQ(extra_model_name("my-model.bin"), "my-model");
  EXPECT_EQ(extra_model_name("ggml-.bin"), "");
  EXPECT_EQ(extra_model_name("ggml.bin"), "ggml");
}

TEST_F(ModelStoreTest, ShortDownloadKeepsItsProgressWhileTheMapSaysDownloading) {
  // 10 of the 66 MiB that "tiny" needs, so by size alone the second scan would call the file
  // corrupted. The Downloading status set in between must win, or a scan during a download would
  // wipe out its progress.
  write_sparse(models_dir() / "ggml-tiny.bin", kMiB * 10);
  discover();
  engine_->set_model_status("tiny", Downloading{40});
  EXPECT_EQ(find(discover(), "tiny").status, ModelStatus{Downloading{40}});
}

TEST_F(ModelStoreTest, AnExtraFileNamedLikeARowReplacesItInTheMap) {
  write_sparse(models_dir() / "tiny.bin", 3 * kMiB);
  auto list = discover();
  // The list keeps both entries, the catalogue row and the extra file, hence 13. The map is keyed
  // by name and has room for one, and the extra file, listed last, is the one it holds.
  ASSERT_EQ(list.size(), 13u);
  EXPECT_EQ(list[12].name, "tiny");
  EXPECT_EQ(engine_->model_map().at("tiny").path, models_dir() / "tiny.bin");
}

TEST_F(ModelStoreTest, MissingFolderGivesTwelveMissingRows) {
  // A separate engine, because SetUp has already created the folder of engine_. A folder that does
  // not exist is no error: the scan succeeds with the catalogue alone.
  WhisperEngine engine(root_ / "nowhere");
  auto list = engine.discover_models().value();
  ASSERT_EQ(list.size(), 12u);
  for (const auto& m : list) EXPECT_EQ(m.status, ModelStatus{Missing{}});
}

TEST_F(ModelStoreTest, HeaderCheckTexts) {
  // Three bytes are one short of the magic, so the read itself fails and there is no header to
  // quote.
  write_sparse(models_dir() / "short.bin", 3, "lmg");
  EXPECT_EQ(validate_model_file(models_dir() / "short.bin").error(), "Failed to read model file header: early eof");
  // The quote mark inside the header comes out escaped, so the quoted text in the message still
  // has a clear end.
  write_sparse(models_dir() / "page.bin", 100, "<ht\"");
  EXPECT_EQ(validate_model_file(models_dir() / "page.bin").error(),
            "Invalid model file: missing GGML/GGUF magic number. Found: \"<ht\\\"\"");
  EXPECT_TRUE(validate_model_file(models_dir() / "absent.bin").error().starts_with("Failed to open model file: "));
}

// Whatever the four bytes are, the text shows them readably and stays valid UTF-8.
TEST_F(ModelStoreTest, ForeignHeadersAreShownQuoted) {
  const std::string fffd = "\xEF\xBF\xBD";
  // Control characters become escapes, and a backslash is doubled. Each byte that belongs to no
  // valid sequence becomes its own U+FFFD: the unfinished pair after "ab" gives two, not one. A
  // complete four-byte character passes unchanged. The first row is built by count because a
  // literal would end at its first zero, and "ab" stands in a literal of its own because a hex
  // escape would otherwise swallow those letters.
  const std::vector<std::pair<std::string, std::string>> rows = {
      {std::string(4, '\0'), R"("\0\0\0\0")"},
      {"\x01\x1b\t\x7f", R"("\u{1}\u{1b}\t\u{7f}")"},
      {"PK\x03\x04", R"("PK\u{3}\u{4}")"},
      {"\xFF\xD8\xFF\xE0", "\"" + fffd + fffd + fffd + fffd + "\""},
      {"ab\xE2\x82", "\"ab" + fffd + fffd + "\""},
      {"\xC0\x80"
       "ab",
       "\"" + fffd + fffd + "ab\""},
      {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},
      {"日\\", "\"日\\\\\""},
  };
  // The files are only 100 bytes long: validate_model_file looks at the header and leaves the size
  // rules to the scan.
  for (const auto& [header, shown] : rows) {
    write_sparse(models_dir() / "foreign.bin", 100, header);
    EXPECT_EQ(validate_model_file(models_dir() / "foreign.bin").error(),
              "Invalid model file: missing GGML/GGUF magic number. Found: " + shown)
        << shown;
  }
}

// Bytes of the file, to damage one tensor record in place.
std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}
// Overwrites four bytes in place. Opening for reading as well as writing is what keeps the rest of
// the file; for writing alone the stream would empty it first.
void put_i32(const fs::path& path, std::uint64_t offset, std::int32_t value) {
  std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
  file.seekp(static_cast<std::streamoff>(offset));
  file.write(reinterpret_cast<const char*>(&value), 4);
}
// The first record is encoder.positional_embedding: its three numbers and two extents stand before its name.
std::uint64_t first_record(const fs::path& path) { return file_bytes(path).find("encoder.positional_embedding") - 20; }

// The name becomes part of the test's name, so it may hold only letters, digits and underscores,
// and must be unique in the list.
struct DamageCase {
  std::string name;
  std::function<void(const fs::path&)> damage;
  std::string reason;  // after "Invalid model file: "
};

class DamagedModelFile : public ModelStoreTest, public ::testing::WithParamInterface<DamageCase> {};

// Every one of these reaches an assertion, a division by zero or a write past an array inside whisper.cpp,
// or a buffer of the header's size, if the file is handed to it.
TEST_P(DamagedModelFile, IsListedWithItsReasonAndNeverLoaded) {
  // The name "custom" is in no catalogue row, so the file is judged as an extra model and find()
  // cannot meet another row first.
  const fs::path path = models_dir() / "ggml-custom.bin";
  write_blank_model(path);
  GetParam().damage(path);
  auto custom = find(discover(), "custom");
  // Points into the local copy `custom`, which must stay alive as long as the pointer is used.
  const auto* corrupted = std::get_if<Corrupted>(&custom.status);
  ASSERT_NE(corrupted, nullptr) << status_debug(custom.status);
  // Only the start is compared, as some cases give just the beginning of the reason: UnknownTensor
  // stops inside the tensor's name.
  EXPECT_TRUE(corrupted->reason.starts_with("Invalid model file: " + GetParam().reason)) << corrupted->reason;
  EXPECT_EQ(model_info_to_json(custom)["status"]["Corrupted"]["reason"], corrupted->reason);
  // The refusal comes from the engine that made the scan, and its text does not repeat the reason.
  EXPECT_EQ(engine_->load_model("custom").error(), "Model custom is corrupted and cannot be loaded");
}

void set(HeaderValue which, std::int32_t value, const fs::path& path) { set_header_value(path, which, value); }

// Record offsets count from first_record(): 0 is the number of dimensions, 4 the name length, 8
// the type, 12 and 16 the extents (64 and 1500), 20 the name. UnknownTensor's number is stored low
// byte first as "xnco", over the "enco" of "encoder". In OneLayerMore the header asks for one more
// audio layer of 15 tensors, so 65 are named and 50 found. HeadsDoNotDivide leaves the text heads
// at 2: 64 / 3 has a remainder, and the message gives both counts.
INSTANTIATE_TEST_SUITE_P(
    Whisper, DamagedModelFile,
    ::testing::Values(
        DamageCase{"UnknownWeightType", [](auto& p) { set(HeaderValue::ftype, 153, p); },
                   "unknown weight type 153 in the model header"},
        DamageCase{"RetiredWeightType", [](auto& p) { set(HeaderValue::ftype, 4, p); },
                   "unknown weight type 4 in the model header"},
        DamageCase{"NegativeWeightType", [](auto& p) { set(HeaderValue::ftype, -1001, p); },
                   "unknown weight type -1001 in the model header"},
        DamageCase{"ZeroWidth", [](auto& p) { set(HeaderValue::n_audio_state, 0, p); },
                   "the model header gives n_audio_state = 0; it must be positive"},
        DamageCase{"NegativeLayers", [](auto& p) { set(HeaderValue::n_text_layer, -3, p); },
                   "the model header gives n_text_layer = -3; it must be positive"},
        DamageCase{"WidthsDiffer", [](auto& p) { set(HeaderValue::n_text_state, 128, p); },
                   "the model header gives different audio and text widths (64 and 128)"},
        DamageCase{"HeadsDoNotDivide", [](auto& p) { set(HeaderValue::n_audio_head, 3, p); },
                   "the model width 64 does not divide into 3 and 2 attention heads"},
        DamageCase{"WidthOffTheQuantBlock", [](auto& p) { set(HeaderValue::ftype, 10, p); },
                   "the model width 64 does not fit weight type 10"},
        DamageCase{"SmallVocabulary", [](auto& p) { set(HeaderValue::n_vocab, 50000, p); },
                   "the model header gives n_vocab = 50000; Whisper models have 51864 to 51866"},
        DamageCase{"LayersBeyondAnyModel", [](auto& p) { set(HeaderValue::n_audio_layer, 2'000'000'000, p); },
                   "the model header gives n_audio_layer = 2000000000; Whisper models have 1 to 32"},
        DamageCase{"DecoderContextBeyondAnyModel", [](auto& p) { set(HeaderValue::n_text_ctx, 200'000, p); },
                   "the model header gives n_text_ctx = 200000; Whisper models have 32 to 448"},
        DamageCase{"AudioContextOfAnotherWindow", [](auto& p) { set(HeaderValue::n_audio_ctx, 3000, p); },
                   "the model header gives n_audio_ctx = 3000; Whisper models have 1500"},
        DamageCase{"OneLayerMore", [](auto& p) { set(HeaderValue::n_audio_layer, 2, p); },
                   "the model file holds 50 of the 65 tensors its header names"},
        DamageCase{"MelsDiffer", [](auto& p) { set(HeaderValue::n_mels, 40, p); },
                   "the mel filters are 80 x 201; the model needs 40 x 201"},
        DamageCase{"CutShort", [](auto& p) { fs::resize_file(p, fs::file_size(p) / 2); },
                   "the model file ends inside tensor 'decoder.token_embedding.weight'"},
        DamageCase{"FiveDimensions", [](auto& p) { put_i32(p, first_record(p), 5); },
                   "tensor 0 of the model file has 5 dimensions"},
        DamageCase{"ForeignTensorType", [](auto& p) { put_i32(p, first_record(p) + 8, 99); },
                   "tensor 0 of the model file has type 99, which its weight type 1 rules out"},
        DamageCase{"NegativeExtent", [](auto& p) { put_i32(p, first_record(p) + 16, -1500); },
                   "tensor 0 of the model file has a dimension of -1500"},
        DamageCase{"WrongShape", [](auto& p) { put_i32(p, first_record(p) + 16, 1499); },
                   "tensor 'encoder.positional_embedding' has shape [64, 1499]; the model header needs [64, 1500]"},
        DamageCase{"UnknownTensor", [](auto& p) { put_i32(p, first_record(p) + 20, 0x6f636e78); },
                   "the model file holds an unknown tensor 'xnco"},
        DamageCase{"EmptyName", [](auto& p) { put_i32(p, first_record(p) + 4, 0); },
                   "tensor 0 of the model file has a name of 0 bytes"}),
    [](const auto& info) { return info.param.name; });

TEST_F(ModelStoreTest, NewerQuantisationVersionOfAKnownWeightTypeIsAccepted) {
  write_blank_model(models_dir() / "ggml-custom.bin");
  // The thousands carry the version and the rest the type: 2001 = 2 * 1000 + 1. The type is still
  // the one the tensors were written with, so they agree with the header.
  set_header_value(models_dir() / "ggml-custom.bin", HeaderValue::ftype, 2001);  // f16, quantisation version 2
  EXPECT_EQ(find(discover(), "custom").status, ModelStatus{Available{}});
}

TEST_F(ModelStoreTest, JsonForms) {
  // A status without data is a bare string; the others are an object with the status name as its
  // only key. An empty reason is left out of the JSON altogether, so a reader must not count on
  // that key.
  EXPECT_EQ(status_to_json(Available{}), "Available");
  EXPECT_EQ(status_to_json(Downloading{7}), Json::parse(R"({"Downloading":{"progress":7}})"));
  EXPECT_EQ(status_to_json(Error{"x"}), Json::parse(R"({"Error":"x"})"));
  EXPECT_EQ(status_to_json(Corrupted{1, 2}), Json::parse(R"({"Corrupted":{"file_size":1,"expected_min_size":2}})"));
  EXPECT_EQ(status_to_json(Corrupted{1, 2, "why"}),
            Json::parse(R"({"Corrupted":{"file_size":1,"expected_min_size":2,"reason":"why"}})"));
  EXPECT_EQ(status_debug(Corrupted{1, 2}), "Corrupted { file_size: 1, expected_min_size: 2 }");
  EXPECT_EQ(status_debug(Error{"bad"}), "Error(\"bad\")");
}

TEST_F(ModelStoreTest, StandaloneScanNeedsTheFolderAndTrustsSizeOnly) {
  // Has to come before set_models_directory(), as it expects that no folder has been set.
  EXPECT_EQ(discover_models_standalone().error(), "Models directory not initialized");
  set_models_directory();
  // One MiB with an unknown magic: the engine's scan would refuse this file for "base", but the
  // standalone one reports it available. Its answer says that a file is there, not that it will
  // load.
  write_sparse(models_dir() / "ggml-base.bin", kMiB, "junk");
  auto list = discover_models_standalone().value();
  ASSERT_EQ(list.size(), 12u);
  EXPECT_EQ(list[1].status, ModelStatus{Available{}});
  EXPECT_EQ(list[0].status, ModelStatus{Missing{}});
}

}  // namespace
}  // namespace whisper_engine_test
