// A loopback model host for the browser tests: the Whisper layout ("/resolve/main/ggml-NAME.bin") and the
// Parakeet hub layout ("/REPOSITORY/resolve/REVISION/FILE"), with Range, an optional pace and 404 for
// chosen files. Everything else, the built-in language models among it, answers 404.
//
//   pvln_model_host --razed DIR --whisper FILE [--pace BYTES_PER_SECOND] [--missing FILE]...
//
// The Razed Azurar files come from the test model generator at the download plan's exact sizes (the
// two ".data" files, which the tiny models do not read, are served as zeros of the planned size). A
// missing Whisper file is written first, with random weights at the real tiny shape. The first line
// on standard output is the host's base URL; it serves until standard input closes.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fakes/loopback_server.h"
#include "whisper_engine/tiny_model.h"

namespace fs = std::filesystem;

namespace {

const std::map<std::string, std::uint64_t> kZeroFiles = {
    {"encoder-model.int8.onnx.data", 745971712},
    {"decoder_joint-model.int8.onnx.data", 53817344},
};

struct Options {
  fs::path razed;
  fs::path whisper;
  std::uint64_t pace = 0;  // bytes per second; 0: as fast as the socket takes them
  std::set<std::string> missing;
};

struct Body {
  std::uint64_t size = 0;
  std::string file;  // empty: zeros
};

// "bytes=N-" from N, else from 0.
std::uint64_t range_start(const httplib::Request& request) {
  const auto header = request.get_header_value("Range");
  if (header.rfind("bytes=", 0) != 0) return 0;
  return std::strtoull(header.c_str() + 6, nullptr, 10);
}

void serve(const Options& options, const Body& body, const httplib::Request& request, httplib::Response& response) {
  const std::uint64_t from = std::min(range_start(request), body.size);
  if (from > 0) {
    response.status = 206;
    response.set_header("Content-Range", "bytes " + std::to_string(from) + "-" + std::to_string(body.size - 1) + "/" +
                                             std::to_string(body.size));
  }
  const std::uint64_t pace = options.pace;
  response.set_content_provider(body.size - from, "application/octet-stream",
                                [body, from, pace](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                  constexpr std::size_t kChunk = 256 * 1024;
                                  const std::size_t count = std::min(length, kChunk);
                                  std::string chunk(count, '\0');
                                  if (!body.file.empty()) {
                                    std::ifstream in(body.file, std::ios::binary);
                                    in.seekg(static_cast<std::streamoff>(from + offset));
                                    in.read(chunk.data(), static_cast<std::streamsize>(count));
                                  }
                                  if (pace > 0)
                                    std::this_thread::sleep_for(std::chrono::microseconds(count * 1'000'000 / pace));
                                  return sink.write(chunk.data(), chunk.size());
                                });
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--razed") options.razed = argv[i + 1];
    if (flag == "--whisper") options.whisper = argv[i + 1];
    if (flag == "--pace") options.pace = std::strtoull(argv[i + 1], nullptr, 10);
    if (flag == "--missing") options.missing.insert(argv[i + 1]);
  }
  if (!options.whisper.empty() && !fs::exists(options.whisper)) {
    fs::create_directories(options.whisper.parent_path());
    whisper_engine_test::write_tiny_model(options.whisper, 7,
                                          {.n_vocab = 51865,
                                           .n_audio_ctx = 1500,
                                           .n_state = 384,
                                           .n_head = 6,
                                           .n_layer = 4,
                                           .n_text_ctx = 448,
                                           .n_mels = 80});
  }

  fakes::LoopbackServer host([&](httplib::Server& s) {
    s.Get(R"(/resolve/main/ggml-([\w.\-]+)\.bin)", [&](const httplib::Request& request, httplib::Response& response) {
      const std::string name = "ggml-" + request.matches[1].str() + ".bin";
      if (options.missing.contains(name) || options.whisper.empty()) {
        response.status = 404;
        return;
      }
      serve(options, {fs::file_size(options.whisper), options.whisper.string()}, request, response);
    });
    s.Get(R"(/[\w.\-]+/resolve/[\w.\-]+/([\w.\-]+))",
          [&](const httplib::Request& request, httplib::Response& response) {
            const std::string name = request.matches[1].str();
            const fs::path file = options.razed / name;
            if (options.missing.contains(name)) {
              response.status = 404;
            } else if (auto zeros = kZeroFiles.find(name); zeros != kZeroFiles.end()) {
              serve(options, {zeros->second, {}}, request, response);
            } else if (!options.razed.empty() && fs::is_regular_file(file)) {
              serve(options, {fs::file_size(file), file.string()}, request, response);
            } else {
              response.status = 404;
            }
          });
  });
  std::cout << host.base_url() << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}
