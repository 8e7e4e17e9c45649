/*
 * Computes SHA-2 digests and HMACs with OpenSSL and converts bytes to and from hex and base64. The
 * in-memory hashes share digest(), both base64 encoders share encode() and differ in alphabet and
 * padding, and the decoder takes either alphabet. Functions keep no state between calls; those
 * that can meet bad input return an error text through std::expected.
 */
#include "core/hashing.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>

namespace core::hashing {
namespace {

struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

// Sizes the buffer from the algorithm (32 bytes for SHA-256, 48 for SHA-384), then trims it to the
// length OpenSSL reports.
Bytes digest(const EVP_MD* md, std::string_view data) {
  Bytes out(EVP_MD_get_size(md));
  unsigned int size = 0;
  EVP_Digest(data.data(), data.size(), out.data(), &size, md, nullptr);
  out.resize(size);
  return out;
}

constexpr char kStd[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrl[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string encode(std::string_view data, const char* alphabet, bool pad) {
  std::string out;
  // Rounds up to whole groups of four: 4 input bytes give (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((data.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // Goes through unsigned char because a negative char would sign-extend and spill ones into the
  // neighbouring bytes of `v`.
  auto byte = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(data[k])); };
  for (; i + 3 <= data.size(); i += 3) {
    // Three bytes make 24 bits, read as four 6-bit indexes: "Man" is 0x4D616E, giving 19, 22, 5,
    // 46 and so "TWFu".
    std::uint32_t v = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    out += alphabet[v >> 18 & 63];
    out += alphabet[v >> 12 & 63];
    out += alphabet[v >> 6 & 63];
    out += alphabet[v & 63];
  }
  std::size_t rest = data.size() - i;
  // A leftover byte needs two characters, its low bits filled with zeros: "M" becomes "TQ==", or
  // "TQ" without padding. Two leftover bytes need three characters: "Ma" becomes "TWE=".
  if (rest == 1) {
    std::uint32_t v = byte(i) << 16;
    out += alphabet[v >> 18 & 63];
    out += alphabet[v >> 12 & 63];
    if (pad) out += "==";
  } else if (rest == 2) {
    std::uint32_t v = byte(i) << 16 | byte(i + 1) << 8;
    out += alphabet[v >> 18 & 63];
    out += alphabet[v >> 12 & 63];
    out += alphabet[v >> 6 & 63];
    if (pad) out += '=';
  }
  return out;
}

int decode_char(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+' || c == '-') return 62;
  if (c == '/' || c == '_') return 63;
  return -1;
}

}  // namespace

Bytes sha256(std::string_view data) { return digest(EVP_sha256(), data); }
Bytes sha384(std::string_view data) { return digest(EVP_sha384(), data); }

Bytes hmac_sha256(std::string_view key, std::string_view data) {
  // The buffer has room for the largest digest OpenSSL knows and shrinks to the 32 bytes
  // HMAC-SHA-256 writes.
  Bytes out(EVP_MAX_MD_SIZE);
  unsigned int size = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
       data.size(), out.data(), &size);
  out.resize(size);
  return out;
}

// Hashes in 64 KiB pieces, so memory use does not grow with the file. An empty file yields the
// digest of no bytes.
std::expected<Bytes, std::string> sha256_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected("cannot open " + path.string() + ": " + std::strerror(errno));
  MdCtx ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
    return std::unexpected(std::string("cannot start SHA-256"));
  }
  std::array<char, 64 * 1024> buffer;
  while (in) {
    in.read(buffer.data(), buffer.size());
    // The last, short read sets the stream's fail and end flags but still delivers bytes, so
    // gcount() decides, not the stream state.
    if (in.gcount() > 0) EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<std::size_t>(in.gcount()));
  }
  if (in.bad()) return std::unexpected("cannot read " + path.string() + ": " + std::strerror(errno));
  Bytes out(EVP_MAX_MD_SIZE);
  unsigned int size = 0;
  EVP_DigestFinal_ex(ctx.get(), out.data(), &size);
  out.resize(size);
  return out;
}

std::string to_hex(const Bytes& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0f];
  }
  return out;
}

std::string base64_encode(std::string_view data) { return encode(data, kStd, true); }
std::string base64url_encode(std::string_view data) { return encode(data, kUrl, false); }

std::expected<std::string, std::string> base64_decode(std::string_view text) {
  std::size_t end = text.size();
  std::size_t padding = 0;
  // At most two "=" are stripped; a third stays in the text and is refused below as an invalid
  // character.
  while (end > 0 && text[end - 1] == '=' && padding < 2) {
    --end;
    ++padding;
  }
  // With padding the text must come in whole groups of four; without it, a lone trailing sextet is never
  // valid because it cannot carry a full byte.
  if (padding > 0 && text.size() % 4 != 0) return std::unexpected(std::string("invalid base64 padding"));
  if (end % 4 == 1) return std::unexpected(std::string("invalid base64 length"));
  std::string out;
  out.reserve(end / 4 * 3 + 2);
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < end; ++i) {
    int v = decode_char(text[i]);
    if (v < 0) return std::unexpected("invalid base64 character at " + std::to_string(i));
    // Old bits shifted out of the top were already written, so the unsigned wrap-around loses
    // nothing.
    acc = acc << 6 | static_cast<std::uint32_t>(v);
    bits += 6;
    // Writes a byte once eight bits are waiting. "TQ==" gives 19 and 16, so acc is 1232 with 12
    // bits; 1232 >> 4 is 77, "M", and the 4 filler bits are dropped.
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>(acc >> bits & 0xff);
    }
  }
  return out;
}

}  // namespace core::hashing
