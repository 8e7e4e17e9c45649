// Uploads as a client may send them: each record of the input is a request of POST /ipc/upload, its query
// line and its body, which arrives in reads cut where the body says; the folder must hold at most the one
// upload being received, of at most its announced size, under a name that stays in it.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/log.h"
#include "platform/shell/headless/requests.h"
#include "platform/shell/headless/uploads.h"

namespace {

namespace fs = std::filesystem;
using namespace platform::shell::headless;

// Small, so that the size checks are met as often as the pieces.
constexpr std::uint64_t kMaxBytes = 4096;

// A folder of the run's own: libFuzzer ends its process without running exit handlers.
fs::path fresh_folder() {
  static const bool quiet = (core::log::set_max_level(core::log::Level::off), true);
  (void)quiet;
  char pattern[] = "/tmp/pvln-upload-fuzz-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) std::abort();
  return pattern;
}

// Every file under the folder: at most one, none larger than announced.
void check(const fs::path& root) {
  std::size_t files = 0;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    if (++files > 1 || it->file_size() > kMaxBytes) std::abort();
    const auto relative = it->path().lexically_relative(root);
    if (relative.empty() || *relative.begin() == "..") std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path root = fresh_folder();
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string last_id;
  {
    Uploads uploads(root, kMaxBytes);
    // Records are separated by a line holding "--"; a record is its query line and its body.
    while (!input.empty()) {
      const std::size_t end = std::min(input.find("\n--\n"), input.size());
      std::string_view record = input.substr(0, end);
      input.remove_prefix(std::min(end + 4, input.size()));
      const std::size_t line = std::min(record.find('\n'), record.size());
      std::string query(record.substr(0, line));
      std::string_view body = record.substr(std::min(line + 1, record.size()));
      // "id=$" stands for the id of the upload answered last, which a fuzzer cannot guess.
      if (auto at = query.find("id=$"); at != std::string::npos) query.replace(at + 3, 1, last_id);

      (void)Uploads::file_name(query);
      const auto request = parse_upload(query);
      if (!request) continue;
      std::optional<Uploads::Piece> piece;
      if (const auto* start = std::get_if<UploadStart>(&*request)) {
        if (auto begun = uploads.begin(start->name, start->size)) piece.emplace(std::move(*begun));
      } else {
        const auto& next = std::get<UploadNext>(*request);
        if (auto opened = uploads.next(next.id, next.offset)) piece.emplace(std::move(*opened));
      }
      if (!piece) continue;
      // The body arrives in reads cut at each 0x00 byte; a body ending in 0x01 breaks off unfinished.
      const bool breaks_off = !body.empty() && body.back() == '\x01';
      while (!body.empty()) {
        const std::size_t cut = std::min(body.find('\0'), body.size());
        (void)piece->add(body.substr(0, cut));
        body.remove_prefix(std::min(cut + 1, body.size()));
      }
      check(root);
      if (breaks_off) continue;
      if (auto answer = piece->finish(); answer && answer->contains("id")) last_id = (*answer)["id"];
      check(root);
    }
  }
  std::error_code ec;
  if (!fs::is_empty(root, ec)) std::abort();  // the folder goes with the shell
  fs::remove(root, ec);
  return 0;
}
