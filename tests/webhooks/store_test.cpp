#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core/files.h"
#include "core/text.h"
#include "fakes/command_app.h"
#include "fakes/temp_home.h"
#include "platform/credentials/memory_store.h"
#include "platform/kv_store/kv_store.h"
#include "webhooks/commands.h"
#include "webhooks/config.h"

namespace {

namespace fs = std::filesystem;
using core::Json;
using platform::credentials::kService;
using platform::credentials::MemoryStore;
using webhooks::config::read_endpoint;
using webhooks::config::secret_entry;
using webhooks::config::WebhookEndpoint;

Json endpoint(std::string id, std::string url, Json extra = Json::object()) {
  Json record{{"id", std::move(id)}, {"url", std::move(url)}};
  for (auto& [key, value] : extra.items()) record[key] = value;
  return record;
}

// The commands on the runtime, as the application runs them, over a private data folder and the memory
// credential store.
class WebhookStore : public ::testing::Test, protected fakes::CommandApp<> {
 protected:
  WebhookStore() : CommandApp(fakes::Tasks::runtime, 4) {}
  void SetUp() override {
    root_ = fakes::make_temp_home("pvln-webhooks");
    platform::kv_store::reset_cache();
    app_.states().manage<platform::credentials::CredentialStore>(secrets_);
    webhooks::register_webhook_commands(dispatcher_);
  }
  void TearDown() override {
    platform::kv_store::reset_cache();
    fakes::remove_temp_home(root_);
  }

  fs::path store_file() const { return root_ / "data" / "com.parvolen.app" / "webhooks.json"; }
  Json stored() const { return Json::parse(core::files::read_all(store_file()).value_or("null")); }
  void write_store(const std::string& text) {
    fs::create_directories(store_file().parent_path());
    std::ofstream(store_file()) << text;
  }
  std::vector<std::string> ids(const Json& list) {
    std::vector<std::string> out;
    for (const auto& item : list) out.push_back(item["id"]);
    return out;
  }

