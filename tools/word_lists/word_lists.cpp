// Usage: word_lists --output <file> ([--add | --remove] [--all | --lowercase-initial] <list>...)...
// Writes the match keys (lower-cased letters and digits, as the vocabulary corrector normalises) of a set
// of words, sorted by byte, one per line. The lists are read in order: after --add their keys join the set,
// after --remove they leave it. After --lowercase-initial only entries that begin with a lower-case letter
// are read: in Debian's lists that leaves out names (and in German nouns).

#include <cstdio>
#include <fstream>
#include <iostream>
#include <set>
#include <string>

#include "parakeet_engine/unicode_text.h"

namespace unicode = parakeet_engine::unicode;

namespace {

std::string key_of(const std::string& word) {
  std::u32string key;
  for (char32_t c : unicode::decode(word)) {
    if (unicode::is_alphanumeric(c)) key += unicode::lower(c);
  }
  return unicode::encode(key);
}

bool lowercase_initial(const std::string& word) {
  auto chars = unicode::decode(word);
  return !chars.empty() && unicode::is_alphabetic(chars[0]) && unicode::lower(chars[0]) == std::u32string(1, chars[0]);
}

}  // namespace

int main(int argc, char** argv) {
  std::string output;
  bool only_lowercase = false;
  bool adding = true;
  std::set<std::string> keys;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--output" && i + 1 < argc) {
      output = argv[++i];
    } else if (arg == "--lowercase-initial") {
      only_lowercase = true;
    } else if (arg == "--all") {
      only_lowercase = false;
    } else if (arg == "--add" || arg == "--remove") {
      adding = arg == "--add";
    } else {
      std::ifstream in(arg);
      if (!in) {
        std::cerr << "word_lists: cannot read " << arg << "\n";
        return 1;
      }
      for (std::string line; std::getline(in, line);) {
        if (only_lowercase && !lowercase_initial(line)) continue;
        if (auto key = key_of(line); key.empty()) {
          continue;
        } else if (adding) {
          keys.insert(std::move(key));
        } else {
          keys.erase(key);
        }
      }
    }
  }
  if (output.empty()) {
    std::cerr << "word_lists: --output is missing\n";
    return 1;
  }
  std::string temp = output + ".part";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    for (const auto& key : keys) out << key << '\n';
    if (!out) {
      std::cerr << "word_lists: cannot write " << temp << "\n";
      return 1;
    }
  }
  if (std::rename(temp.c_str(), output.c_str()) != 0) {
    std::cerr << "word_lists: cannot rename " << temp << "\n";
    return 1;
  }
  return 0;
}
