// Writes a recording's two tracks into a meeting folder as a recording does, 600 ms blocks of 48 kHz sound
// to the checkpoint writer and the system-audio track, and prints after each block how many both have taken,
// until it is killed. crash_writer MEETING_FOLDER BLOCKS PAUSE_MS
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "audio/storage/incremental_saver.h"
#include "audio/storage/system_audio_writer.h"

int main(int argc, char** argv) {
  if (argc != 4) return 64;
  const std::filesystem::path folder = argv[1];
  const int blocks = std::atoi(argv[2]);
  const auto pause = std::chrono::milliseconds(std::atoi(argv[3]));
  std::filesystem::create_directories(folder / ".checkpoints");
  auto mix = audio::storage::IncrementalAudioSaver::create(folder, 48000);
  auto track = audio::storage::SystemAudioWriter::create(folder, 48000);
  if (!mix || !track) return 65;
  for (int b = 0; b < blocks; ++b) {
    audio::AudioChunk chunk;
    chunk.samples.resize(28800);
    for (std::size_t i = 0; i < chunk.samples.size(); ++i)
      chunk.samples[i] = 0.3f * std::sin(0.02f * static_cast<float>(b * 28800 + i));
    if (!mix->add_chunk(chunk) || !track->write_chunk(chunk.samples)) return 66;
    std::printf("%d\n", b + 1);
    std::fflush(stdout);
    std::this_thread::sleep_for(pause);
  }
  ::pause();
}
