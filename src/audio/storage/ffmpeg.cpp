/*
 * Locates an ffmpeg program that can be run and, when the search finds none and a download source
 * is configured, fetches a ZIP archive, checks its SHA-256 digest and unpacks it into
 * ~/.local/bin. find_ffmpeg_path() keeps the answer of a single search; that search walks the
 * folders of SearchRoots in order and falls through to install_ffmpeg(). The installation goes
 * through download, digest check, unpacking and a trial run, and stops at the first step that
 * fails. Its errors come back as text, which the search logs and turns into an empty result.
 */
#include "audio/storage/ffmpeg.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string_view>

#include "core/child_process.h"
#include "core/files.h"
#include "core/hashing.h"
#include "core/http_client.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/text.h"

namespace audio::storage::ffmpeg {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kTarget = "app_lib::audio::ffmpeg";
constexpr std::array<std::string_view, 3> kStartupFiles = {".bashrc", ".bash_profile", ".zshrc"};
constexpr std::array<std::string_view, 3> kPrograms = {"ffmpeg", "ffprobe", "ffplay"};

// Treats an empty variable like an unset one. An empty HOME would otherwise turn the installation
// folder into a path relative to the working directory.
std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

std::string debug_form(const fs::path& path) { return fmt::format("\"{}\"", path.string()); }

// A directory or a file that cannot be run is no FFmpeg, wherever it lies.
bool is_program(const fs::path& path) {
  // The error_code overload makes a missing or unreachable path a plain "no" instead of an
  // exception. Symbolic links are followed, so a link to an executable file counts.
  std::error_code ec;
  return fs::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
}

std::optional<fs::path> on_search_path(const std::string& search_path) {
  std::string_view rest = search_path;
  // Takes one entry per pass and returns the first hit: "/usr/bin::/opt/bin" tries
  // /usr/bin/ffmpeg, skips the empty entry, then tries /opt/bin/ffmpeg.
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
    // By shell custom an empty entry means the working directory; the search handles that folder
    // as a later step of its own.
    if (dir.empty()) continue;
    if (auto candidate = fs::path(dir) / "ffmpeg"; is_program(candidate)) return candidate;
  }
  return std::nullopt;
}

std::optional<std::string> version_of(const fs::path& program) {
  core::ProcessOptions options;
  options.capture_stderr = false;
  auto run = core::run_process({program.string(), "-version"}, options, std::chrono::seconds(20));
  if (!run || run->exit_code != 0) return std::nullopt;
  std::string_view first = run->stdout_text;
  first = first.substr(0, first.find('\n'));
  constexpr std::string_view kPrefix = "ffmpeg version ";
  if (first.starts_with(kPrefix)) first.remove_prefix(kPrefix.size());
  return std::string(first.substr(0, first.find(' ')));
}

// What can be run without installing: the program beside the executable, else the one on PATH.
std::optional<fs::path> runnable(const SearchRoots& roots) {
  if (roots.executable_dir) {
    if (auto side = *roots.executable_dir / "ffmpeg"; fs::exists(side)) return side;
  }
  return on_search_path(roots.search_path);
}

std::expected<void, std::string> add_to_startup_files(const fs::path& home) {
  for (std::string_view name : kStartupFiles) {
    const fs::path file = home / name;
    std::error_code ec;
    if (!fs::exists(file, ec)) continue;
    auto text = core::files::read_all(file);
    if (!text) return std::unexpected(text.error());
    // A file that mentions the folder in whatever form is left alone, so repeated calls do not
    // pile up export lines.
    if (text->find(".local/bin") != std::string::npos) continue;
    core::log::info(kTarget, "adding .local/bin to PATH in {}", debug_form(file));
    std::ofstream out(file, std::ios::app | std::ios::binary);
    // The leading newline keeps the export off a last line that has no line end.
    out << "\nexport PATH=\"$HOME/.local/bin:$PATH\"\n";
    // Flushed before the stream is tested, since a write error may only show once the buffer goes
    // out.
    out.flush();
    if (!out) return std::unexpected(fmt::format("failed to write {}", file.string()));
  }
  return {};
}

