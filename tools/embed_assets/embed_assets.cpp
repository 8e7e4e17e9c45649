// Build-time tool: compresses every file of a folder with Brotli into one blob and writes a C++ source
// holding the blob (through .incbin) and its perfect-hash index, the script hashes of the content policy
// and the per-page inline script hashes. Outputs are rewritten only when their content changes, so an
// unchanged interface costs no recompilation.
//
//   embed_assets --root <folder> --output <file.cpp> --name <ns::function> [--quality 0-11]

#include "platform/shell/asset_format.h"

#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <numeric>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
namespace format = platform::shell::asset_format;

namespace {

struct Options {
  fs::path root;
  fs::path output;
  std::string name;
  int quality = 9;
};

struct Entry {
  std::string key;
  std::string compressed;
  std::size_t size = 0;
  std::vector<std::string> inline_hashes;
  std::uint32_t offset = 0;
};

std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  return std::move(out).str();
}

bool write_if_changed(const fs::path& path, const std::string& contents) {
  if (auto old = read_file(path); old && *old == contents) return true;
  fs::path temp = path;
  temp += ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out.write(contents.data(), static_cast<std::streamsize>(contents.size()))) return false;
  }
  std::error_code ec;
  fs::rename(temp, path, ec);
  return !ec;
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool ends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// The policy source form of a script's SHA-256: 'sha256-<base64>'.
std::string policy_hash(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  std::string b64(4 * ((length + 2) / 3) + 1, '\0');
  int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), digest, static_cast<int>(length));
  b64.resize(static_cast<std::size_t>(written));
  return "'sha256-" + b64 + "'";
}

// Position just past the '>' closing the tag that starts at `open`, honouring quoted attribute values.
std::size_t tag_end(std::string_view html, std::size_t open) {
  char quote = 0;
  for (std::size_t i = open; i < html.size(); ++i) {
    char c = html[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return i + 1;
    }
  }
  return std::string_view::npos;
}

bool is_tag_start(std::string_view lowered, std::size_t at, std::string_view name) {
  if (lowered.compare(at, name.size(), name) != 0) return false;
  std::size_t next = at + name.size();
  return next < lowered.size() && (std::isspace(static_cast<unsigned char>(lowered[next])) || lowered[next] == '>');
}

bool has_attribute(std::string_view lowered_tag, std::string_view attribute) {
  for (std::size_t at = lowered_tag.find(attribute); at != std::string_view::npos;
       at = lowered_tag.find(attribute, at + 1)) {
    bool starts = at > 0 && std::isspace(static_cast<unsigned char>(lowered_tag[at - 1]));
    std::size_t after = at + attribute.size();
    while (after < lowered_tag.size() && std::isspace(static_cast<unsigned char>(lowered_tag[after]))) ++after;
    if (starts && after < lowered_tag.size() && lowered_tag[after] == '=') return true;
  }
  return false;
}

// Hashes of the inline scripts of a page (scripts without a src attribute), in page order, distinct.
std::vector<std::string> inline_script_hashes(std::string_view html) {
  std::string lowered = lower(html);
  std::vector<std::string> hashes;
  for (std::size_t at = lowered.find("<script"); at != std::string::npos; at = lowered.find("<script", at + 1)) {
    if (!is_tag_start(lowered, at, "<script")) continue;
    std::size_t body = tag_end(lowered, at);
    if (body == std::string::npos) break;
    std::size_t close = lowered.find("</script", body);
    if (close == std::string::npos) break;
    if (!has_attribute(std::string_view(lowered).substr(at, body - at), "src") && close > body) {
      std::string hash = policy_hash(html.substr(body, close - body));
      if (std::find(hashes.begin(), hashes.end(), hash) == hashes.end()) hashes.push_back(hash);
    }
    at = close;
  }
  return hashes;
}

// Gives every <style> element a nonce placeholder, which the server fills per answer.
std::string add_style_nonces(const std::string& html) {
  std::string lowered = lower(html);
  std::string out;
  std::size_t copied = 0;
  for (std::size_t at = lowered.find("<style"); at != std::string::npos; at = lowered.find("<style", at + 1)) {
    if (!is_tag_start(lowered, at, "<style")) continue;
    std::size_t end = tag_end(lowered, at);
    if (end == std::string::npos) break;
    if (has_attribute(std::string_view(lowered).substr(at, end - at), "nonce")) continue;
    std::size_t insert = at + 6;
    out.append(html, copied, insert - copied);
    out += " nonce=\"";
    out += format::kStyleNoncePlaceholder;
    out += '"';
    copied = insert;
  }
  out.append(html, copied);
  return out;
}

