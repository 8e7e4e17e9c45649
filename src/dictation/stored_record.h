#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "core/json.h"

// What the dictation history and settings stores share when they read a stored record back: the kind names and
// the complaint texts a reader of their JSON gives, so the two files never word a bad field differently.
namespace dictation::stored_record {

// The kind of a JSON value as the complaints name it: null, boolean, number, string, array, object.
std::string json_type(const core::Json& value);

enum class Need { optional, required };

// Reads members of one object in place; after the first complaint every later read is skipped, so the first
// one stays. A missing optional member leaves its target as it was.
class Reader {
 public:
  explicit Reader(const core::Json& record) : record_(record) {}
  explicit Reader(core::Json&&) = delete;  // it keeps a reference: the record must outlive it

  const core::Json* member(const char* key, Need need);
  void flag(const char* key, bool& out, Need need = Need::optional);
  void text(const char* key, std::string& out, Need need = Need::optional);
  void unsigned_number(const char* key, std::uint64_t& out, Need need = Need::optional);
  // A finite number that fits a float.
  void real(const char* key, float& out, Need need = Need::optional);
  // One of `names`, stored as its text; the enum value is its index.
  template <class E, std::size_t N>
  std::optional<E> choice(const char* key, const core::Json& value, const std::array<const char*, N>& names) {
    if (!value.is_string()) {
      wrong(key, value, "a string");
      return std::nullopt;
    }
    const std::string text = value.get<std::string>();
    for (std::size_t i = 0; i < N; ++i)
      if (text == names[i]) return static_cast<E>(i);
    unknown_variant(key, text, names.data(), N);
    return std::nullopt;
  }
  template <class E, std::size_t N>
  void choice(const char* key, E& out, const std::array<const char*, N>& names) {
    if (const core::Json* value = member(key, Need::optional)) {
      if (auto read = choice<E>(key, *value, names)) out = *read;
    }
  }
  // "key: invalid type: KIND, expected WHAT".
  void wrong(const char* key, const core::Json& value, const char* expected);

  bool failed() const { return !complaint_.empty(); }
  const std::string& complaint() const { return complaint_; }
  std::expected<void, std::string> result() const;

 private:
  void unknown_variant(const char* key, const std::string& text, const char* const* names, std::size_t count);

  const core::Json& record_;
  std::string complaint_;
};

}  // namespace dictation::stored_record