// The last path segment of the download location, never a name that leaves the target folder.
std::string archive_name(const std::string& url) {
  std::string_view path = url;
  // The query and fragment go first because they may hold slashes themselves:
  // "/builds/ffmpeg.zip?from=a/b" must give "ffmpeg.zip", not "b".
  path = path.substr(0, path.find_first_of("?#"));
  // Without a slash find_last_of() gives npos, and npos + 1 wraps to 0, so the whole text is the
  // name.
  std::string_view name = path.substr(path.find_last_of('/') + 1);
  if (name.empty() || name == "." || name == "..") return "ffmpeg-download.zip";
  return std::string(name);
}

std::expected<fs::path, std::string> download(const std::string& url, const fs::path& folder) {
  const fs::path archive = folder / archive_name(url);
  std::ofstream out(archive, std::ios::binary | std::ios::trunc);
  if (!out) return std::unexpected(fmt::format("failed to create {}", archive.string()));
  core::http::Request request;
  request.url = url;
  auto response = core::http::send_streaming(request, [&](std::string_view data) {
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    return static_cast<bool>(out);
  });
  // Closed before the caller hashes the file, so that no data is still waiting in the stream's
  // buffer.
  out.close();
  std::error_code ec;
  if (!response) {
    fs::remove(archive, ec);
    return std::unexpected(fmt::format("download failed: {}", response.error().message));
  }
  // An HTTP error is still a completed response, and its body has been written to the archive file
  // by now, so the file is removed.
  if (response->status != 200) {
    fs::remove(archive, ec);
    return std::unexpected(fmt::format("download failed: HTTP status {}", response->status));
  }
  return archive;
}

// Lets unique_ptr free the reader on each return path of unpack(); archive_read_free() also closes
// the file.
struct ArchiveCloser {
  void operator()(archive* a) const { archive_read_free(a); }
};

// Only the three programs are taken from the archive, each under its bare name: entry paths never decide
// where a file lands.
std::expected<void, std::string> unpack(const fs::path& archive_path, const fs::path& folder) {
  std::unique_ptr<archive, ArchiveCloser> reader(archive_read_new());
  archive_read_support_format_zip(reader.get());
  if (archive_read_open_filename(reader.get(), archive_path.c_str(), 64 * 1024) != ARCHIVE_OK)
    return std::unexpected(fmt::format("cannot open archive: {}", archive_error_string(reader.get())));
  bool found_ffmpeg = false;
  archive_entry* entry = nullptr;
  int status = ARCHIVE_OK;
  // A return value other than ARCHIVE_OK ends the loop; the check after it tells the regular end
  // of the archive from an error.
  while ((status = archive_read_next_header(reader.get(), &entry)) == ARCHIVE_OK) {
    // Skips directories and links, so only regular file contents are installed.
    if (archive_entry_filetype(entry) != AE_IFREG) continue;
    // An entry "build/bin/ffprobe" is reduced to "ffprobe", and "../../ffmpeg" to "ffmpeg", before
    // it is compared with the known names.
    const std::string name = fs::path(archive_entry_pathname(entry)).filename().string();
    if (std::ranges::find(kPrograms, name) == kPrograms.end()) continue;
    const fs::path target = folder / name;
    // Written beside the target, so the rename below stays within one file system and replaces an
    // older program in one step. If unpacking breaks off, the older program is untouched.
    const fs::path partial = folder / ("." + name + ".part");
    {
      std::ofstream out(partial, std::ios::binary | std::ios::trunc);
      const void* block = nullptr;
      size_t size = 0;
      la_int64_t offset = 0;
      int r = ARCHIVE_OK;
      while ((r = archive_read_data_block(reader.get(), &block, &size, &offset)) == ARCHIVE_OK)
        out.write(static_cast<const char*>(block), static_cast<std::streamsize>(size));
      out.close();
      // Both halves matter: the entry must have been read to its end, and the stream, tested after
      // close(), must have taken all the data, which a full disk prevents.
      if (r != ARCHIVE_EOF || !out) {
        std::error_code ec;
        fs::remove(partial, ec);
        return std::unexpected(fmt::format("cannot unpack {}: {}", name, archive_error_string(reader.get())));
      }
    }
    ::chmod(partial.c_str(), 0755);
    std::error_code ec;
    // Comes after the data is complete and the mode is set, so other processes do not meet a
    // half-written program under the final name.
    fs::rename(partial, target, ec);
    if (ec) return std::unexpected(fmt::format("cannot install {}: {}", target.string(), ec.message()));
    // ffprobe and ffplay are optional; only a missing ffmpeg makes the archive useless.
    found_ffmpeg = found_ffmpeg || name == "ffmpeg";
  }
  if (status != ARCHIVE_EOF)
    return std::unexpected(fmt::format("cannot read archive: {}", archive_error_string(reader.get())));
  if (!found_ffmpeg) return std::unexpected(std::string("the archive holds no ffmpeg program"));
  return {};
}

}  // namespace

