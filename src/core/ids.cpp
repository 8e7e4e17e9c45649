#include "core/ids.h"

#include <openssl/rand.h>
#include <uuid/uuid.h>

#include <stdexcept>
#include <vector>

namespace core::ids {

std::string uuid_v4() {
  uuid_t raw;
  uuid_generate_random(raw);
  char text[37];
  uuid_unparse_lower(raw, text);
  return text;
}

std::string prefixed(std::string_view prefix) {
  std::string out(prefix);
  out += uuid_v4();
  return out;
}

std::string random_hex(std::size_t bytes) {
  std::vector<unsigned char> raw(bytes);
  // A predictable fallback would be worse than failing: these values serve as tokens and secrets.
  if (bytes > 0 && RAND_bytes(raw.data(), static_cast<int>(bytes)) != 1) {
    throw std::runtime_error("the system's random source failed");
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes * 2);
  for (unsigned char b : raw) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0f];
  }
  return out;
}

}  // namespace core::ids
