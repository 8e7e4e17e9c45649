/*
 * Hashing, hex and base64 helpers; digests are raw bytes, so they pass through to_hex or as_view
 * before being used as text.
 */
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace core::hashing {

using Bytes = std::vector<std::uint8_t>;

Bytes sha256(std::string_view data);
Bytes sha384(std::string_view data);
Bytes hmac_sha256(std::string_view key, std::string_view data);
std::expected<Bytes, std::string> sha256_file(const std::filesystem::path& path);

std::string to_hex(const Bytes& bytes);                   // lower-case
std::string base64_encode(std::string_view data);          // standard alphabet, padded
std::string base64url_encode(std::string_view data);       // URL alphabet, no padding
std::expected<std::string, std::string> base64_decode(std::string_view text);  // accepts both alphabets

// Copies nothing: the view is valid only while `b` lives and is not resized, so do not keep one
// made from a temporary.
inline std::string_view as_view(const Bytes& b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

}  // namespace core::hashing
