/*
 * Turns the raw text of a request into checked values: JSON bodies into invoke, emit and script
 * requests, a query into an upload request, and a request head or its extracted headers into an
 * access answer. The JSON parsers start from parse_object, read one field after another and return
 * the first error as text, so a caller gets a complete value or a message. On the access side,
 * head_carries_token scans a head that is still plain text while check_access judges headers
 * already picked out, and both rely on cookie_value and same_secret. No state is kept between
 * calls.
 */
#include "platform/shell/headless/requests.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <limits>
#include <tuple>

#include "core/json_reader.h"
#include "core/url.h"

namespace platform::shell::headless {
namespace {

using core::json_reader::Read;

// Insists on an object at the top level, so the parsers can look up keys in the result at once.
// Bodies such as null, [] or 3 are well-formed JSON and still end here with an error.
Read<Json> parse_object(std::string_view body) {
  auto value = core::json_reader::parse(body);
  if (!value) return std::unexpected("malformed JSON: " + value.error());
  if (!value->is_object()) return std::unexpected(std::string("the body must be a JSON object"));
  return value;
}

// The fallback decides whether the key is optional. With one, an absent key and a null both yield
// it; without one, an absent key is "missing" and a null fails the string check. So {"window":
// null} reads as "main" in parse_invoke, while {"cmd": null} is an error.
Read<std::string> text_field(const Json& object, const char* key, std::optional<std::string> fallback) {
  auto it = object.find(key);
  if (it == object.end() || (it->is_null() && fallback)) {
    if (fallback) return *fallback;
    return std::unexpected(fmt::format("missing \"{}\"", key));
  }
  if (!it->is_string()) return std::unexpected(fmt::format("\"{}\" must be a string", key));
  return it->get<std::string>();
}

// A null gives a default-constructed result, while [] gives one built from an empty list of paths.
// One element that is not a string rejects the whole answer.
Read<FileDialogResult> file_answer(const Json& value) {
  if (value.is_null()) return FileDialogResult{};
  if (!value.is_array()) return std::unexpected(std::string("a file dialog answer is an array of paths or null"));
  std::vector<std::string> paths;
  for (const auto& path : value) {
    if (!path.is_string()) return std::unexpected(std::string("a file dialog answer is an array of paths or null"));
    paths.push_back(path.get<std::string>());
  }
  return FileDialogResult{std::move(paths)};
}

// Appends to the script while it reads, so an error can leave earlier answers in it. parse_script
// returns the error and drops its script in that case.
Read<void> read_dialogs(const Json& object, Script& script) {
  if (auto it = object.find("file_dialog"); it != object.end()) {
    if (!it->is_array()) return std::unexpected(std::string("\"file_dialog\" must be an array of answers"));
    for (const auto& answer : *it) {
      auto read = file_answer(answer);
      if (!read) return std::unexpected(read.error());
      script.file_dialogs.push_back(std::move(*read));
    }
  }
  if (auto it = object.find("message_dialog"); it != object.end()) {
    if (!it->is_array()) return std::unexpected(std::string("\"message_dialog\" must be an array of button indexes"));
    for (const auto& answer : *it) {
      // The range is tested at 64 bits before the value is narrowed to int: 4294967296 is refused
      // here instead of turning into button 0.
      if (!answer.is_number_integer() || answer.get<std::int64_t>() < -1 ||
          answer.get<std::int64_t>() > std::numeric_limits<int>::max()) {
        return std::unexpected(std::string("a message dialog answer is a button index or -1"));
      }
      script.message_dialogs.push_back(answer.get<int>());
    }
  }
  return {};
}

// One name or value of a query, '+' read as a blank and %XX decoded.
std::string query_decoded(std::string_view part) {
  // Blanks have to be put in before the percent decoding. "a%2Bb+c" becomes "a%2Bb c" and then
  // "a+b c"; in the other order the decoded plus would turn into a blank as well.
  std::string plus(part);
  std::ranges::replace(plus, '+', ' ');
  return core::url::percent_decode(plus);
}

// The first value of `key` in the query.
std::optional<std::string> query_value(std::string_view query, std::string_view key) {
  // Each round cuts one pair off the front of the query, so the loop ends once the rest is empty.
  // An empty pair, as in "a=1&&id=7", has an empty name and is passed over in a search for "id".
  while (!query.empty()) {
    const std::size_t end = query.find('&');
    const std::string_view pair = query.substr(0, end);
    query = end == std::string_view::npos ? std::string_view() : query.substr(end + 1);
    const std::size_t equals = pair.find('=');
    // The pair is split at its first literal '=' before decoding, so an encoded one stays in the
    // text: "name=a%3Db" gives "a=b" for "name".
    if (query_decoded(pair.substr(0, equals)) != key) continue;
    // A key without '=' counts as present with an empty value. A bare "id" therefore still takes
    // the id branch of parse_upload.
    return equals == std::string_view::npos ? std::string() : query_decoded(pair.substr(equals + 1));
  }
  return std::nullopt;
}

// Absent, empty and malformed text all come back as nullopt, so a caller has one case to report.
// For an unsigned value from_chars takes no sign or leading blank and reports overflow as an
// error; comparing `end` with the end of the text refuses leftovers as in "12x".
std::optional<std::uint64_t> whole_number(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
  if (error != std::errc() || end != text->data() + text->size()) return std::nullopt;
  return value;
}

}  // namespace

std::expected<UploadRequest, std::string> parse_upload(std::string_view query) {
  // The presence of "id" alone picks the kind of request. A query with an id, a name and a size
  // but no offset is an error, not the start of a new upload.
  if (auto id = query_value(query, "id")) {
    const auto offset = whole_number(query_value(query, "offset"));
    if (!offset) return std::unexpected(std::string("an upload piece needs its offset"));
    return UploadNext{std::move(*id), *offset};
  }
  auto name = query_value(query, "name");
  const auto size = whole_number(query_value(query, "size"));
  if (!name || !size) return std::unexpected(std::string("an upload needs its name and size"));
  // An empty name and a size of 0 both pass here. Uploads::begin refuses the zero size and stores
  // a nameless file as "upload".
  return UploadStart{std::move(*name), *size};
}

std::expected<InvokeRequest, std::string> parse_invoke(std::string_view body) {
  auto object = parse_object(body);
  if (!object) return std::unexpected(object.error());
  InvokeRequest request;
  auto command = text_field(*object, "cmd", std::nullopt);
  if (!command) return std::unexpected(command.error());
  request.command = std::move(*command);
  // An absent or null "args" leaves the empty object that InvokeRequest starts with. Moving the
  // value out is possible because the parsed object belongs to this function and "args" is not
  // read again.
  if (auto it = object->find("args"); it != object->end() && !it->is_null()) {
    if (!it->is_object()) return std::unexpected(std::string("\"args\" must be a JSON object"));
    request.args = std::move(*it);
  }
  auto window = text_field(*object, "window", "main");
  if (!window) return std::unexpected(window.error());
  request.window = std::move(*window);
  return request;
}

std::expected<EmitRequest, std::string> parse_emit(std::string_view body) {
  auto object = parse_object(body);
  if (!object) return std::unexpected(object.error());
  EmitRequest request;
  auto event = text_field(*object, "event", std::nullopt);
  if (!event) return std::unexpected(event.error());
  // text_field accepts "" as a string, so emptiness needs its own test. parse_invoke has no such
  // test for "cmd".
  if (event->empty()) return std::unexpected(std::string("\"event\" must not be empty"));
  request.event = std::move(*event);
  // A payload may be any JSON value, so unlike "args" it has no shape to check.
  if (auto it = object->find("payload"); it != object->end()) request.payload = std::move(*it);
  auto window = text_field(*object, "window", "main");
  if (!window) return std::unexpected(window.error());
  request.window = std::move(*window);
  return request;
}

// Keys that are not looked up here are ignored, and {} gives a script that asks for nothing. An
// absent key leaves its optional member empty, which keeps it apart from a given but empty value:
// "clipboard": "" is set, while "clipboard": null is an error.
std::expected<Script, std::string> parse_script(std::string_view body) {
  auto object = parse_object(body);
  if (!object) return std::unexpected(object.error());
  Script script;
  if (auto dialogs = read_dialogs(*object, script); !dialogs) return std::unexpected(dialogs.error());
  if (auto it = object->find("clipboard"); it != object->end()) {
    if (!it->is_string()) return std::unexpected(std::string("\"clipboard\" must be a string"));
    script.clipboard = it->get<std::string>();
  }
  if (auto it = object->find("tray_click"); it != object->end()) {
    if (!it->is_object()) return std::unexpected(std::string("\"tray_click\" must be {\"tray\", \"item\"}"));
    auto tray = text_field(*it, "tray", std::nullopt);
    auto item = text_field(*it, "item", std::nullopt);
    // Either field's own message is replaced by the expected shape, so a missing "item" and a
    // numeric "tray" read the same to the caller.
    if (!tray || !item) return std::unexpected(std::string("\"tray_click\" must be {\"tray\", \"item\"}"));
    script.tray_click = TrayClick{*tray, *item};
  }
  // Both keys take plain text and differ in the member they fill. The choice below is two-way and
  // sends everything but "menu_click" to close_window, so a further key in this list needs its own
  // case there.
  for (const char* key : {"menu_click", "close_window"}) {
    auto it = object->find(key);
    if (it == object->end()) continue;
    if (!it->is_string()) return std::unexpected(fmt::format("\"{}\" must be a string", key));
    (std::string_view(key) == "menu_click" ? script.menu_click : script.close_window) = it->get<std::string>();
  }
  if (auto it = object->find("reopen"); it != object->end()) {
    if (!it->is_boolean()) return std::unexpected(std::string("\"reopen\" must be a boolean"));
    script.reopen = it->get<bool>();
  }
  if (auto it = object->find("monitor"); it != object->end()) {
    const char* shape = "\"monitor\" must be null or {\"x\", \"y\", \"width\", \"height\", \"scale\"}";
    if (it->is_null()) {
      // The outer optional says whether the key was given, the inner one whether a monitor is
      // known. Assigning std::nullopt instead would empty the outer one and read as if the key had
      // been absent.
      script.monitor = std::optional<Monitor>();
    } else {
      if (!it->is_object()) return std::unexpected(std::string(shape));
      Monitor monitor;
      // Pairs each key with the address of the field it fills, so the four share one check. They
      // must be JSON integers: 1920 passes, 1920.5 does not.
      for (auto [key, field] : {std::pair{"x", &monitor.x}, std::pair{"y", &monitor.y},
                                std::pair{"width", &monitor.width}, std::pair{"height", &monitor.height}}) {
        auto value = it->find(key);
        if (value == it->end() || !value->is_number_integer()) return std::unexpected(std::string(shape));
        *field = value->get<int>();
      }
      // The scale may be whole or fractional, such as 2 or 1.25, but has to be above zero.
      auto scale = it->find("scale");
      if (scale == it->end() || !scale->is_number() || scale->get<double>() <= 0)
        return std::unexpected(std::string(shape));
      monitor.scale = scale->get<double>();
      script.monitor = monitor;
    }
  }
  if (auto it = object->find("page"); it != object->end()) {
    if (!it->is_array()) return std::unexpected(std::string("\"page\" must be an array of page events"));
    for (const auto& entry : *it) {
      if (!entry.is_object()) return std::unexpected(std::string("a page event must be an object"));
      PageEvent event;
      // The third element tells whether the field may be left out. "label" and "event" are
      // required, while an absent or null "url" or "title" becomes empty text, whatever the kind
      // of event.
      for (auto [key, field, fallback] : {std::tuple{"label", &event.label, false},
                                          {"event", &event.event, false},
                                          {"url", &event.url, true},
                                          {"title", &event.title, true}}) {
        auto value = text_field(entry, key, fallback ? std::optional<std::string>("") : std::nullopt);
        if (!value) return std::unexpected(value.error());
        *field = std::move(*value);
      }
      static constexpr std::string_view kEvents[] = {"started",  "finished",   "title",
                                                     "navigate", "new_window", "eval_answer"};
      // The match is exact, so "Started" is refused. A new kind of event has to be added to the
      // list above before a script can use it.
      if (std::ranges::find(kEvents, event.event) == std::end(kEvents))
        return std::unexpected(fmt::format("unknown page event \"{}\"", event.event));
      // Kept as JSON text rather than as a decoded value: the string ok is stored with its quotes,
      // and a null is stored as the text null. An absent "value" leaves the text empty, which
      // differs from both.
      if (auto value = entry.find("value"); value != entry.end()) event.value = value->dump();
      script.page_events.push_back(std::move(event));
    }
  }
  return script;
}

// The result points into `header`, so it can be used only while that text lives. Names are
// compared with case, the first match wins and a part without '=' is skipped. The split is at the
// first '=', so "a=1; t=x=y" gives "x=y" for "t".
std::optional<std::string_view> cookie_value(std::string_view header, std::string_view name) {
  while (!header.empty()) {
    std::size_t end = header.find(';');
    std::string_view pair = header.substr(0, end);
    header = end == std::string_view::npos ? std::string_view() : header.substr(end + 1);
    while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
    while (!pair.empty() && pair.back() == ' ') pair.remove_suffix(1);
    std::size_t equals = pair.find('=');
    if (equals != std::string_view::npos && pair.substr(0, equals) == name) return pair.substr(equals + 1);
  }
  return std::nullopt;
}

bool head_carries_token(std::string_view head, std::string_view token) {
  // Cuts one line off the front of `head`, which is this function's own view. Without a CRLF the
  // rest counts as the last line. A used-up head gives an empty line, just like the blank line
  // that closes a head, so the header loop stops in both cases.
  auto next_line = [&head] {
    const std::size_t end = head.find("\r\n");
    const std::string_view line = head.substr(0, end);
    head.remove_prefix(end == std::string_view::npos ? head.size() : end + 2);
    return line;
  };
  auto matches = [token](std::string_view candidate) { return same_secret(candidate, token); };
  auto trimmed = [](std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
  };
  // Header names are compared without regard to case. The casts are needed because std::tolower is
  // undefined for negative char values other than EOF.
  auto named = [](std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
      return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
  };

  const std::string_view request_line = next_line();
  const std::size_t method_end = request_line.find(' ');
  // Without a blank there is no method and target, and the headers are not looked at.
  if (method_end == std::string_view::npos) return false;
  std::string_view target = request_line.substr(method_end + 1);
  target = target.substr(0, target.find(' '));
  // A token in the address counts for a GET outside /ipc/ and nowhere else; other requests need
  // the header or the cookie.
  if (request_line.substr(0, method_end) == "GET" && !target.starts_with("/ipc/")) {
    const std::size_t query = target.find('?');
    if (query != std::string_view::npos) {
      const std::string_view text = target.substr(query + 1);
      // A fragment is cut off before decoding. "GET /?token=abc#top HTTP/1.1" has the target
      // "/?token=abc#top", and "token=abc" is what gets decoded.
      for (const auto& [name, value] : core::url::form_decode(text.substr(0, text.find('#'))))
        if (name == "token") {
          // A mismatch ends the search of the query but not the function; the header or the cookie
          // can still match below.
          if (matches(value)) return true;
          break;  // the first one is the one the page request is checked by
        }
    }
  }
  // The first header of each kind is the one that counts. A right token in a second Cookie header
  // is ignored even when the first one held a wrong one.
  bool token_header_seen = false;
  bool cookie_seen = false;
  for (std::string_view line = next_line(); !line.empty(); line = next_line()) {
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    // The name is taken up to the colon without trimming, so "Cookie : a=b" is not read as a
    // Cookie header.
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = trimmed(line.substr(colon + 1));
    if (!token_header_seen && named(name, kTokenHeader)) {
      token_header_seen = true;
      if (matches(value)) return true;
    } else if (!cookie_seen && named(name, "Cookie")) {
      cookie_seen = true;
      if (auto cookie = cookie_value(value, kTokenCookie); cookie && matches(*cookie)) return true;
    }
  }
  return false;
}

bool same_secret(std::string_view a, std::string_view b) {
  // An empty secret matches nothing, not even an empty candidate. The test also keeps the modulo
  // below from dividing by zero.
  if (b.empty()) return false;
  // A difference in length is noted first and the loop then runs over all of `a`, without an early
  // exit. The index into `b` wraps to stay in range, so "abab" against "ab" finds every byte equal
  // and fails through this mark alone. Callers pass the candidate as `a` and the real token as
  // `b`.
  unsigned char difference = a.size() == b.size() ? 0 : 1;
  for (std::size_t i = 0; i < a.size(); ++i) difference |= static_cast<unsigned char>(a[i] ^ b[i % b.size()]);
  return difference == 0;
}

// The checks run in the order host, origin, token, and the first that fails names the answer, so a
// wrong host is bad_host even with the right token. The host must match exactly and include the
// port: for port 8080, "localhost:8080" passes, while "localhost" or another name that resolves to
// this machine does not.
Access check_access(const AccessFacts& facts, int port, std::string_view token) {
  const std::string loopback = fmt::format("127.0.0.1:{}", port);
  const std::string localhost = fmt::format("localhost:{}", port);
  if (facts.host != loopback && facts.host != localhost) return Access::bad_host;
  // A request without an Origin header goes on to the token check. One that is sent must be this
  // server's own http address, so "null" or an https origin is refused.
  if (facts.origin && *facts.origin != "http://" + loopback && *facts.origin != "http://" + localhost) {
    return Access::foreign_origin;
  }
  auto matches = [&](std::optional<std::string_view> candidate) { return candidate && same_secret(*candidate, token); };
  std::optional<std::string_view> cookie;
  if (facts.cookie_header) cookie = cookie_value(*facts.cookie_header, kTokenCookie);
  // One match is enough, so an outdated cookie does not spoil a right token header. An absent
  // candidate counts as no match.
  if (matches(facts.token_header) || matches(cookie) || matches(facts.token_query)) return Access::allowed;
  return Access::no_token;
}

}  // namespace platform::shell::headless
