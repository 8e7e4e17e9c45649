#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <utility>

// What a running import holds on disk is marked by a file it keeps locked, so that what an import ended by
// force left behind (a meeting folder with a full-size copy and no meeting, a download folder, a scratch
// file) can be told from what a running one holds, and removed.
namespace audio::import {

inline constexpr const char* kImportMark = ".parvolen-import";
inline constexpr std::string_view kDownloadPrefix = "parvolen-url-import-";

// The mark of a folder a job is filling; the lock goes when the object goes or the process ends.
class JobMark {
 public:
  // Writes the mark into `folder`, locked from before it carries its name.
  static std::expected<JobMark, std::string> place(const std::filesystem::path& folder);
  JobMark(JobMark&& other) noexcept : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}
  JobMark& operator=(JobMark&&) = delete;
  JobMark(const JobMark&) = delete;
  ~JobMark();
  // The folder is the job's no more (its meeting is about to be stored): the mark goes.
  void remove();

 private:
  JobMark(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::filesystem::path path_;
};

// Removes from the recordings folder every meeting folder still marked by an import that no longer runs,
// and from every other meeting folder a scratch file no job holds; from the temporary directory, every
// download folder of a link import that no longer runs. What a running job holds is left alone.
void remove_interrupted_imports(const std::filesystem::path& recordings_folder,
                                const std::filesystem::path& temp_folder);

}  // namespace audio::import
