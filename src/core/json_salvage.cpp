#include "core/json_salvage.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/json_reader.h"

namespace core::json_salvage {
namespace {

// Objects nested deeper than this outside a list are read as one value: the reading of the chain recurses.
constexpr std::size_t kMaxChainDepth = 64;

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

class Salvager {
 public:
  explicit Salvager(std::string_view text) : text_(text), n_(text.size()), budget_(16 * text.size() + 64 * 1024) {}

  Salvaged run() {
    Salvaged out;
    pos_ = skip_blanks(0);
    if (pos_ < n_ && text_[pos_] != '{') {
      damage(pos_);
      // A damaged opening bracket: the object starts where its first member or its bracket does.
      const std::size_t bracket = std::min(text_.find('{', pos_), n_);
      std::size_t member = pos_;
      while (member < bracket && !(text_[member] == '"' && key_at(member))) ++member;
      if (member < bracket) {
        pos_ = member;
        out.value = read_members(0);
      } else {
        pos_ = bracket;
      }
    }
    if (pos_ < n_ && text_[pos_] == '{') out.value = object(0);
    if (skip_blanks(pos_) < n_) damage(skip_blanks(pos_));
    out.whole = !damage_at_;
    out.damage_at = damage_at_.value_or(0);
    out.dropped = dropped_;
    return out;
  }

 private:
  // --- scanning ---

  std::size_t skip_blanks(std::size_t at) const {
    while (at < n_ && blank(text_[at])) ++at;
    return at;
  }

  bool spend(std::size_t bytes) {
    if (bytes > budget_) {
      budget_ = 0;
      return false;
    }
    budget_ -= bytes;
    return true;
  }
  bool spent() const { return budget_ == 0; }

  // Where the value that starts at `at` ends, by its brackets and quotes alone; none when the text ends
  // first. Brackets of either kind count alike: the parser tells a mismatch.
  std::optional<std::size_t> extent(std::size_t at) {
    std::size_t i = at;
    const char first = text_[i];
    std::size_t depth = 0;
    bool in_string = false;
    if (first != '"' && first != '{' && first != '[') {
      while (i < n_ && !blank(text_[i]) && text_[i] != ',' && text_[i] != '}' && text_[i] != ']' && text_[i] != '"' &&
             text_[i] != '{' && text_[i] != '[')
        ++i;
      // A number or word the text ends in may have been cut short.
      if (!spend(i - at + 1) || i >= n_) return std::nullopt;
      return i;
    }
    for (; i < n_; ++i) {
      const char c = text_[i];
      if (in_string) {
        if (c == '\\') {
          ++i;
        } else if (c == '"') {
          in_string = false;
          if (depth == 0) break;
        }
        continue;
      }
      if (c == '"') {
        in_string = true;
      } else if (c == '{' || c == '[') {
        ++depth;
      } else if ((c == '}' || c == ']') && --depth == 0) {
        break;
      }
    }
    if (!spend(i - at + 1) || i >= n_) return std::nullopt;
    return i + 1;
  }

  // The value of text_[at, end) as the whole-file parser reads it.
  std::optional<Json> parse(std::size_t at, std::size_t end) {
    if (end <= at || !spend(end - at)) return std::nullopt;
    auto value = json_reader::parse_lenient(text_.substr(at, end - at));
    if (!value) return std::nullopt;
    return std::move(*value);
  }

  // A value that starts at `at` and reads whole, followed by what may follow an element: a comma, the end of
  // its list or the end of the text.
  std::optional<std::pair<Json, std::size_t>> element_at(std::size_t at) {
    auto end = extent(at);
    if (!end) return std::nullopt;
    auto value = parse(at, *end);
    if (!value || !ends_element(*end)) return std::nullopt;
    return std::pair{std::move(*value), *end};
  }

  // Whether what follows `end` may follow an element: a comma, the end of its list or of the text.
  bool ends_element(std::size_t end) const {
    const std::size_t next = skip_blanks(end);
    return next >= n_ || text_[next] == ',' || text_[next] == ']';
  }

  // The key text_[at, end) followed by its colon: the key and where its value starts.
  std::optional<std::pair<std::string, std::size_t>> key_at(std::size_t at, std::size_t end) {
    auto key = parse(at, end);
    if (!key || !key->is_string()) return std::nullopt;
    const std::size_t colon = skip_blanks(end);
    if (colon >= n_ || text_[colon] != ':') return std::nullopt;
    return std::pair{key->get<std::string>(), colon + 1};
  }
  std::optional<std::pair<std::string, std::size_t>> key_at(std::size_t at) {
    auto end = extent(at);
    if (!end) return std::nullopt;
    return key_at(at, *end);
  }

