#pragma once

#include <cstddef>
#include <string_view>

#include "core/json.h"

// Reads what can be read of a JSON object that does not parse whole: a file cut short, a byte that is not
// JSON, a run of bytes overwritten, something after the end.
//
// The units of loss are the elements of the outermost lists (the entries of a history, the endpoints of a
// list): an element damaged anywhere within is left out whole, never kept half-read, and the reading picks
// up at the next element that reads whole. A store's lists hold elements of one kind that share their
// required members, so in a damaged list an element of another kind, or an object without a member most of
// the others have, counts as damaged. Objects outside any list keep every member whose value reads whole. Every value
// that is kept reads exactly as the whole-file parser would read it.
namespace core::json_salvage {

struct Salvaged {
  Json value = Json::object();  // always an object
  bool whole = true;            // the text was one JSON object and nothing else (blanks aside)
  std::size_t damage_at = 0;    // byte offset of the first damage when not whole
  std::size_t dropped = 0;      // elements and members left out
};

// A text that parses as one object is read by the parser alone; blanks alone read as an empty object, whole.
Salvaged salvage_object(std::string_view text);

}  // namespace core::json_salvage