std::optional<std::string> compress(const std::string& data, int quality, bool text) {
  std::size_t size = BrotliEncoderMaxCompressedSize(data.size());
  if (size == 0) size = data.size() + 1024;
  std::string out(size, '\0');
  if (!BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, text ? BROTLI_MODE_TEXT : BROTLI_MODE_GENERIC,
                             data.size(), reinterpret_cast<const std::uint8_t*>(data.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data()))) {
    return std::nullopt;
  }
  out.resize(size);
  return out;
}

bool is_text(std::string_view key) {
  for (std::string_view ext : {".html", ".txt", ".js", ".css", ".json", ".svg", ".map", ".xml", ".md"}) {
    if (ends_with(key, ext)) return true;
  }
  return false;
}

struct PerfectHash {
  std::vector<std::uint32_t> seeds;  // one per bucket
  std::vector<std::int32_t> slots;   // entry index or -1
};

// Hash and displace: buckets by the seed-0 hash, then per bucket (largest first) the first seed that puts
// all its keys into free slots. Half-full slots make every search short.
std::optional<PerfectHash> build_hash(const std::vector<Entry>& entries) {
  std::size_t n = entries.size();
  std::size_t bucket_count = std::max<std::size_t>(1, (n + 3) / 4);
  std::size_t slot_count = std::max<std::size_t>(1, 2 * n);
  std::vector<std::vector<std::size_t>> buckets(bucket_count);
  for (std::size_t i = 0; i < n; ++i) buckets[format::hash(entries[i].key, 0) % bucket_count].push_back(i);
  std::vector<std::size_t> order(bucket_count);
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return buckets[a].size() > buckets[b].size(); });

  PerfectHash result{std::vector<std::uint32_t>(bucket_count, 0), std::vector<std::int32_t>(slot_count, -1)};
  for (std::size_t b : order) {
    if (buckets[b].empty()) continue;
    bool placed = false;
    for (std::uint32_t seed = 1; seed < 10'000'000 && !placed; ++seed) {
      std::vector<std::size_t> taken;
      for (std::size_t i : buckets[b]) {
        std::size_t slot = format::hash(entries[i].key, seed) % slot_count;
        if (result.slots[slot] != -1 || std::find(taken.begin(), taken.end(), slot) != taken.end()) break;
        taken.push_back(slot);
      }
      if (taken.size() != buckets[b].size()) continue;
      for (std::size_t k = 0; k < taken.size(); ++k) result.slots[taken[k]] = static_cast<std::int32_t>(buckets[b][k]);
      result.seeds[b] = seed;
      placed = true;
    }
    if (!placed) return std::nullopt;
  }
  return result;
}

std::string c_literal(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\%03o", c);
      out += buffer;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::vector<std::string> split_name(const std::string& name) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t at = name.find("::"); at != std::string::npos; at = name.find("::", start)) {
    parts.push_back(name.substr(start, at - start));
    start = at + 2;
  }
  parts.push_back(name.substr(start));
  return parts;
}