  fs::path root_;
  std::shared_ptr<MemoryStore> secrets_ = std::make_shared<MemoryStore>();
};

TEST(WebhookRecord, AnIdAndAUrlReadWithEveryDefault) {
  auto read = read_endpoint(Json{{"id", "a"}, {"url", "https://x.test/h"}});
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(webhooks::config::to_json(*read).dump(),
            R"({"id":"a","label":"","url":"https://x.test/h","enabled":true,"secret":"","headers":[],)"
            R"("includes":{"summary":true,"transcript":true,"segments":false,"parvolenMetadata":true,)"
            R"("actionItems":true},"autoSend":true})");
}

struct RecordCase {
  const char* name;
  const char* record;
  const char* expected;  // the reader's text, or the endpoint written back
};

class WebhookRecordRead : public ::testing::TestWithParam<RecordCase> {};

TEST_P(WebhookRecordRead, AnswersTheRecordOrTheReadersText) {
  auto read = read_endpoint(Json::parse(GetParam().record));
  const std::string got = read ? webhooks::config::to_json(*read).dump() : read.error();
  EXPECT_EQ(got, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Webhooks, WebhookRecordRead,
    ::testing::Values(
        RecordCase{"enabled_null", R"({"id":"a","url":"u","enabled":null})", "invalid type: null, expected a boolean"},
        RecordCase{"missing_url", R"({"id":"a"})", "missing field `url`"},
        RecordCase{"missing_id", R"({"url":"u"})", "missing field `id`"},
        RecordCase{"header_without_value", R"({"id":"a","url":"u","headers":[{"name":"X"}]})", "missing field `value`"},
        RecordCase{"headers_not_a_list", R"({"id":"a","url":"u","headers":{}})",
                   "invalid type: map, expected a sequence"},
        RecordCase{"includes_switch_text", R"({"id":"a","url":"u","includes":{"segments":"yes"}})",
                   R"(invalid type: string "yes", expected a boolean)"},
        RecordCase{"not_a_record", R"("https://x")",
                   R"(invalid type: string "https://x", expected struct WebhookEndpoint)"},
        RecordCase{"array_too_short", R"(["a","label"])",
                   "invalid length 2, expected struct WebhookEndpoint with 8 elements"},
        RecordCase{
            "array_form", R"(["a","L","u",false])",
            R"({"id":"a","label":"L","url":"u","enabled":false,"secret":"","headers":[],"includes":{"summary":true,)"
            R"("transcript":true,"segments":false,"parvolenMetadata":true,"actionItems":true},"autoSend":true})"},
        RecordCase{
            "keys_match_case", R"({"id":"a","url":"u","AutoSend":false,"other":1})",
            R"({"id":"a","label":"","url":"u","enabled":true,"secret":"","headers":[],"includes":{"summary":true,)"
            R"("transcript":true,"segments":false,"parvolenMetadata":true,"actionItems":true},"autoSend":true})"}),
    [](const auto& info) { return std::string(info.param.name); });

struct UrlCase {
  const char* name;
  const char* url;
  const char* failure;  // "" when valid
};

class WebhookValidate : public ::testing::TestWithParam<UrlCase> {};

TEST_P(WebhookValidate, NamesTheFirstBrokenRule) {
  WebhookEndpoint endpoint{.id = "a", .url = GetParam().url};
  auto valid = endpoint.validate();
  EXPECT_EQ(valid ? std::string() : valid.error(), GetParam().failure);
}

INSTANTIATE_TEST_SUITE_P(
    Webhooks, WebhookValidate,
    ::testing::Values(UrlCase{"empty", "", "Webhook URL is required"},
                      UrlCase{"blank", "  \t", "Webhook URL is required"},
                      UrlCase{"no_scheme", "example.com/hook", "Invalid webhook URL: relative URL without a base"},
                      UrlCase{"bad_port", "https://x.test:99999/", "Invalid webhook URL: invalid port number"},
                      UrlCase{"mailto", "mailto:a@b.test", "Webhook URL must use http or https, got 'mailto'"},
                      UrlCase{"ftp", "ftp://files.test/x", "Webhook URL must use http or https, got 'ftp'"},
                      UrlCase{"file_without_host", "file:///tmp/x", "Webhook URL must use http or https, got 'file'"},
                      UrlCase{"upper_case_scheme", "HTTPS://Example.test/Hook", ""},
                      UrlCase{"spaces_around", "  http://127.0.0.1:9/h  ", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WebhookValidateHeaders, ABlankHeaderNameIsRefusedAnUntrimmedOneKept) {
  WebhookEndpoint endpoint{.id = "a", .url = "https://x.test", .headers = {{"   ", "set"}}};
  EXPECT_EQ(endpoint.validate().error(), "Custom header names cannot be empty");
  endpoint.headers = {{" X-Team ", "t"}};
  EXPECT_TRUE(endpoint.validate());
}

// What HTTP allows is what is saved: a name of token characters, a value without control bytes but the tab.
// Every byte in the middle of a name and of a value, and whole texts a user may type.
TEST(WebhookValidateHeaders, OnlyWhatHttpCanCarryIsSaved) {
  const std::string_view token_marks = "!#$%&'*+-.^_`|~";
  for (int byte = 0; byte < 256; ++byte) {
    const char c = static_cast<char>(byte);
    const bool token = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                       (byte != 0 && token_marks.find(c) != std::string_view::npos);
    const bool in_value = (byte >= 0x20 && byte != 0x7F) || byte == '\t';
    SCOPED_TRACE(byte);
    WebhookEndpoint named{.id = "a", .url = "https://x.test", .headers = {{std::string("X-A") + c + "B", "v"}}};
    EXPECT_EQ(named.validate().has_value(), token);
    WebhookEndpoint valued{.id = "a", .url = "https://x.test", .headers = {{"X-Token", std::string("a") + c + "b"}}};
    EXPECT_EQ(valued.validate().has_value(), in_value);
    if (!in_value) {
      EXPECT_EQ(valued.validate().error(),
                "Custom header \"X-Token\" cannot be sent: its value holds a line break or another control character");
    }
  }
  const struct {
    std::string name;
    std::string value;
    std::string refused;  // empty: saved
  } cases[] = {
      {"Authorization", "Bearer abc.def", ""},
      {"X-Gruß", "1",
       "Custom header name \"X-Gruß\" cannot be sent: a name holds only letters, digits and "
       "!#$%&'*+-.^_`|~"},
      {"X-Team Name", "1",
       "Custom header name \"X-Team Name\" cannot be sent: a name holds only letters, digits and "
       "!#$%&'*+-.^_`|~"},
      {"X-Token:", "1",
       "Custom header name \"X-Token:\" cannot be sent: a name holds only letters, digits and "
       "!#$%&'*+-.^_`|~"},
      {"X-A\r\nX-B", "1",
       "Custom header name \"X-A\\r\\nX-B\" cannot be sent: a name holds only letters, digits "
       "and !#$%&'*+-.^_`|~"},
      {"X-Notiz", "Grüße aus München", ""},
      {"X-Note", "会議のメモ 🎙", ""},
      {"X-Note", "Привет", ""},
      {"X-Token", " spaced\t", ""},
      {"X-Token", "abc\r\nX-Injected: 1",
       "Custom header \"X-Token\" cannot be sent: its value holds a line break or another control character"},
      {"X-Token", "pasted\n",
       "Custom header \"X-Token\" cannot be sent: its value holds a line break or another control character"},
      {" X-Token ", std::string("a\0b", 3),
       "Custom header \"X-Token\" cannot be sent: its value holds a line break or another control character"},
  };
  for (const auto& c : cases) {
    WebhookEndpoint endpoint{.id = "a", .url = "https://x.test", .headers = {{"X-Ok", "1"}, {c.name, c.value}}};
    const auto valid = endpoint.validate();
    EXPECT_EQ(valid ? std::string() : valid.error(), c.refused) << c.name;
  }
}

// The request's own framing and host come from the request: a header that named them would send a cut body
// or reach another site than the one shown.
TEST(WebhookValidateHeaders, HostAndLengthCannotBeSetByHand) {
  for (const char* name : {"Host", " content-length ", "Transfer-Encoding", "HOST"}) {
    WebhookEndpoint endpoint{.id = "a", .url = "https://x.test", .headers = {{"X-Team", "t"}, {name, "1"}}};
    auto valid = endpoint.validate();
    ASSERT_FALSE(valid) << name;
    EXPECT_EQ(valid.error(),
              "Custom headers cannot set " + std::string(core::text::trim(name)) + ": the request sets it itself");
  }
}

struct PasswordCase {
  const char* name;
  const char* url;
  const char* without;
  std::optional<std::string> password;
};

class WebhookUrlPassword : public ::testing::TestWithParam<PasswordCase> {};

TEST_P(WebhookUrlPassword, SplitsAndJoinsAsTyped) {
  const auto split = webhooks::config::split_password(GetParam().url);
  EXPECT_EQ(split.url, GetParam().without);
  EXPECT_EQ(split.password, GetParam().password);
  if (split.password) {
    EXPECT_EQ(webhooks::config::with_password(split.url, *split.password), GetParam().url);
  }
  EXPECT_EQ(webhooks::config::loggable(GetParam().url).find(GetParam().password.value_or("\x01")), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Webhooks, WebhookUrlPassword,
    ::testing::Values(PasswordCase{"none", "https://hooks.test/h?a=b@c", "https://hooks.test/h?a=b@c", std::nullopt},
                      PasswordCase{"user_only", "https://ann@hooks.test/h", "https://ann@hooks.test/h", std::nullopt},
                      PasswordCase{"user_and_password", "https://ann:S%40fe:1@hooks.test:8443/h#x",
                                   "https://ann@hooks.test:8443/h#x", "S%40fe:1"},
                      PasswordCase{"empty_user", "HTTP://:pw@127.0.0.1/", "HTTP://@127.0.0.1/", "pw"},
                      PasswordCase{"at_in_the_path_only", "https://h.test/a:b@c", "https://h.test/a:b@c",
                                   std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WebhookStore, SaveTrimsTheUrlGivesABlankIdAUuidAndReplacesAKnownIdInPlace) {
  const Json first = ok("webhook_save", {{"endpoint", endpoint(" ", "  https://a.test/h  ")}});
  ASSERT_EQ(first.size(), 1u);
  EXPECT_TRUE(std::regex_match(first[0]["id"].get<std::string>(),
                               std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << first[0]["id"];
  EXPECT_EQ(first[0]["url"], "https://a.test/h");
  ok("webhook_save", {{"endpoint", endpoint("abc", "https://b.test")}});
  ok("webhook_save", {{"endpoint", endpoint(" c ", "https://c.test")}});
  const Json replaced =
      ok("webhook_save", {{"endpoint", endpoint("abc", "https://b2.test",
                                                {{"label", "  Team  "},
                                                 {"headers", Json::array({{{"name", " X "}, {"value", " v "}}})}})}});
  EXPECT_EQ(ids(replaced), (std::vector<std::string>{first[0]["id"], "abc", " c "}));
  EXPECT_EQ(replaced[1]["url"], "https://b2.test");
  EXPECT_EQ(replaced[1]["label"], "  Team  ");
  EXPECT_EQ(replaced[1]["headers"][0], (Json{{"name", " X "}, {"value", " v "}}));
  EXPECT_EQ(ok("webhook_list"), replaced);
}

TEST_F(WebhookStore, ARefusedEndpointStoresNothing) {
  EXPECT_EQ(failure("webhook_save", {{"endpoint", endpoint("a", "ftp://x.test")}}),
            "Webhook URL must use http or https, got 'ftp'");
  EXPECT_EQ(failure("webhook_save",
                    {{"endpoint", endpoint("a", "https://x.test",
                                           {{"headers", Json::array({{{"name", "   "}, {"value", "v"}}})}})}}),
            "Custom header names cannot be empty");
  EXPECT_EQ(failure("webhook_save",
                    {{"endpoint", endpoint("a", "https://x.test",
                                           {{"headers", Json::array({{{"name", "X-Token"}, {"value", "a\r\nb"}}})}})}}),
            "Custom header \"X-Token\" cannot be sent: its value holds a line break or another control character");
  EXPECT_FALSE(fs::exists(store_file()));
  EXPECT_EQ(ok("webhook_list"), Json::array());
}

TEST_F(WebhookStore, SecretsLiveOnlyInTheCredentialStore) {
  ok("webhook_save", {{"endpoint", endpoint("a", "https://a.test", {{"secret", " s3cret "}})}});
  ok("webhook_save", {{"endpoint", endpoint("b", "https://b.test", {{"secret", "other"}})}});
  EXPECT_EQ(secrets_->secret(kService, "webhooks.endpoints.a.secret"), " s3cret ");
  const std::string file = core::files::read_all(store_file()).value_or("");
  EXPECT_EQ(file.find("s3cret"), std::string::npos) << file;
  EXPECT_EQ(stored()["endpoints"][0]["secret"], "");

  // A fresh process reads the file and the entries again.
  platform::kv_store::reset_cache();
  EXPECT_EQ(ok("webhook_list")[0]["secret"], " s3cret ");

  ok("webhook_save", {{"endpoint", endpoint("a", "https://a.test", {{"secret", ""}})}});
  EXPECT_EQ(secrets_->secret(kService, secret_entry("a")), std::nullopt);
  ok("webhook_delete", {{"endpointId", "b"}});
  EXPECT_EQ(secrets_->secret(kService, secret_entry("b")), std::nullopt);
  EXPECT_EQ(secrets_->size(), 0u);
}

// What a user types to authenticate at a receiver is kept where the signing secrets are; the file names the
// entry and keeps everything else as it was typed.
TEST_F(WebhookStore, HeaderValuesAndUrlPasswordsLiveOnlyInTheCredentialStore) {
  const Json headers = Json::array({{{"name", "Authorization"}, {"value", "Bearer tok-Zq81"}},
                                    {{"name", "X-Team"}, {"value", ""}},
                                    {{"name", "X-Api-Key"}, {"value", "ключ-🔑"}}});
  const Json saved =
      ok("webhook_save",
         {{"endpoint", endpoint("a", "https://ann:pa55w0rd@a.test/hook", {{"headers", headers}, {"secret", "sig"}})}});
  EXPECT_EQ(saved[0]["url"], "https://ann:pa55w0rd@a.test/hook");
  EXPECT_EQ(saved[0]["headers"], headers);
  const std::string file = core::files::read_all(store_file()).value_or("");
  for (const char* secret : {"pa55w0rd", "tok-Zq81", "ключ", "sig\""})
    EXPECT_EQ(file.find(secret), std::string::npos) << file;
  const Json record = stored()["endpoints"][0];
  EXPECT_EQ(record["url"], "https://ann@a.test/hook");
  EXPECT_EQ(record["headers"][0], (Json{{"name", "Authorization"}, {"value", ""}}));
  EXPECT_EQ(record["credentialRef"], webhooks::config::credentials_entry("a"));
  EXPECT_NE(secrets_->secret(kService, webhooks::config::credentials_entry("a")), std::nullopt);

  platform::kv_store::reset_cache();
  EXPECT_EQ(ok("webhook_list")[0], saved[0]);

  // Without any such value the entry goes, and with the endpoint every entry of it.
  ok("webhook_save", {{"endpoint", endpoint("a", "https://a.test/hook", {{"secret", "sig"}})}});
  EXPECT_EQ(secrets_->secret(kService, webhooks::config::credentials_entry("a")), std::nullopt);
  EXPECT_FALSE(stored()["endpoints"][0].contains("credentialRef"));
  ok("webhook_save", {{"endpoint", endpoint("a", "https://:x@a.test/hook")}});
  ok("webhook_delete", {{"endpointId", "a"}});
  EXPECT_EQ(secrets_->size(), 0u);
}

TEST_F(WebhookStore, AnOldFilesHeaderValuesAndPasswordsMoveIntoTheCredentialStore) {
  write_store(R"({"endpoints":[{"id":"old","url":"https://u:hunter2@o.test/h","headers":[)"
              R"({"name":"Authorization","value":"Bearer from-file"}]},{"id":"n","url":"https://n.test"}]})");
  const Json listed = ok("webhook_list");
  EXPECT_EQ(listed[0]["url"], "https://u:hunter2@o.test/h");
  EXPECT_EQ(listed[0]["headers"][0]["value"], "Bearer from-file");
  const std::string file = core::files::read_all(store_file()).value_or("");
  EXPECT_EQ(file.find("hunter2"), std::string::npos) << file;
  EXPECT_EQ(file.find("from-file"), std::string::npos) << file;
  EXPECT_EQ(stored()["endpoints"][0]["url"], "https://u@o.test/h");
  EXPECT_EQ(stored()["endpoints"][0]["credentialRef"], webhooks::config::credentials_entry("old"));
  EXPECT_FALSE(stored()["endpoints"][1].contains("credentialRef"));
  platform::kv_store::reset_cache();
  EXPECT_EQ(ok("webhook_list"), listed);
}

TEST_F(WebhookStore, AnOldFilesSecretsMoveIntoTheCredentialStore) {
  write_store(
      R"({"endpoints":[{"id":"old","url":"https://o.test","secret":"from-file"},{"id":"n","url":"https://n.test"}]})");
  EXPECT_EQ(ok("webhook_list")[0]["secret"], "from-file");
  EXPECT_EQ(secrets_->secret(kService, secret_entry("old")), "from-file");
  EXPECT_EQ(stored()["endpoints"][0]["secret"], "");
  EXPECT_EQ(stored()["endpoints"].size(), 2u);
  platform::kv_store::reset_cache();
  EXPECT_EQ(ok("webhook_list")[0]["secret"], "from-file");
}

TEST_F(WebhookStore, AMoveThatFailsStillAnswersTheSecretAndKeepsTheFile) {
  write_store(R"({"endpoints":[{"id":"old","url":"https://o.test","secret":"from-file"}]})");
  secrets_->fail_next(platform::credentials::Errc::locked);
  EXPECT_EQ(ok("webhook_list")[0]["secret"], "from-file");
  EXPECT_EQ(stored()["endpoints"][0]["secret"], "from-file");
  EXPECT_EQ(ok("webhook_list")[0]["secret"], "from-file");
  EXPECT_EQ(stored()["endpoints"][0]["secret"], "");
}

struct StoredCase {
  const char* name;
  const char* file;
  const char* answer;  // the list, or the failure text
};

class WebhookStoredFile : public WebhookStore, public ::testing::WithParamInterface<StoredCase> {};

TEST_P(WebhookStoredFile, LoadsOrNamesWhatIsWrong) {
  write_store(GetParam().file);
  auto answer = call("webhook_list");
  EXPECT_EQ(answer ? answer->dump() : answer.error(), GetParam().answer);
}

INSTANTIATE_TEST_SUITE_P(
    Webhooks, WebhookStoredFile,
    ::testing::Values(StoredCase{"enabled_null",
                                 R"({"endpoints":[{"id":"a","url":"u"},{"id":"b","url":"u","enabled":null}]})",
                                 "Failed to read webhook configuration: invalid type: null, expected a boolean"},
                      StoredCase{"endpoints_null", R"({"endpoints":null})",
                                 "Failed to read webhook configuration: invalid type: null, expected a sequence"},
                      StoredCase{"no_key", R"({"other":1})", "[]"}, StoredCase{"not_json", "{{{", "[]"},
                      StoredCase{"an_array", "[1,2]", "[]"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WebhookStore, DeletingAnUnknownIdStillWritesTheFile) {
  EXPECT_EQ(ok("webhook_delete", {{"endpointId", "nope"}}), Json::array());
  EXPECT_EQ(stored(), (Json{{"endpoints", Json::array()}}));
  ok("webhook_save", {{"endpoint", endpoint("a", "https://a.test")}});
  EXPECT_EQ(ids(ok("webhook_delete", {{"endpointId", "A"}})), std::vector<std::string>{"a"});
}

TEST_F(WebhookStore, AvailabilityCountsEnabledEndpointsAndTheAutoSendOnes) {
  ok("webhook_save", {{"endpoint", endpoint("tt", "https://a.test")}});
  ok("webhook_save", {{"endpoint", endpoint("tf", "https://a.test", {{"autoSend", false}})}});
  ok("webhook_save", {{"endpoint", endpoint("ft", "https://a.test", {{"enabled", false}})}});
  EXPECT_EQ(ok("webhook_availability").dump(), R"({"autoSendCount":1,"totalCount":2})");
}

TEST_F(WebhookStore, ArgumentsAreReadBeforeTheBody) {
  EXPECT_EQ(failure("webhook_save", {{"endpoint", {{"id", "a"}}}}),
            "invalid args `endpoint` for command `webhook_save`: missing field `url`");
  EXPECT_EQ(
      failure("webhook_delete"),
      "invalid args `endpointId` for command `webhook_delete`: command webhook_delete missing required key endpointId");
}

TEST_F(WebhookStore, OverlappingSavesAndDeletesLoseNothing) {
  for (int i = 0; i < 10; ++i)
    ok("webhook_save", {{"endpoint", endpoint("old-" + std::to_string(i), "https://a.test", {{"secret", "s"}})}});
  std::vector<std::future<void>> calls;
  for (int i = 0; i < 20; ++i)
    calls.push_back(std::async(std::launch::async, [this, i] {
      if (i % 2 == 0)
        ok("webhook_save", {{"endpoint", endpoint("new-" + std::to_string(i), "https://a.test", {{"secret", "s"}})}});
      else
        ok("webhook_delete", {{"endpointId", "old-" + std::to_string(i / 2)}});
    }));
  for (auto& call : calls) call.get();
  std::vector<std::string> expected;
  for (int i = 0; i < 10; ++i) expected.push_back("new-" + std::to_string(2 * i));
  auto listed = ids(ok("webhook_list"));
  std::sort(listed.begin(), listed.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(listed, expected);
  EXPECT_EQ(secrets_->size(), 10u);  // no orphaned secret of a deleted endpoint
  platform::kv_store::reset_cache();
  EXPECT_EQ(ok("webhook_list").size(), 10u);
}

}  // namespace