  // A key whose colon a damaged byte replaced, before an object or a list: the key and where the value starts.
  std::optional<std::pair<std::string, std::size_t>> damaged_colon(std::size_t at, std::size_t end) {
    const std::size_t stray = skip_blanks(end);
    if (stray >= n_ || text_[stray] == ':') return std::nullopt;
    const std::size_t value = skip_blanks(stray + 1);
    if (value >= n_ || (text_[value] != '{' && text_[value] != '[')) return std::nullopt;
    auto key = parse(at, end);
    if (!key || !key->is_string()) return std::nullopt;
    damage(stray);
    return std::pair{key->get<std::string>(), value};
  }

  void damage(std::size_t at) {
    if (!damage_at_) damage_at_ = at;
    ++damages_;
  }

  // --- objects outside lists ---

  // Members keep the whole-file parser's rule for a repeated key: the first place, the last value.
  struct Members {
    Json object = Json::object();
    std::unordered_map<std::string, std::size_t> index;
    void put(std::string key, Json value) {
      auto& list = static_cast<Json::object_t::Container&>(object.get_ref<Json::object_t&>());
      auto [known, added] = index.try_emplace(key, list.size());
      if (!added) {
        list[known->second].second = std::move(value);
        return;
      }
      append_member(object, std::move(key), std::move(value));
    }
  };

  // The object at pos_ ('{'); pos_ ends after it, or at the end of the text.
  Json object(std::size_t depth) {
    ++pos_;
    return read_members(depth);
  }

  // The members of an object from pos_, past its opening bracket.
  Json read_members(std::size_t depth) {
    Members members;
    bool expect_member = true;
    while (!spent()) {
      pos_ = skip_blanks(pos_);
      if (pos_ >= n_) break;
      const char c = text_[pos_];
      // A closing bracket where nothing may follow it is a damaged byte, not the end.
      if (c == '}' && (depth == 0 || closes_here(pos_ + 1, false))) {
        if (expect_member && !members.object.empty()) damage(pos_);  // a comma before the end
        ++pos_;
        return std::move(members.object);
      }
      if (!expect_member && c == ',') {
        ++pos_;
        expect_member = true;
        continue;
      }
      if (!expect_member || c != '"') {
        damage(pos_);
        if (!resume_object(pos_, depth)) break;
        expect_member = true;
        continue;
      }
      const auto key_end = extent(pos_);
      auto key = key_end ? key_at(pos_, *key_end) : std::nullopt;
      if (!key && key_end) key = damaged_colon(pos_, *key_end);
      if (!key) {
        damage(pos_);
        // A stray quote before a key: the key follows it. Else the search starts past what does not read.
        const std::size_t next = skip_blanks(pos_ + 1);
        const bool stray_quote = next < n_ && text_[next] == '"' && key_at(next);
        if (!resume_object(stray_quote || !key_end ? pos_ + 1 : *key_end, depth)) break;
        expect_member = true;
        continue;
      }
      pos_ = skip_blanks(key->second);
      if (pos_ >= n_) break;
      expect_member = false;
      // A stray byte before an object or list is passed over: the value is what follows it.
      if (text_[pos_] != '{' && text_[pos_] != '[') {
        const std::size_t after = skip_blanks(pos_ + 1);
        if (after < n_ && (text_[after] == '{' || text_[after] == '[') && !parse(pos_, pos_ + 1)) {
          damage(pos_);
          pos_ = after;
        }
      }
      if (text_[pos_] == '{' && depth + 1 < kMaxChainDepth) {
        members.put(std::move(key->first), object(depth + 1));
        continue;
      }
      if (text_[pos_] == '[') {
        members.put(std::move(key->first), list());
        continue;
      }
      const auto end = extent(pos_);
      if (auto value = end ? parse(pos_, *end) : std::nullopt) {
        members.put(std::move(key->first), std::move(*value));
        pos_ = *end;
        continue;
      }
      damage(pos_);
      ++dropped_;
      if (end) {
        pos_ = *end;
      } else if (!resume_object(pos_ + 1, depth)) {
        break;
      } else {
        expect_member = true;
      }
    }
    damage(pos_);
    pos_ = n_;
    return std::move(members.object);
  }

  // Finds, from `from`, the next member of the object being read or its end; false when there is neither.
  // The scan follows brackets and quotes from `from`, so the remains of a damaged value are passed over.
  bool resume_object(std::size_t from, std::size_t depth) {
    std::size_t level = 0;
    for (std::size_t i = from; i < n_ && !spent(); ++i) {
      const char c = text_[i];
      if (c == '"') {
        const auto end = extent(i);
        if (!end) continue;
        if (level == 0 && key_at(i, *end)) {
          pos_ = i;
          return true;
        }
        i = *end - 1;
      } else if (c == '{' || c == '[') {
        ++level;
      } else if (c == '}' || c == ']') {
        if (level > 0) {
          --level;
        } else if (c == '}' && closes_here(i + 1, depth == 0)) {
          pos_ = i;
          return true;
        }
      }
    }
    pos_ = n_;
    return false;
  }