SearchRoots SearchRoots::of_process() {
  SearchRoots roots;
  std::error_code ec;
  // On Linux this link points to the running binary whatever the working directory is. If it
  // cannot be read, executable_dir stays empty and the steps that use it are skipped.
  if (auto exe = fs::read_symlink("/proc/self/exe", ec); !ec && exe.has_parent_path())
    roots.executable_dir = exe.parent_path();
  roots.search_path = env("PATH").value_or("");
  if (auto home = env("HOME")) roots.home = fs::path(*home);
  if (auto cwd = fs::current_path(ec); !ec) roots.working_dir = cwd;
  roots.resources_dir = core::paths::resources_dir();
  return roots;
}

std::optional<DownloadSource> DownloadSource::configured() {
  auto url = env("PARVOLEN_FFMPEG_DOWNLOAD_URL");
  auto digest = env("PARVOLEN_FFMPEG_SHA256");
  // A location without a digest is no source, because the download could not be verified.
  if (!url || !digest) return std::nullopt;
  return DownloadSource{*url, *digest};
}

std::optional<fs::path> find_ffmpeg_path() {
  // Initialised once, on the first call; other threads calling meanwhile wait for the whole
  // search, including a download. An FFmpeg installed by the user afterwards is noticed only when
  // the application is started again.
  static const std::optional<fs::path> FFMPEG_PATH =
      find_ffmpeg_path_internal(SearchRoots::of_process(), DownloadSource::configured());
  return FFMPEG_PATH;
}

std::optional<fs::path> find_ffmpeg_path_internal(const SearchRoots& roots,
                                                  const std::optional<DownloadSource>& source) {
  core::log::debug(kTarget, "Starting search for ffmpeg executable");
  if (roots.executable_dir) {
    if (auto bundled = *roots.executable_dir / "ffmpeg"; is_program(bundled)) {
      core::log::debug(kTarget, "Found bundled ffmpeg: {}", debug_form(bundled));
      return bundled;
    }
  }
  if (auto found = on_search_path(roots.search_path)) {
    core::log::debug(kTarget, "Found ffmpeg in PATH: {}", debug_form(*found));
    return found;
  }
  core::log::debug(kTarget, "ffmpeg not found in PATH");
  // Looked at separately from PATH, so a program installed by an earlier run is found, and not
  // downloaded again, even if this process's PATH lacks the folder.
  if (roots.home) {
    const fs::path local_bin = *roots.home / ".local" / "bin";
    core::log::debug(kTarget, "Checking $HOME/.local/bin: {}", debug_form(local_bin));
    if (auto candidate = local_bin / "ffmpeg"; is_program(candidate)) {
      core::log::debug(kTarget, "Found ffmpeg in $HOME/.local/bin: {}", debug_form(candidate));
      return candidate;
    }
    core::log::debug(kTarget, "ffmpeg not found in $HOME/.local/bin");
  }
  if (roots.working_dir) {
    core::log::debug(kTarget, "Current working directory: {}", debug_form(*roots.working_dir));
    if (auto candidate = *roots.working_dir / "ffmpeg"; is_program(candidate)) {
      core::log::debug(kTarget, "Found ffmpeg in current working directory: {}", debug_form(candidate));
      return candidate;
    }
    core::log::debug(kTarget, "ffmpeg not found in current working directory");
  }
  if (roots.resources_dir) {
    core::log::debug(kTarget, "Resources folder: {}", debug_form(*roots.resources_dir));
    if (auto candidate = *roots.resources_dir / "ffmpeg"; is_program(candidate)) {
      core::log::debug(kTarget, "Found ffmpeg in Resources folder: {}", debug_form(candidate));
      return candidate;
    }
    core::log::debug(kTarget, "ffmpeg not found in Resources folder");
  }

  core::log::debug(kTarget, "ffmpeg not found. installing...");
  auto installed = install_ffmpeg(roots, source);
  // The reason goes to the log only; callers see the same empty result as for a failed search.
  if (!installed) {
    core::log::error(kTarget, "failed to install ffmpeg: {}", installed.error());
    return std::nullopt;
  }
  // PATH is asked again because it may include ~/.local/bin, where a program can lie now that was
  // missing in the first pass.
  if (auto found = on_search_path(roots.search_path)) {
    core::log::debug(kTarget, "found ffmpeg after installation: {}", debug_form(*found));
    return found;
  }
  if (roots.executable_dir) {
    if (auto side = *roots.executable_dir / "ffmpeg"; is_program(side)) {
      core::log::debug(kTarget, "found ffmpeg in directory: {}", debug_form(side));
      return side;
    }
  }
  // The installed program itself, even while ~/.local/bin is not yet on this process's PATH.
  if (is_program(*installed)) {
    core::log::debug(kTarget, "found ffmpeg in directory: {}", debug_form(*installed));
    return *installed;
  }
  core::log::error(kTarget, "ffmpeg not found even after installation");
  return std::nullopt;
}

