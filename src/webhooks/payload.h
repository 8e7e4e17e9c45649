#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/json.h"
#include "webhooks/config.h"

namespace database {
class Pool;
}  // namespace database

// The documents posted to webhook endpoints: the report of a finished meeting, built per endpoint from
// its content switches, and the fixed test document.
namespace webhooks::payload {

using core::Json;

// The account meeting a report belongs to, as the interface knows it.
struct ParvolenContext {
  std::optional<std::string> appointment_id;
  std::vector<std::string> attendee_names;
  std::optional<std::string> host_email;
  std::optional<std::string> host_name;
};

// The `parvolen` argument: none for null; the reader's text for anything it refuses.
std::expected<std::optional<ParvolenContext>, std::string> read_context(const Json& value);

// Reads only; each call reads the clock for `sentAt`.
std::expected<Json, std::string> build_meeting_payload(database::Pool& pool, std::string_view meeting_id,
                                                       const config::WebhookIncludes& includes,
                                                       const std::optional<ParvolenContext>& context,
                                                       const core::Clock& clock = core::system_clock());
Json build_test_payload(const core::Clock& clock = core::system_clock());

std::string summary_to_markdown(const Json& result);
Json summary_to_sections(const Json& result);

// The body text: compact, keys in byte order at every depth, only the escapes JSON requires. Fails with
// the writer's text for a string that is not UTF-8.
std::expected<std::string, std::string> write_document(const Json& document);

}  // namespace webhooks::payload
