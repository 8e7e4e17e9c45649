#pragma once

#include <cstdint>
#include <string_view>

// What the build tool that writes the asset table and the code that reads it must agree on. Kept free of
// other project headers so the host tool can include it alone.
namespace platform::shell::asset_format {

// Stand-ins that the build writes into pages and the server replaces with a fresh nonce per answer.
inline constexpr std::string_view kStyleNoncePlaceholder = "__PVLN_STYLE_NONCE__";
inline constexpr std::string_view kScriptNoncePlaceholder = "__PVLN_SCRIPT_NONCE__";

// Seeded FNV-1a with a final mix; the table's perfect hash picks one seed per bucket.
constexpr std::uint64_t hash(std::string_view key, std::uint32_t seed) {
  std::uint64_t h = 0xcbf29ce484222325ULL ^ (std::uint64_t{seed} * 0x9e3779b97f4a7c15ULL);
  for (char c : key) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ULL;
  }
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  return h;
}

}  // namespace platform::shell::asset_format
