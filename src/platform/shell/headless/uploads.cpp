#include "platform/shell/headless/uploads.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "core/ids.h"
#include "core/log.h"
#include "core/utf8.h"

namespace platform::shell::headless {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kTarget = "app_lib::shell::headless";
// Longest stored name in bytes, well inside the 255 of common file systems.
constexpr std::size_t kLongestName = 200;

std::string size_text(std::uint64_t bytes) {
  const double value = static_cast<double>(bytes);
  if (bytes >= (1ull << 30)) return fmt::format("{:.1f} GB", value / (1ull << 30));
  if (bytes >= (1ull << 20)) return fmt::format("{:.1f} MB", value / (1ull << 20));
  if (bytes >= (1ull << 10)) return fmt::format("{:.1f} KB", value / (1ull << 10));
  return fmt::format("{} B", bytes);
}

// The longest start of `text` of at most `bytes` bytes that ends on a whole UTF-8 character.
std::string_view cut(std::string_view text, std::size_t bytes) {
  if (text.size() <= bytes) return text;
  std::size_t end = bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

}  // namespace

Uploads::Uploads(fs::path parent, std::uint64_t max_bytes) : parent_(std::move(parent)), max_bytes_(max_bytes) {}

Uploads::~Uploads() { clear(); }

void Uploads::clear() {
  std::lock_guard lock(mutex_);
  end_current();
  if (!folder_) return;
  std::error_code ec;
  fs::remove_all(*folder_, ec);
  folder_.reset();
}

std::string Uploads::file_name(std::string_view told) {
  if (const auto slash = told.find_last_of("/\\"); slash != std::string_view::npos) told.remove_prefix(slash + 1);
  std::string name;
  if (core::utf8::is_valid(told)) {
    for (char c : told) {
      const auto byte = static_cast<unsigned char>(c);
      name.push_back(byte < 0x20 || byte == 0x7F ? '_' : c);
    }
  }
  while (!name.empty() && (name.front() == ' ' || name.front() == '.')) name.erase(0, 1);
  while (!name.empty() && name.back() == ' ') name.pop_back();
  if (name.empty()) return "upload";
  if (name.size() > kLongestName) {
    // Cut in the middle of the stem: the extension tells the import what the file is.
    const auto dot = name.rfind('.');
    const std::string extension = dot != std::string::npos && name.size() - dot <= 16 ? name.substr(dot) : "";
    name = std::string(cut(name, kLongestName - extension.size())) + extension;
  }
  return name;
}

std::expected<fs::path, std::string> Uploads::folder() {
  if (folder_) return *folder_;
  std::string pattern = (parent_ / "pvln-uploads-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr)
    return std::unexpected(
        fmt::format("Cannot make a folder for uploads in {}: {}", parent_.string(), std::strerror(errno)));
  folder_ = fs::path(pattern);
  return *folder_;
}

void Uploads::end_current() {
  if (!current_) return;
  if (current_->fd >= 0) ::close(current_->fd);
  std::error_code ec;
  fs::remove_all(current_->path.parent_path(), ec);
  current_.reset();
}

std::expected<Json, std::string> Uploads::start(std::string_view told, std::uint64_t size, std::string_view piece) {
  std::lock_guard lock(mutex_);
  end_current();
  const std::string name = file_name(told);
  if (size == 0) return std::unexpected(fmt::format("{} is empty", name));
  if (size > max_bytes_)
    return std::unexpected(
        fmt::format("File too large: {}. The largest file that can be handed to the application is {}", size_text(size),
                    size_text(max_bytes_)));
  auto root = folder();
  if (!root) return std::unexpected(root.error());
  std::error_code ec;
  const auto space = fs::space(*root, ec);
  if (!ec && space.available < size)
    return std::unexpected(fmt::format("Not enough free space for {}: it needs {}, {} is free in {}", name,
                                       size_text(size), size_text(space.available), root->string()));
  // A folder of its own per upload, so the file keeps the name the user knows.
  std::string own = (*root / "XXXXXX").string();
  if (::mkdtemp(own.data()) == nullptr)
    return std::unexpected(fmt::format("Cannot store {}: {}", name, std::strerror(errno)));
  Current upload{core::ids::random_hex(16), fs::path(own) / name, -1, size, 0};
  upload.fd = ::open(upload.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (upload.fd < 0) {
    const int error = errno;
    fs::remove_all(own, ec);
    return std::unexpected(fmt::format("Cannot store {}: {}", name, std::strerror(error)));
  }
  current_ = std::move(upload);
  core::log::info(kTarget, "Receiving an upload of {} bytes", size);
  return write(piece);
}

std::expected<Json, std::string> Uploads::append(std::string_view id, std::uint64_t offset, std::string_view piece) {
  std::lock_guard lock(mutex_);
  if (!current_ || current_->id != id || current_->fd < 0)
    return std::unexpected(std::string("This upload was ended by a later one or has finished; choose the file again"));
  if (offset != current_->received)
    return std::unexpected(
        fmt::format("The piece at byte {} does not follow the {} bytes received", offset, current_->received));
  return write(piece);
}

std::expected<Json, std::string> Uploads::write(std::string_view piece) {
  Current& upload = *current_;
  if (piece.size() > upload.size - upload.received) {
    end_current();
    return std::unexpected(std::string("The upload is longer than announced"));
  }
  while (!piece.empty()) {
    const auto n = ::write(upload.fd, piece.data(), piece.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int error = n < 0 ? errno : EIO;
      const std::string name = upload.path.filename().string();
      // What was written is of no use and would keep the disk full.
      end_current();
      core::log::warn(kTarget, "An upload could not be stored: {}", std::strerror(error));
      return std::unexpected(fmt::format("Cannot store {}: {}", name, std::strerror(error)));
    }
    piece.remove_prefix(static_cast<std::size_t>(n));
    upload.received += static_cast<std::uint64_t>(n);
  }
  Json answer{{"id", upload.id}, {"received", upload.received}};
  if (upload.received < upload.size) return answer;
  const int fd = std::exchange(upload.fd, -1);
  if (::close(fd) != 0) {
    const int error = errno;
    const std::string name = upload.path.filename().string();
    end_current();
    return std::unexpected(fmt::format("Cannot store {}: {}", name, std::strerror(error)));
  }
  answer["path"] = upload.path.string();
  return answer;
}

}  // namespace platform::shell::headless
