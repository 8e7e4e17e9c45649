/*
 * Finds the picture file for the status item and answers its path only after the file has been
 * read whole and decoded as a PNG. One overload looks up the idle icon, the other picks by
 * recording state and falls back to the idle one. Nothing is cached, so each lookup reads and
 * decodes again.
 */
#include <png.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "tray/tray.h"

namespace tray {
namespace {

std::expected<std::vector<char>, std::string> read_whole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(std::string("the file cannot be opened"));
  std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return std::unexpected(std::string("the file cannot be read"));
  return bytes;
}

// A full decode, so that a damaged file is refused here rather than drawn as nothing by the status bar.
std::expected<void, std::string> decode_png(const std::vector<char>& bytes) {
  // libpng wants the struct zeroed and its version set before the first call.
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()))
    return std::unexpected(std::string(image.message));
  // The begin call has filled in width and height; with the format they give the buffer size, so
  // 32 x 32 pixels at four bytes each need 4096 bytes.
  image.format = PNG_FORMAT_RGBA;
  std::vector<png_byte> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
    std::string message = image.message;
    png_image_free(&image);
    return std::unexpected(message);
  }
  return {};
}

std::expected<std::filesystem::path, std::string> resolve(const std::filesystem::path& resources_dir,
                                                          const char* resource) {
  // Joined to an empty folder, the resource would become a path relative to the working directory.
  if (resources_dir.empty())
    return std::unexpected(std::string("could not resolve the tray icon resource: the resources folder is unknown"));
  const auto path = resources_dir / resource;
  auto fail = [&path](const std::string& why) {
    return std::unexpected("could not read the tray icon at " + path.string() + ": " + why);
  };
  auto bytes = read_whole(path);
  if (!bytes) return fail(bytes.error());
  if (auto decoded = decode_png(*bytes); !decoded) return fail(decoded.error());
  return path;
}

}  // namespace

std::expected<std::filesystem::path, std::string> resolve_icon(const std::filesystem::path& resources_dir) {
  return resolve(resources_dir, kIconResource);
}

const char* icon_resource(RecordingState state) {
  // Pausing keeps the recording icon and Resuming the paused one, until the step is done.
  switch (state) {
    case RecordingState::Recording:
    case RecordingState::Pausing:
    case RecordingState::Stopping:
      return kRecordingIconResource;
    case RecordingState::Paused:
    case RecordingState::Resuming:
      return kPausedIconResource;
    case RecordingState::Stopped:
    case RecordingState::Starting:
      break;
  }
  return kIconResource;
}

std::expected<std::filesystem::path, std::string> resolve_icon(const std::filesystem::path& resources_dir,
                                                               RecordingState state) {
  // The first error is dropped: a caller sees a failure only when the idle icon is unusable too.
  if (auto icon = resolve(resources_dir, icon_resource(state))) return icon;
  return resolve_icon(resources_dir);
}

}  // namespace tray