  // Whether what follows a closing bracket at `after` is what may follow one: for the outermost object only
  // the end of the text; else, as the lists and objects read here are members of an object, the end of the
  // text, the end of that object or a comma and the next member's key.
  bool closes_here(std::size_t after, bool outermost) {
    const std::size_t next = skip_blanks(after);
    if (next >= n_) return true;
    if (outermost) return false;
    if (text_[next] == '}') return true;
    if (text_[next] != ',') return false;
    const std::size_t key = skip_blanks(next + 1);
    return key < n_ && text_[key] == '"' && key_at(key).has_value();
  }

  // --- the outermost lists ---

  // The elements of a store's list are of one kind: an element of another kind is what a damage made of the
  // bytes around it (a stray bracket that swallowed the rest of the list, a digit before an object).
  struct Shape {
    std::optional<Json::value_t> type;
    bool fits(const Json& value) const { return !type || value.type() == *type; }
    void add(const Json& value) { type = value.type(); }
  };

  // In a list that was damaged, an object without a member that most of the others have is one that a
  // damaged byte cut short or renamed a member of: it is left out too.
  void drop_unlike(Json& items) {
    std::map<std::string, std::size_t> counts;
    std::size_t objects = 0;
    for (const Json& item : items) {
      if (!item.is_object()) continue;
      ++objects;
      for (const auto& [key, _] : item.items()) ++counts[key];
    }
    std::vector<std::string> usual;
    for (const auto& [key, count] : counts)
      if (2 * count > objects) usual.push_back(key);
    Json kept = Json::array();
    for (Json& item : items) {
      if (item.is_object() && !std::ranges::all_of(usual, [&](const std::string& key) { return item.contains(key); })) {
        ++dropped_;
        continue;
      }
      kept.push_back(std::move(item));
    }
    items = std::move(kept);
  }

  // What the elements of a list look like, to find the next one past a damage: the kind of the last element
  // read and, for an object, its first key (store files write the members of every element in one order).
  struct Likeness {
    std::optional<Json::value_t> type;
    std::optional<std::string> first_key;
  };

  Likeness likeness(const Json& items, std::size_t damaged_start) {
    if (!items.empty()) {
      const Json& last = items.back();
      if (last.is_object() && !last.empty()) return {last.type(), last.begin().key()};
      return {last.type(), std::nullopt};
    }
    // No element read yet: the damaged one may still begin as it was written.
    if (text_[damaged_start] == '{') {
      const std::size_t quote = skip_blanks(damaged_start + 1);
      if (quote < n_ && text_[quote] == '"')
        if (auto key = key_at(quote)) return {Json::value_t::object, std::move(key->first)};
    }
    return {};
  }

  // The list at pos_ ('['); pos_ ends after it, or at the end of the text.
  Json list() {
    Json items = Json::array();
    Shape shape;
    const std::size_t damages_before = damages_;
    auto done = [&] {
      if (damages_ != damages_before) drop_unlike(items);
      return std::move(items);
    };
    ++pos_;
    bool expect_element = true;
    while (!spent()) {
      pos_ = skip_blanks(pos_);
      if (pos_ >= n_) break;
      const char c = text_[pos_];
      if (c == ']') {
        if (closes_here(pos_ + 1, false)) {
          if (expect_element && !items.empty()) damage(pos_);  // a comma before the end
          ++pos_;
          return done();
        }
        // A closing bracket where nothing may follow it is a damaged byte, not the end.
        damage(pos_);
        expect_element = false;
        if (!resume_list(items, shape, pos_ + 1, likeness(items, pos_))) break;
        continue;
      }
      if (!expect_element) {
        if (c == ',') {
          ++pos_;
          expect_element = true;
          continue;
        }
        damage(pos_);
        if (!resume_list(items, shape, pos_, likeness(items, pos_))) break;
        continue;
      }
      const std::size_t start = pos_;
      const auto end = extent(start);
      expect_element = false;
      auto value = end ? parse(start, *end) : std::nullopt;
      if (value && shape.fits(*value) && ends_element(*end)) {
        shape.add(*value);
        items.push_back(std::move(*value));
        pos_ = *end;
        continue;
      }
      damage(start);
      ++dropped_;
      const Likeness like = likeness(items, start);
      if (!value && end && trusted_end(start, *end, like)) {
        pos_ = *end;
        continue;
      }
      if (!resume_list(items, shape, start + 1, like)) break;
    }
    damage(pos_);
    pos_ = n_;
    return done();
  }

