// llama-helper: runs the built-in language model in its own process, speaking JSON lines on
// stdin/stdout. Only the build information is served so far; every request is refused.

#include <llama.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>

namespace {

void print_version() {
  std::printf("llama-helper: llama.cpp %s (commit %s), ggml %s (%s)\n", PVLN_LLAMA_RELEASE, PVLN_LLAMA_COMMIT,
              ggml_version(), ggml_commit());
  llama_backend_init();
  std::printf("system: %s\n", llama_print_system_info());
  llama_backend_free();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--version") {
    print_version();
    return EXIT_SUCCESS;
  }
  if (argc != 1) {
    std::fprintf(stderr, "usage: llama-helper [--version]\n");
    return EXIT_FAILURE;
  }
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.empty()) continue;
    std::cout << R"({"type":"error","message":"not implemented"})" << '\n' << std::flush;
  }
  return EXIT_SUCCESS;
}
