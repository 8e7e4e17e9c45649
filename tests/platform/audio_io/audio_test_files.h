#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

// Makes sound files for the audio tests with sox and espeak-ng in a private temporary folder.
namespace audio_test {

inline std::filesystem::path temp_folder(const std::string& name) {
  auto folder = std::filesystem::temp_directory_path() /
                ("pvln-" + name + "-" + std::to_string(::getpid()) + "-" + std::to_string(std::rand()));
  std::filesystem::create_directories(folder);
  return folder;
}

inline bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// A tone of `seconds` with sox; rate, channels and bits as given.
inline std::filesystem::path tone(const std::filesystem::path& folder, const std::string& name, double seconds,
                                  int rate = 44100, int channels = 2, int bits = 16) {
  auto path = folder / name;
  run("sox -n -r " + std::to_string(rate) + " -c " + std::to_string(channels) + " -b " + std::to_string(bits) + " " +
      path.string() + " synth " + std::to_string(seconds) + " sine 440 vol 0.5");
  return path;
}

// Spoken English, mono 16-bit at `rate`.
inline std::filesystem::path speech(const std::filesystem::path& folder, const std::string& name, int rate = 48000) {
  auto raw = folder / ("raw-" + name);
  auto path = folder / name;
  run("espeak-ng -w " + raw.string() +
      " 'The quarterly numbers look strong. We should ship the release next week and then review the results.'");
  run("sox " + raw.string() + " -r " + std::to_string(rate) + " -c 1 -b 16 " + path.string());
  return path;
}

}  // namespace audio_test