std::expected<fs::path, std::string> install_ffmpeg(const SearchRoots& roots,
                                                    const std::optional<DownloadSource>& source) {
  // Being present is not enough: a program that cannot report its version does not stop the
  // installation.
  if (auto present = runnable(roots); present && version_of(*present)) {
    core::log::info(kTarget, "ffmpeg is already installed");
    return *present;
  }
  core::log::info(kTarget, "ffmpeg not found. installing...");
  // Checked before anything is created or edited: without a source nothing could be installed.
  if (!source || source->url.empty() || source->sha256.empty())
    return std::unexpected(std::string("no FFmpeg download location and digest configured"));
  if (!roots.home) return std::unexpected(std::string("couldn't find home directory"));
  const fs::path target = *roots.home / ".local" / "bin";
  std::error_code ec;
  // Startup files are edited only when this call creates the folder; a folder that already exists
  // leaves them as they are.
  if (!fs::exists(target, ec)) {
    core::log::info(kTarget, "creating .local/bin directory");
    fs::create_directories(target, ec);
    if (ec) return std::unexpected(ec.message());
    if (auto edited = add_to_startup_files(*roots.home); !edited) return std::unexpected(edited.error());
  }
  core::log::info(kTarget, "downloading from: {}", debug_form(source->url));
  auto archive = download(source->url, target);
  if (!archive) return std::unexpected(archive.error());
  auto digest = core::hashing::sha256_file(*archive);
  // The configured digest is lowered first, so "AB12" and "ab12" count as equal. An archive that
  // cannot be hashed is handled like a mismatch: it is deleted before anything is unpacked from
  // it.
  if (!digest || core::hashing::to_hex(*digest) != core::text::ascii_lower(source->sha256)) {
    fs::remove(*archive, ec);
    return std::unexpected(std::string("the downloaded archive does not match the expected SHA-256 digest"));
  }
  core::log::info(kTarget, "downloaded package: {}", debug_form(*archive));
  core::log::info(kTarget, "extracting...");
  auto unpacked = unpack(*archive, target);
  // Removed before the result is looked at, so the archive goes away whether unpacking worked or
  // not.
  fs::remove(*archive, ec);
  if (!unpacked) return std::unexpected(unpacked.error());
  const fs::path program = target / "ffmpeg";
  // A matching digest does not prove that the program runs here; a build for another processor
  // type is caught by this trial.
  auto version = version_of(program);
  if (!version) return std::unexpected(fmt::format("cannot run {}", program.string()));
  core::log::info(kTarget, "done! installed ffmpeg version {}", *version);
  return program;
}

}  // namespace audio::storage::ffmpeg
