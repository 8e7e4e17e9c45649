// Feeds arbitrary request bodies through the strict parser and the argument conversions of the dispatcher.
// Besides crashes and sanitizer reports it checks two invariants: a parsed body is always writable, and a
// float's text reads back as the same float.
#include "app/command_table.h"
#include "app/dispatcher.h"
#include "core/json_reader.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

namespace reader = core::json_reader;
using core::Json;

void check_float_text(double value) {
  if (!std::isfinite(value)) return;
  std::string text = reader::format_float(value);
  if (std::strtod(text.c_str(), nullptr) != value) std::abort();
}

// Every conversion on one value; the results only matter for not crashing.
void convert_all(const Json& value) {
  (void)reader::read_text(value);
  (void)reader::read_boolean(value);
  (void)reader::read_i32(value);
  (void)reader::read_i64(value);
  (void)reader::read_u8(value);
  (void)reader::read_u32(value);
  (void)reader::read_u64(value);
  (void)reader::read_f32(value);
  (void)reader::read_f64(value);
  (void)reader::read_strings(value);
  (void)reader::read_numbers_f32(value);
  (void)reader::read_numbers_f64(value);
  (void)reader::read_bytes(value);
  (void)reader::read_string_pairs(value);
  (void)reader::read_object(value, "Record");
  (void)reader::unexpected(value);
  if (value.is_number_float()) check_float_text(value.get<double>());
}

// Depth is bounded by the parser, so recursion is safe here.
void walk(const Json& value) {
  convert_all(value);
  if (value.is_structured())
    for (const Json& child : value) walk(child);
}

const app::RecordReaders& readers() {
  static const app::RecordReaders instance = {
      {"RecordingArgs", [](const Json& value) -> std::expected<void, std::string> {
         if (auto object = reader::read_object(value, "RecordingArgs"); !object) return object;
         auto path = reader::field(value, "save_path");
         if (!path) return std::unexpected(path.error());
         if (auto text = reader::read_text(**path); !text) return std::unexpected(text.error());
         return {};
       }}};
  return instance;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size >= sizeof(double)) {
    double raw;
    std::memcpy(&raw, data, sizeof raw);
    check_float_text(raw);
  }

  auto parsed = reader::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!parsed) return 0;
  if (!reader::check_writable(*parsed)) std::abort();
  (void)core::to_compact(*parsed);
  walk(*parsed);

  // A body shaped like a call picks its command; anything else is tried on a command chosen by size.
  const auto table = app::command_table();
  const app::CommandSpec* command = &table[size % table.size()];
  Json args = *parsed;
  if (parsed->is_object() && parsed->contains("cmd") && (*parsed)["cmd"].is_string()) {
    if (const auto* named = app::find_command((*parsed)["cmd"].get_ref<const std::string&>())) command = named;
    args = parsed->value("args", Json::object());
  }
  auto taken = app::take_args(*command, args, readers());
  if (taken && !reader::check_writable(taken->all())) std::abort();
  return 0;
}
