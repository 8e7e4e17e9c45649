// Everything the headless server reads from a request: bodies, cookies, request heads, access facts, page
// paths, and the decoder behind every page answer.
#include <brotli/encode.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/shell/assets.h"
#include "platform/shell/headless/requests.h"

namespace {

using namespace platform::shell;

// A one-entry table: with one bucket and one slot every seed is perfect.
struct Table {
  Table() {
    std::size_t size = BrotliEncoderMaxCompressedSize(page.size());
    compressed.resize(size);
    BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, page.size(),
                          reinterpret_cast<const std::uint8_t*>(page.data()), &size,
                          reinterpret_cast<std::uint8_t*>(compressed.data()));
    compressed.resize(size);
    entry = {"/index.html", 0, static_cast<std::uint32_t>(size), static_cast<std::uint32_t>(page.size()), {}};
    table = {reinterpret_cast<const unsigned char*>(compressed.data()), {&entry, 1}, seeds, slots, {}};
  }
  std::string page = "<html><body><style nonce=\"__PVLN_STYLE_NONCE__\"></style><script>x()</script></body></html>";
  std::string compressed;
  AssetEntry entry{};
  std::uint32_t seeds[1] = {1};
  std::int32_t slots[1] = {0};
  AssetTable table;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Table site;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  (void)headless::parse_invoke(input);
  (void)headless::parse_emit(input);
  (void)headless::parse_script(input);
  (void)headless::cookie_value(input, headless::kTokenCookie);
  (void)headless::head_carries_token(input, "token");

  // Lines of the input stand for the Host, Origin, token header and Cookie of a request.
  std::string_view parts[4];
  std::string_view rest = input;
  for (auto& part : parts) {
    std::size_t end = std::min(rest.find('\n'), rest.size());
    part = rest.substr(0, end);
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
  headless::AccessFacts facts{parts[0], parts[1], parts[2], parts[3], parts[1]};
  (void)headless::check_access(facts, 8080, "token");

  (void)answer_page_request(site.table, input, size % 2 == 0);
  (void)content_type(input, input);

  // The input as a compressed value: the decoder must refuse garbage without overrunning.
  AssetEntry garbage{"/x", 0, static_cast<std::uint32_t>(size), static_cast<std::uint32_t>(size * 4 + 16), {}};
  (void)decompress(Asset{&garbage, {data, size}});
  return 0;
}
