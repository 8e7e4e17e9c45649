#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

// Addresses read and written after the WHATWG URL Standard, the rules browsers and the account service's
// pages follow: the scheme and a domain host come out lower-cased (international names IDNA-mapped), a
// scheme's default port is dropped, dot segments are resolved, an empty http(s) path becomes "/", and each
// part is percent-encoded with the standard's set for it. Failures carry the descriptions callers quote.
namespace core::url {

enum class ParseError {
  relative_url_without_base,                // no scheme and no base ("example.com/x")
  relative_url_with_cannot_be_a_base_base,  // relative to a base like "mailto:x"
  empty_host,                               // "https://", "http://user@/", "http://:80"
  invalid_port,                             // above 65535, or not digits
  invalid_ipv4_address,                     // "http://1.2.3.256", "http://0x1g.1"
  invalid_ipv6_address,                     // "http://[::1", "http://[1:::2]"
  invalid_domain_character,                 // a space, "%", "<" … in the host
  invalid_international_domain_name,        // refused by IDNA ("xn--a", a host mapped to nothing)
};

// "relative URL without a base", "empty host", "invalid port number", "invalid IPv4 address",
// "invalid IPv6 address", "invalid domain character", "invalid international domain name", and
// "relative URL with a cannot-be-a-base base".
std::string_view describe(ParseError error);

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

class Url {
 public:
  // Parses `input` (UTF-8; a byte that is not UTF-8 reads as U+FFFD), relative to `base` when given.
  // Leading and trailing controls and blanks are ignored, tabs and line breaks inside are dropped.
  static std::expected<Url, ParseError> parse(std::string_view input, const Url* base = nullptr);

  // The standard serialisation, e.g. "https://example.com/" for "HTTPS://Example.COM".
  std::string href() const;
  std::string_view scheme() const { return scheme_; }  // lower case, without ':'
  std::string_view username() const { return username_; }
  std::string_view password() const { return password_; }
  // The serialised host: a domain, "1.2.3.4", "[::1]", an opaque host, or "" (file:///x). None when the
  // address has no host at all (mailto:a@b).
  std::optional<std::string> host() const;
  // Whether the host is an IPv4 or IPv6 address (not a domain).
  bool host_is_ip_address() const;
  // The port when one is written and is not the scheme's default.
  std::optional<std::uint16_t> port() const { return port_; }
  std::optional<std::uint16_t> port_or_default() const;
  // "/a/b" for hierarchical addresses (at least "/" for http and https), the opaque text for "mailto:x".
  std::string path() const;
  std::optional<std::string_view> query() const;     // without '?'
  std::optional<std::string_view> fragment() const;  // without '#'
  bool is_special() const;                           // http, https, ws, wss, ftp, file
  bool has_opaque_path() const { return opaque_path_.has_value(); }
  // "scheme://host[:port]" for http, https, ws, wss and ftp; "null" for every other address.
  std::string origin() const;

  // The query read as application/x-www-form-urlencoded pairs, in order; empty without a query.
  QueryPairs query_pairs() const;
  // Appends the pairs form-encoded (a blank becomes '+') behind the query, joined to it with '&'.
  void append_query_pairs(const QueryPairs& pairs);
  // Replaces the query (none removes it), percent-encoding what the query may not hold as it is.
  void set_query(std::optional<std::string_view> query);
  // Replaces the fragment (none removes it), percent-encoded alike.
  void set_fragment(std::optional<std::string_view> fragment);

  friend bool operator==(const Url& a, const Url& b) { return a.href() == b.href(); }

  struct Ipv6 {
    std::uint16_t pieces[8] = {};
    friend bool operator==(const Ipv6&, const Ipv6&) = default;
  };
  // A domain (or opaque host) text, an IPv4 address as one number, or an IPv6 address.
  using Host = std::variant<std::string, std::uint32_t, Ipv6>;

 private:
  friend class Parser;

  std::string scheme_;
  std::string username_;
  std::string password_;
  std::optional<Host> host_;
  std::optional<std::uint16_t> port_;
  std::vector<std::string> path_;
  std::optional<std::string> opaque_path_;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

// One name or value in application/x-www-form-urlencoded form: ASCII letters, digits and "*-._" stay,
// a blank becomes '+', every other byte becomes %XX.
std::string form_encode(std::string_view text);
// "name=value&name=value", each side encoded as above.
std::string form_encode(const QueryPairs& pairs);
// The pairs of such a text, '+' read as a blank and %XX decoded.
QueryPairs form_decode(std::string_view text);

// The text as one path segment: every byte but ASCII letters, digits and "-_~" is percent-encoded, dots
// included, so no text can add a segment or start a query or fragment. (A segment of only dots still reads
// as "." or ".." to a parser of this standard; the HTTP client sends it as written.)
std::string encode_path_segment(std::string_view text);

// %XX sequences decoded to their bytes; a '%' not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text);

}  // namespace core::url
