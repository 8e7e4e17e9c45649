#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "account/client.h"
#include "core/json.h"

namespace app {
class AppHandle;
}

// The search box's look into the account's inbox conversations and contacts, while the user types.
namespace parvolen::search {

using core::Json;

// One inbox conversation, read from the service and sent on with the same keys.
struct ConversationHit {
  std::string source;
  std::string id;
  std::optional<std::string> contact_name;
  std::optional<std::string> last_message_preview;
  std::optional<std::string> last_message_at;
  std::optional<std::uint32_t> unread_count;
  std::optional<std::string> last_message_direction;
  Json to_json() const;
};

struct CrmCompany {
  std::optional<std::string> name;
};

struct CrmContact {
  std::string id;
  std::optional<std::string> first_name;
  std::optional<std::string> last_name;
  std::optional<std::string> email;
  std::optional<std::string> phone_number;
  std::optional<std::string> employer;
  std::optional<CrmCompany> crm_company;
};

struct CrmRow {
  CrmContact item;
  std::optional<std::string> next_appointment_iso;
};

// One contact as the interface shows it.
struct ContactHit {
  std::string id;
  std::string name;
  std::optional<std::string> email;
  std::optional<std::string> phone;
  std::optional<std::string> company;
  std::optional<std::string> next_appointment;
  static ContactHit from(const CrmRow& row);
  Json to_json() const;
};

std::vector<ConversationHit> read_conversations(const Json& value);
std::vector<CrmRow> read_crm(const Json& value);

// The label shown for a conversation's channel ("whatsapp" → "WhatsApp"); other sources unchanged.
std::string source_label(std::string_view source);

// A client for the stored account, or "Not connected to parvolen" / the store's text.
std::expected<client::ParvolenClient, std::string> client(app::AppHandle& app);

// Both answer the empty list at once for a query of fewer than 2 bytes after trimming.
std::expected<std::vector<ConversationHit>, std::string> search_conversations(app::AppHandle& app,
                                                                              std::string_view query);
std::expected<std::vector<ContactHit>, std::string> search_contacts(app::AppHandle& app, std::string_view query);

}  // namespace parvolen::search