std::string generate_source(const Options& options, const std::vector<Entry>& entries, const PerfectHash& hash,
                            const std::vector<std::string>& script_hashes, const fs::path& blob_path,
                            const std::string& blob_digest) {
  std::vector<std::string> parts = split_name(options.name);
  std::string function = parts.back();
  parts.pop_back();
  std::string symbol = "pvln_assets_blob";
  for (const auto& p : split_name(options.name)) symbol += "_" + p;

  std::ostringstream out;
  out << "// Generated by embed_assets from " << options.root.generic_string() << "; do not edit.\n"
      << "// blob " << blob_digest << "\n"
      << "#include \"platform/shell/assets.h\"\n\n"
      << "__asm__(\".pushsection .rodata\\n.balign 16\\n.globl " << symbol << "\\n.hidden " << symbol
      << "\\n.type " << symbol << ", @object\\n" << symbol << ":\\n.incbin \\\"" << blob_path.string()
      << "\\\"\\n.byte 0\\n.popsection\\n\");\n"
      << "extern \"C\" const unsigned char " << symbol << "[];\n\nnamespace {\n"
      << "using platform::shell::AssetEntry;\n\n";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].inline_hashes.empty()) continue;
    out << "constexpr std::string_view kInline" << i << "[] = {";
    for (const auto& h : entries[i].inline_hashes) out << c_literal(h) << ", ";
    out << "};\n";
  }
  if (!entries.empty()) {
    out << "constexpr AssetEntry kEntries[] = {\n";
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const Entry& e = entries[i];
      out << "    {" << c_literal(e.key) << ", " << e.offset << "u, " << e.compressed.size() << "u, " << e.size << "u, ";
      if (e.inline_hashes.empty()) {
        out << "{}},\n";
      } else {
        out << "kInline" << i << "},\n";
      }
    }
    out << "};\n";
    out << "constexpr std::uint32_t kSeeds[] = {";
    for (auto s : hash.seeds) out << s << "u, ";
    out << "};\nconstexpr std::int32_t kSlots[] = {";
    for (auto s : hash.slots) out << s << ", ";
    out << "};\n";
  }
  if (!script_hashes.empty()) {
    out << "constexpr std::string_view kScriptHashes[] = {\n";
    for (const auto& h : script_hashes) out << "    " << c_literal(h) << ",\n";
    out << "};\n";
  }
  out << "const platform::shell::AssetTable kTable{" << symbol << ", "
      << (entries.empty() ? "{}, {}, {}, " : "kEntries, kSeeds, kSlots, ")
      << (script_hashes.empty() ? "{}" : "kScriptHashes") << "};\n}  // namespace\n\n";
  for (const auto& p : parts) out << "namespace " << p << " {\n";
  out << "const platform::shell::AssetTable& " << function << "() { return kTable; }\n";
  for (std::size_t i = 0; i < parts.size(); ++i) out << "}\n";
  return out.str();
}

std::optional<Options> parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    std::string value = argv[i + 1];
    if (flag == "--root") {
      options.root = value;
    } else if (flag == "--output") {
      options.output = value;
    } else if (flag == "--name") {
      options.name = value;
    } else if (flag == "--quality") {
      options.quality = std::clamp(std::stoi(value), 0, 11);
    } else {
      return std::nullopt;
    }
  }
  if (options.root.empty() || options.output.empty() || options.name.empty()) return std::nullopt;
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  auto options = parse_options(argc, argv);
  if (!options) {
    std::cerr << "usage: embed_assets --root <folder> --output <file.cpp> --name <ns::function> [--quality N]\n";
    return 2;
  }
  std::vector<fs::path> files;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(options->root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_regular_file()) files.push_back(it->path());
  }
  if (ec) {
    std::cerr << "embed_assets: cannot list " << options->root << ": " << ec.message() << "\n";
    return 1;
  }
  std::sort(files.begin(), files.end());

  std::vector<Entry> entries;
  std::set<std::string> script_hashes;
  std::string blob;
  for (const auto& file : files) {
    auto bytes = read_file(file);
    if (!bytes) {
      std::cerr << "embed_assets: cannot read " << file << "\n";
      return 1;
    }
    Entry entry;
    entry.key = "/" + fs::relative(file, options->root).generic_string();
    std::string lowered = lower(entry.key);
    if (ends_with(lowered, ".html") || ends_with(lowered, ".htm")) {
      *bytes = add_style_nonces(*bytes);
      entry.inline_hashes = inline_script_hashes(*bytes);
    } else if (ends_with(lowered, ".js") || ends_with(lowered, ".mjs")) {
      script_hashes.insert(policy_hash(*bytes));
    }
    auto compressed = compress(*bytes, options->quality, is_text(lowered));
    if (!compressed) {
      std::cerr << "embed_assets: cannot compress " << file << "\n";
      return 1;
    }
    entry.size = bytes->size();
    entry.offset = static_cast<std::uint32_t>(blob.size());
    entry.compressed = std::move(*compressed);
    blob += entry.compressed;
    entries.push_back(std::move(entry));
  }
  auto hash = build_hash(entries);
  if (!hash) {
    std::cerr << "embed_assets: no perfect hash found\n";
    return 1;
  }
  fs::path blob_path = fs::absolute(options->output);
  blob_path.replace_extension(".bin");
  if (blob_path.string().find_first_of("\"\\\n") != std::string::npos) {
    std::cerr << "embed_assets: the output path must not hold quotes, backslashes or line breaks\n";
    return 1;
  }
  std::string digest = policy_hash(blob);  // changes the source whenever the blob changes
  std::string source = generate_source(*options, entries, *hash, {script_hashes.begin(), script_hashes.end()},
                                       blob_path, digest);
  if (!write_if_changed(blob_path, blob) || !write_if_changed(options->output, source)) {
    std::cerr << "embed_assets: cannot write " << options->output << "\n";
    return 1;
  }
  return 0;
}
