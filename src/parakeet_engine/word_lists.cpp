#include "parakeet_engine/word_lists.h"

#include <cstddef>

// The build writes each list as sorted keys, one per line (tools/word_lists); they are included as they are
// and searched in place, so nothing is loaded or allocated at run time.
#define PVLN_WORD_LIST(symbol, path)                                                               \
  asm(".section .rodata\n.balign 16\n.hidden " #symbol "_begin\n.hidden " #symbol "_end\n" #symbol \
      "_begin:\n.incbin \"" path "\"\n" #symbol "_end:\n.previous\n")

PVLN_WORD_LIST(pvln_common_words, PVLN_COMMON_WORDS_FILE);
PVLN_WORD_LIST(pvln_known_words, PVLN_KNOWN_WORDS_FILE);

extern "C" {
__attribute__((visibility("hidden"))) extern const char pvln_common_words_begin[];
__attribute__((visibility("hidden"))) extern const char pvln_common_words_end[];
__attribute__((visibility("hidden"))) extern const char pvln_known_words_begin[];
__attribute__((visibility("hidden"))) extern const char pvln_known_words_end[];
}

namespace parakeet_engine::word_lists {
namespace {

// Binary search over the lines of a sorted list.
bool contains(std::string_view list, std::string_view key) {
  if (key.empty()) return false;
  std::size_t low = 0, high = list.size();
  while (low < high) {
    std::size_t mid = low + (high - low) / 2;
    std::size_t start = mid;
    while (start > low && list[start - 1] != '\n') --start;
    std::size_t end = list.find('\n', start);
    if (end == std::string_view::npos) end = list.size();
    auto line = list.substr(start, end - start);
    if (line == key) return true;
    if (line < key) {
      low = end + 1;
    } else {
      high = start;
    }
  }
  return false;
}

}  // namespace

bool is_common(std::string_view key) {
  return contains({pvln_common_words_begin, static_cast<std::size_t>(pvln_common_words_end - pvln_common_words_begin)},
                  key);
}

bool is_known(std::string_view key) {
  return contains({pvln_known_words_begin, static_cast<std::size_t>(pvln_known_words_end - pvln_known_words_begin)},
                  key);
}

}  // namespace parakeet_engine::word_lists