  // Whether a damaged element ends where its brackets close: they close in the kind they opened with, what
  // follows is the list's end or a comma and an element like the others, and no element like them starts
  // within. An object or list that cannot be compared with the others is never taken at its brackets' word.
  bool trusted_end(std::size_t start, std::size_t end, const Likeness& like) {
    const char open = text_[start];
    const char close = text_[end - 1];
    if ((open == '{' || open == '[') && !like.first_key && like.type != Json::value_t::array) return false;
    if ((open == '{' && close != '}') || (open == '[' && close != ']')) return false;
    const std::size_t next = skip_blanks(end);
    if (next < n_ && text_[next] == ',') {
      const std::size_t following = skip_blanks(next + 1);
      if (following < n_ && !starts_like(following, like)) return false;
    } else if (next < n_ && text_[next] != ']') {
      return false;
    }
    if (like.first_key)
      for (std::size_t i = start + 1; i < end && !spent(); ++i)
        if (text_[i] == '{' && starts_like(i, like)) return false;
    return !spent();
  }

  // Finds, from `from`, the next element of the list that reads whole (it is added and pos_ left after it)
  // or the list's end (pos_ at it). The brackets past a damage cannot be trusted, so the search looks first
  // for an element like the others, then for the list's end, then for any object or list; with nothing to
  // compare, an object or list comes before the end.
  bool resume_list(Json& items, Shape& shape, std::size_t from, const Likeness& like) {
    auto adopt = [&](std::size_t at) {
      auto element = element_at(at);
      if (!element || !shape.fits(element->first)) return false;
      shape.add(element->first);
      items.push_back(std::move(element->first));
      pos_ = element->second;
      return true;
    };
    auto like_others = [&] {
      for (std::size_t i = from; i < n_ && !spent(); ++i)
        if (starts_like(i, like) && adopt(i)) return true;
      return false;
    };
    auto end_of_list = [&] {
      for (std::size_t i = from; i < n_ && !spent(); ++i) {
        if (text_[i] == ']' && closes_here(i + 1, false)) {
          pos_ = i;
          return true;
        }
      }
      return false;
    };
    // With nothing to compare, a candidate counts only when the list goes on with one of its kind or ends.
    auto followed_alike = [&](std::size_t at) {
      auto end = extent(at);
      if (!end) return false;
      const std::size_t next = skip_blanks(*end);
      if (next >= n_ || text_[next] == ']') return true;
      const std::size_t following = skip_blanks(next + 1);
      return text_[next] == ',' && following < n_ && text_[following] == text_[at];
    };
    auto any_container = [&] {
      for (std::size_t i = from; i < n_ && !spent(); ++i) {
        if (text_[i] != '{' && text_[i] != '[') continue;
        if (like.type ? !starts_like(i, Likeness{like.type, {}}) : !followed_alike(i)) continue;
        if (adopt(i)) return true;
      }
      return false;
    };
    // Elements that begin with a key are only ever taken for one that begins with the same key: past the end
    // of a damaged one, the objects nested in it must not be taken for elements.
    const bool found = like.first_key ? like_others() || end_of_list()
                       : like.type    ? like_others() || end_of_list() || any_container()
                                      : any_container() || end_of_list();
    if (!found) pos_ = n_;
    return found;
  }

  // Whether an element like the others may start at `at`.
  bool starts_like(std::size_t at, const Likeness& like) {
    if (!like.type) return false;
    const char c = text_[at];
    // A scalar starts after a blank, a comma or the list's bracket, not within another token.
    const bool apart = at == 0 || blank(text_[at - 1]) || text_[at - 1] == ',' || text_[at - 1] == '[';
    switch (*like.type) {
      case Json::value_t::object: {
        if (c != '{') return false;
        if (!like.first_key) return true;
        const std::size_t quote = skip_blanks(at + 1);
        if (quote >= n_ || text_[quote] != '"') return false;
        auto key = key_at(quote);
        return key && key->first == *like.first_key;
      }
      case Json::value_t::array:
        return c == '[';
      case Json::value_t::string:
        return apart && c == '"';
      case Json::value_t::boolean:
        return apart && (c == 't' || c == 'f');
      case Json::value_t::null:
        return apart && c == 'n';
      default:
        return apart && (c == '-' || (c >= '0' && c <= '9'));
    }
  }

  std::string_view text_;
  std::size_t n_;
  std::size_t pos_ = 0;
  std::size_t budget_;
  std::optional<std::size_t> damage_at_;
  std::size_t dropped_ = 0;
  std::size_t damages_ = 0;
};

}  // namespace

Salvaged salvage_object(std::string_view text) {
  if (auto parsed = json_reader::parse_lenient(text); parsed && parsed->is_object()) return {std::move(*parsed)};
  Salvaged salvaged = Salvager(text).run();
  // Blanks alone hold nothing; anything else the parser refused is damaged somewhere.
  if (salvaged.whole && text.find_first_not_of(" \t\r\n") != std::string_view::npos) salvaged.whole = false;
  return salvaged;
}

}  // namespace core::json_salvage
