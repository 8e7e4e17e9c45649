#pragma once

#include <cstddef>
#include <filesystem>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "audio/decoder/decoder.h"

// The 16 kHz samples of one import or re-transcription, kept in memory up to a limit and past it in a
// scratch file in the meeting's folder, so that a long file costs disk space beside its audio instead of
// memory that grows with its length.
namespace audio::import {

// Ten minutes at 16 kHz (38 MB): shorter files never touch the disk.
inline constexpr std::size_t kSampleMemoryLimit = 9'600'000;
// Scratch files are named with this prefix; one that no job holds is a leftover of a job ended by force.
inline constexpr std::string_view kScratchPrefix = ".parvolen-scratch-";

// Replaced by tests that run the scratch file's path on short files; 0 restores the limit above.
void set_sample_memory_limit(std::size_t samples);

class SampleStore final : public audio::decoder::SpeechSink {
 public:
  // The scratch file, when one is needed, goes into `folder`.
  explicit SampleStore(std::filesystem::path folder);
  SampleStore(const SampleStore&) = delete;
  SampleStore& operator=(const SampleStore&) = delete;
  ~SampleStore() override;  // the scratch file goes with the store

  bool append(std::span<const float> samples) override;
  bool scale(float factor) override;
  bool clear() override;
  std::string error() const override {
    std::lock_guard lock(error_mutex_);
    return error_;
  }

  std::size_t size() const { return size_; }
  // `count` samples from `offset` on: a view of the memory, or read from the file into `buffer`. Empty when
  // the file cannot be read (error() says why). Reads with buffers of their own may run side by side.
  std::span<const float> read(std::size_t offset, std::size_t count, std::vector<float>& buffer);
  // Drops everything and the scratch file (the samples are no longer needed).
  void release();
  bool on_disk() const { return fd_ >= 0; }

 private:
  bool spill();
  bool flush();
  bool fail(const char* step);

  std::filesystem::path folder_;
  std::size_t limit_;
  std::vector<float> memory_;   // everything while it fits; then the file's unwritten end
  std::size_t size_ = 0;        // samples held, in memory and in the file
  std::size_t written_ = 0;     // samples in the file
  std::filesystem::path path_;  // the scratch file once there is one
  int fd_ = -1;
  mutable std::mutex error_mutex_;  // a read that fails may share the store with others
  std::string error_;
};

}  // namespace audio::import
