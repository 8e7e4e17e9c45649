// Every file of a Parakeet or Canary folder damaged in each of the ways a download, a full disk or a hand in
// the models folder leaves it: the model either loads and transcribes, or its failure names the file and
// says what the runtime or the file system said, so the person knows which file to fetch again.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "fixture.h"
#include "parakeet_engine/canary.h"
#include "parakeet_engine/model.h"

namespace parakeet_test {
namespace {

// Reads in binary mode, so that no byte is translated. A file that cannot be opened gives an empty
// string.
std::string bytes_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_bytes(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

struct Damage {
  std::string name;
  std::function<void(const fs::path&)> apply;
};

// Rows refer to a damage by its index in this list, so each call must return the same entries in
// the same order.
std::vector<Damage> damages() {
  return {
      {"missing", [](const fs::path& p) { fs::remove(p); }},
      {"empty", [](const fs::path& p) { write_bytes(p, ""); }},
      {"first_half", [](const fs::path& p) { write_bytes(p, bytes_of(p).substr(0, fs::file_size(p) / 2)); }},
      {"last_byte_cut", [](const fs::path& p) { write_bytes(p, bytes_of(p).substr(0, fs::file_size(p) - 1)); }},
      {"random_bytes",
       [](const fs::path& p) {
         std::string bytes = bytes_of(p);
         // The fixed seed gives the same bytes on every run, so a failure can be repeated. The
         // length stays the same and only the contents are lost.
         std::mt19937 random(20251219);
         for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
         write_bytes(p, bytes);
       }},
      {"head_zeroed",
       [](const fs::path& p) {
         std::string bytes = bytes_of(p);
         // The limit of 64 is lowered to the file's size, so a shorter file is not written past
         // its end.
         for (std::size_t i = 0; i < std::min<std::size_t>(64, bytes.size()); ++i) bytes[i] = '\0';
         write_bytes(p, bytes);
       }},
      {"a_web_page", [](const fs::path& p) { write_bytes(p, "<html><body>404 Not Found</body></html>\n"); }},
      {"a_folder",
       [](const fs::path& p) {
         // The file has to go first, because a directory cannot be created where a file exists.
         fs::remove(p);
         fs::create_directory(p);
       }},
      {"invalid_utf8",
       [](const fs::path& p) {
         std::string bytes = bytes_of(p);
         // 0xC3 opens a two-byte sequence, but 0x28 is no continuation byte, and 0xFF never occurs
         // in UTF-8. Inserted in the middle, they leave the start of the file intact.
         bytes.insert(bytes.size() / 2, "\xC3\x28\xFF");
         write_bytes(p, bytes);
       }},
      {"unreadable", [](const fs::path& p) { fs::permissions(p, fs::perms::none); }},
  };
}

struct Row {
  std::string name;
  std::string folder;  // of the generated models
  std::string file;
  std::size_t damage;
};

// Combines 2 folders, 4 files each and 10 damages into 80 rows.
std::vector<Row> rows() {
  std::vector<Row> out;
  const auto all = damages();
  for (const auto& [folder, files] :
       std::vector<std::pair<std::string, std::vector<std::string>>>{
           {"tdt", {"encoder-model.onnx", "decoder_joint-model.onnx", "nemo128.onnx", "vocab.txt"}},
           {"canary", {"encoder-model.onnx", "decoder-model.onnx", "nemo128.onnx", "vocab.txt"}}}) {
    for (const auto& file : files) {
      for (std::size_t d = 0; d < all.size(); ++d) {
        // GoogleTest allows only letters, digits and underscores in a test name, so
        // "tdt_vocab.txt_empty" becomes "tdt_vocab_txt_empty".
        std::string name = folder + "_" + file + "_" + all[d].name;
        for (char& c : name)
          if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        out.push_back({name, folder, file, d});
      }
    }
  }
  return out;
}

class DamagedFile : public ::testing::TestWithParam<Row> {
 protected:
  // Each test damages its own copy, so the generated models stay whole for the others.
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "pvln-damaged-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
    for (auto& e : fs::directory_iterator(generated_models() / GetParam().folder))
      fs::copy_file(e.path(), dir_ / e.path().filename());
  }
  void TearDown() override {
    std::error_code ec;
    // Gives back the permissions that the "unreadable" damage took away. The error code keeps a
    // file that no longer exists, as after "missing", from throwing here.
    fs::permissions(dir_ / GetParam().file, fs::perms::owner_all, ec);
    fs::remove_all(dir_, ec);
  }
  fs::path dir_;
};

TEST_P(DamagedFile, LoadsAndTranscribesOrNamesTheFileAndTheCause) {
  const auto& row = GetParam();
  if (damages()[row.damage].name == "unreadable" && ::geteuid() == 0)
    GTEST_SKIP() << "root reads a file without read permission";
  damages()[row.damage].apply(dir_ / row.file);

  // Stays empty when the model both loads and transcribes; otherwise it holds the message of
  // whichever step failed first.
  std::string failure;
  if (row.folder == "canary") {
    auto model = parakeet_engine::CanaryModel::create(dir_, false);
    if (!model) {
      failure = model.error().message();
    } else if (auto heard = model->transcribe_samples(std::vector<float>(16000, 0.1f), "en"); !heard) {
      failure = heard.error().message();
    }
  } else {
    auto model = parakeet_engine::ParakeetModel::create(dir_, false);
    if (!model) {
      failure = model.error().message();
    } else if (auto heard = model->transcribe_samples_biased(frames({0, 1, 2, 6, 6, 3, 0}), {}); !heard) {
      failure = heard.error().message();
    }
  }
  if (failure.empty()) return;  // the damage left a model that still runs
  RecordProperty("failure", failure);
  EXPECT_NE(failure.find(" in " + row.file), std::string::npos) << failure;
  // The kind and the file, then what the runtime or the file system said about it; a tensor the graph lacks
  // is itself the cause.
  const bool tensor = failure.starts_with("Model input not found: ") ||
                      failure.starts_with("Model output not found: ") ||
                      failure.starts_with("Failed to get tensor shape for input: ");
  // Searched again because the EXPECT above does not stop the test, so the name may be absent
  // here.
  const auto named = failure.find(" in " + row.file);
  if (!tensor && named != std::string::npos) {
    // The 4 is the length of " in ". For a message ending in " in vocab.txt: cause" this leaves ":
    // cause", and the size check demands some text after the colon and space.
    const std::string after = failure.substr(named + 4 + row.file.size());
    EXPECT_TRUE(after.starts_with(": ") && after.size() > 2) << failure;
  }
}

// rows() runs when the tests are registered, before any fixture exists, so it must not depend on
// files.
INSTANTIATE_TEST_SUITE_P(Parakeet, DamagedFile, ::testing::ValuesIn(rows()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace parakeet_test
