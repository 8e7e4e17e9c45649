/*
 * Looks up conversations and CRM contacts for a typed query through the stored account client.
 * Both searches trim the query, answer an empty list when it is too short, and otherwise send one
 * request whose JSON is turned into records by the readers above them. Conversations are returned
 * as read, while CRM rows are flattened into ContactHit, which settles the display name and
 * company. Errors travel back as text, so a caller can tell a failed search from one without
 * results.
 */
#include "account/search.h"

#include <utility>

#include "account/connection.h"
#include "account/json_fields.h"
#include "core/log.h"
#include "core/unicode_text.h"

namespace parvolen::search {
namespace {

using namespace json_fields;
constexpr const char* kTarget = "app_lib::parvolen::search";
// Counted in bytes, not characters: "a" is too short, while a single "ü" in UTF-8 takes two bytes
// and is searched.
constexpr std::size_t kMinimumQueryBytes = 2;

Json nullable(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

// Turns an empty text into none, which to_json then writes as null. White space is not trimmed
// here, so a blank text stays.
std::optional<std::string> unless_empty(const std::optional<std::string>& value) {
  return value && !value->empty() ? value : std::nullopt;
}

// The values fill the struct by position, so their order must follow the order of its members.
// Source and id are read as plain texts, the others as optional ones.
ConversationHit read_conversation(const Json& value) {
  const Json& o = object(value, "ConversationHit");
  return {text(o, "source"),
          text(o, "id"),
          opt_text(o, "contactName"),
          opt_text(o, "lastMessagePreview"),
          opt_text(o, "lastMessageAt"),
          opt_u32(o, "unreadCount"),
          opt_text(o, "lastMessageDirection")};
}

CrmCompany read_company(const Json& value) { return {opt_text(object(value, "CrmCompany"), "name")}; }

CrmContact read_contact(const Json& value) {
  const Json& o = object(value, "CrmContact");
  CrmContact contact{text(o, "id"),        opt_text(o, "firstName"),   opt_text(o, "lastName"),
                     opt_text(o, "email"), opt_text(o, "phoneNumber"), opt_text(o, "employer"),
                     std::nullopt};
  // Filled in afterwards because the nested record is read only when the field has a value;
  // otherwise the company stays none.
  if (const Json* company = opt_value(o, "crmCompany")) contact.crm_company = read_company(*company);
  return contact;
}

CrmRow read_row(const Json& value) {
  const Json& o = object(value, "CrmRow");
  // The qualified name is needed because the parameter called value hides the function of the same
  // name.
  return {read_contact(json_fields::value(o, "item")), opt_text(o, "nextAppointmentIso")};
}

// The list under `key`: absent is empty, null makes the answer unreadable.
template <class Reader>
auto list(const Json& value, std::string_view record, std::string_view key, Reader reader) {
  const Json& o = object(value, record);
  using Items = decltype(array(o, reader));
  if (!o.contains(key)) return Items{};
  return array(o.at(key), reader);
}

}  // namespace

Json ConversationHit::to_json() const {
  return {{"source", source},
          {"id", id},
          {"contactName", nullable(contact_name)},
          {"lastMessagePreview", nullable(last_message_preview)},
          {"lastMessageAt", nullable(last_message_at)},
          {"unreadCount", unread_count ? Json(*unread_count) : Json(nullptr)},
          {"lastMessageDirection", nullable(last_message_direction)}};
}

// Joins the trimmed name parts that are not blank with one space: " Ana " and "Berg" give "Ana
// Berg", and a blank last name gives just "Ana" with no trailing space. With neither part, the
// email stands in, then the phone number.
ContactHit ContactHit::from(const CrmRow& row) {
  const CrmContact& contact = row.item;
  ContactHit hit;
  hit.id = contact.id;
  for (const auto* part : {&contact.first_name, &contact.last_name}) {
    if (!*part) continue;
    const std::string_view trimmed = core::unicode::trim(**part);
    if (trimmed.empty()) continue;
    if (!hit.name.empty()) hit.name += " ";
    hit.name += trimmed;
  }
  if (hit.name.empty()) hit.name = contact.email ? *contact.email : contact.phone_number.value_or("");
  hit.email = unless_empty(contact.email);
  hit.phone = unless_empty(contact.phone_number);
  // The linked company's name goes before the employer text whenever it is present. The blank test
  // comes after that choice, so a blank company name leaves the company none and does not fall
  // back to the employer.
  const auto& company = contact.crm_company && contact.crm_company->name ? contact.crm_company->name : contact.employer;
  if (company && !core::unicode::trim(*company).empty()) hit.company = company;
  hit.next_appointment = row.next_appointment_iso;
  return hit;
}

Json ContactHit::to_json() const {
  return {{"id", id},
          {"name", name},
          {"email", nullable(email)},
          {"phone", nullable(phone)},
          {"company", nullable(company)},
          {"nextAppointment", nullable(next_appointment)}};
}

std::vector<ConversationHit> read_conversations(const Json& value) {
  return list(value, "ConversationsResponse", "conversations", read_conversation);
}

// One unreadable row fails the whole answer, since the row reader runs inside the list reader.
std::vector<CrmRow> read_crm(const Json& value) { return list(value, "CrmResponse", "result", read_row); }

// Matches the exact lower-case name, so "email" gives "E-Mail"; a source not in the table is shown
// as it came.
std::string source_label(std::string_view source) {
  static constexpr std::pair<std::string_view, std::string_view> kLabels[] = {
      {"space", "Space"},       {"email", "E-Mail"},        {"phone", "Telefon"},
      {"website", "Website"},   {"whatsapp", "WhatsApp"},   {"linkedin", "LinkedIn"},
      {"telegram", "Telegram"}, {"instagram", "Instagram"}, {"messenger", "Messenger"}};
  for (const auto& [name, label] : kLabels)
    if (name == source) return std::string(label);
  return std::string(source);
}

std::expected<client::ParvolenClient, std::string> client(app::AppHandle& app) {
  return connection::stored_client(app);
}

std::expected<std::vector<ConversationHit>, std::string> search_conversations(app::AppHandle& app,
                                                                              std::string_view query) {
  const std::string_view trimmed = core::unicode::trim(query);
  // Comes before the client is fetched, so a short query succeeds with an empty list even when no
  // account is stored.
  if (trimmed.size() < kMinimumQueryBytes) return std::vector<ConversationHit>{};
  auto account = client(app);
  if (!account) return std::unexpected(account.error());
  // Sends the trimmed text and asks for at most five conversations of any status.
  auto found = account->get_root_json(
      "/conversations", {{"q", std::string(trimmed)}, {"status", "all"}, {"limit", "5"}}, read_conversations);
  if (!found) {
    core::log::warn(kTarget, "Conversation search failed: {}", found.error());
    return std::unexpected(found.error());
  }
  // Logs the number of results, not the query or the names found.
  core::log::info(kTarget, "Conversation search: {} result(s)", found->size());
  // Moves the list out of the local result, which saves copying the hits.
  return std::move(*found);
}

// Follows the same steps as search_conversations, with one more at the end that flattens the rows.
std::expected<std::vector<ContactHit>, std::string> search_contacts(app::AppHandle& app, std::string_view query) {
  const std::string_view trimmed = core::unicode::trim(query);
  if (trimmed.size() < kMinimumQueryBytes) return std::vector<ContactHit>{};
  auto account = client(app);
  if (!account) return std::unexpected(account.error());
  auto rows =
      account->get_root_json("/crm", {{"searchTerm", std::string(trimmed)}, {"limit", "5"}, {"page", "1"}}, read_crm);
  if (!rows) {
    core::log::warn(kTarget, "Contact search failed: {}", rows.error());
    return std::unexpected(rows.error());
  }
  core::log::info(kTarget, "Contact search: {} result(s)", rows->size());
  std::vector<ContactHit> hits;
  // Each row gives one hit in the order of the answer, without merging duplicates.
  for (const auto& row : *rows) hits.push_back(ContactHit::from(row));
  return hits;
}

}  // namespace parvolen::search
