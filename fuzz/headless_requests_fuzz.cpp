// Everything the headless server reads from a request: bodies, cookies, access facts and page paths.
#include "platform/shell/assets.h"
#include "platform/shell/headless/requests.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace platform::shell;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  (void)headless::parse_invoke(input);
  (void)headless::parse_emit(input);
  (void)headless::parse_script(input);
  (void)headless::cookie_value(input, headless::kTokenCookie);

  // Split the input into the facts a request carries.
  std::string_view parts[4];
  std::size_t start = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    std::size_t end = input.find('\n', start);
    parts[i] = input.substr(std::min(start, input.size()), end == std::string_view::npos ? std::string_view::npos : end - start);
    start = end == std::string_view::npos ? input.size() : end + 1;
  }
  headless::AccessFacts facts{parts[0], parts[1], parts[2], parts[3], parts[1]};
  (void)headless::check_access(facts, 8080, "token");

  auto page = answer_page_request(interface_assets(), input, size % 2 == 0);
  (void)page;
  (void)content_type(input, input);
  return 0;
}
