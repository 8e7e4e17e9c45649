// Feeds arbitrary store files through the reading the key-value store and the notification settings share.
// Besides crashes and sanitizer reports it checks what the reading promises: the result is always an object;
// a text the parser reads as an object is read exactly so and called whole, anything else is not; and what was
// kept, written out and read again, is read whole and unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/json_reader.h"
#include "core/json_salvage.h"

namespace {

using core::Json;

bool blank(std::string_view text) { return text.find_first_not_of(" \t\r\n") == std::string_view::npos; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto salvaged = core::json_salvage::salvage_object(text);
  if (!salvaged.value.is_object()) std::abort();

  auto parsed = core::json_reader::parse_lenient(text);
  const bool readable = parsed && parsed->is_object();
  if (readable && (!salvaged.whole || salvaged.value != *parsed)) std::abort();
  if (!readable && salvaged.whole && !blank(text)) std::abort();
  if (!salvaged.whole && salvaged.damage_at > size) std::abort();

  const auto again = core::json_salvage::salvage_object(salvaged.value.dump());
  if (!again.whole || again.value != salvaged.value) std::abort();
  return 0;
}
