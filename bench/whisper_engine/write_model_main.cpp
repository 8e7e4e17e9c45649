// Writes a random-weight Whisper model of a published size's shape, for benchmarks that run the real
// executable or whisper.cpp's own tools: pvln_bench_write_whisper_model <file> <tiny|base|small|medium> [seed]
// [plain]. "plain" leaves out the timestamp that makes a timestamped window as cheap as one without: such a
// model runs the whole temperature fallback on every window of several segments, a stand-in for a model
// slower than the speech.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "whisper_engine/tiny_model.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <file> <tiny|base|small|medium> [seed]\n", argv[0]);
    return 2;
  }
  const std::string size = argv[2];
  whisper_engine_test::TinyModelShape shape;
  if (size == "tiny")
    shape = whisper_engine_test::kTinyShape;
  else if (size == "base")
    shape = whisper_engine_test::kBaseShape;
  else if (size == "small")
    shape = whisper_engine_test::kSmallShape;
  else if (size == "medium")
    shape = whisper_engine_test::kMediumShape;
  else {
    std::fprintf(stderr, "unknown size %s\n", size.c_str());
    return 2;
  }
  // The benchmarks set the import beside whisper-server; each must decode a window as cheaply as the other.
  shape.opens_with_timestamp = !(argc > 4 && std::string(argv[4]) == "plain");
  const auto seed = argc > 3 ? static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 10)) : 1u;
  whisper_engine_test::write_tiny_model(argv[1], seed, shape);
  return 0;
}
