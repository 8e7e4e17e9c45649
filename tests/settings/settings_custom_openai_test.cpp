/*
 * Checks the connection test and the saving of a custom OpenAI-compatible endpoint. For the
 * connection test a local HTTP server plays the endpoint: a test sets status, reply and content
 * type where the defaults do not fit, runs the command, then compares the message returned or the
 * request kept by the handler. The save tests need no server; they look at the command's answer,
 * the JSON column in the settings table and the secret store, where the key goes instead of the
 * table.
 */
#include <atomic>

#include "fakes/comma_locale.h"
#include "fakes/loopback_server.h"
#include "settings/settings_fixture.h"

namespace settings_test {
namespace {

// A chat-completions endpoint whose answer each test sets; it keeps the last request.
class CustomOpenAITest : public SettingsTest {
 protected:
  void SetUp() override {
    SettingsTest::SetUp();
    server_ = std::make_unique<fakes::LoopbackServer>([this](httplib::Server& server) {
      // Only this route exists, so a request with a wrongly joined path gets a 404 from the server
      // and leaves the last_* fields untouched.
      server.Post("/v1/chat/completions", [this](const httplib::Request& request, httplib::Response& response) {
        {
          std::lock_guard lock(mutex_);
          last_body_ = request.body;
          // The optional tells a missing header from an empty one; get_header_value() returns an
          // empty string for both.
          last_authorization_ = request.has_header("Authorization")
                                    ? std::optional(request.get_header_value("Authorization"))
                                    : std::nullopt;
          last_content_type_ = request.get_header_value("Content-Type");
          last_path_ = request.path;
        }
        response.status = status_;
        response.set_content(reply_, content_type_);
      });
    });
  }

  Json test_args(const std::string& suffix = "/v1", std::optional<std::string> key = std::nullopt) {
    Json args{{"endpoint", server_->base_url() + suffix}, {"model", "tiny"}};
    args["apiKey"] = key ? Json(*key) : Json(nullptr);
    return args;
  }

  std::unique_ptr<fakes::LoopbackServer> server_;
  std::mutex mutex_;
  std::string last_body_, last_content_type_, last_path_;
  std::optional<std::string> last_authorization_;
  int status_ = 200;
  std::string reply_ = R"({"choices":[{"message":{"content":"Hello"}}]})";
  std::string content_type_ = "application/json";
};

TEST_F(CustomOpenAITest, SuccessfulTestSendsThePlainRequest) {
  // The trailing slashes of "/v1///" are cut before "/chat/completions" is added. The body is
  // compared as text, so the order of its keys matters as well.
  EXPECT_EQ(
      ok("api_test_custom_openai_connection", test_args("/v1///", "sk-test")),
      (Json{{"status", "success"}, {"message", "Connection successful and response validated"}, {"http_status", 200}}));
  EXPECT_EQ(last_path_, "/v1/chat/completions");
  EXPECT_EQ(last_body_, R"({"max_tokens":5,"messages":[{"content":"Hi","role":"user"}],"model":"tiny"})");
  EXPECT_EQ(last_content_type_, "application/json");
  EXPECT_EQ(last_authorization_, "Bearer sk-test");
}

TEST_F(CustomOpenAITest, BlankKeySendsNoAuthorization) {
  // A key of spaces counts as no key; sending it would add a Bearer header without a credential.
  ok("api_test_custom_openai_connection", test_args("/v1", "   "));
  EXPECT_EQ(last_authorization_, std::nullopt);
}

TEST_F(CustomOpenAITest, ReasoningContentNullIsAccepted) {
  // The presence of the field is enough, even when its value is null and "content" is missing.
  reply_ = R"({"choices":[{"message":{"reasoning_content":null}}]})";
  EXPECT_TRUE(call("api_test_custom_openai_connection", test_args()).has_value());
}

TEST_F(CustomOpenAITest, FailedStatusCarriesReasonAndBody) {
  status_ = 401;
  reply_ = R"({"error":"bad key"})";
  EXPECT_EQ(failure("api_test_custom_openai_connection", test_args()),
            R"(Connection failed with status 401 Unauthorized: {"error":"bad key"})");
}

TEST_F(CustomOpenAITest, HtmlAndForeignJsonAreToldApart) {
  reply_ = "<html>hi</html>";
  content_type_ = "text/html";
  // The detail between the fixed start and end of the message is not compared, so the test does
  // not depend on the JSON parser's wording.
  const std::string html = failure("api_test_custom_openai_connection", test_args());
  EXPECT_TRUE(html.starts_with("Endpoint is reachable but returned invalid JSON: ")) << html;
  EXPECT_TRUE(html.ends_with(". Response: <html>hi</html>")) << html;

  reply_ = R"({"choices":[]})";
  content_type_ = "application/json";
  EXPECT_EQ(failure("api_test_custom_openai_connection", test_args()),
            "Endpoint is reachable but doesn't appear to be OpenAI-compatible. Response is missing 'choices' array or "
            "'message.content' / 'message.reasoning_content' field.");
}

TEST_F(CustomOpenAITest, RefusedConnectionIsNotATimeout) {
  const std::string base = server_->base_url();
  server_.reset();  // nothing listens on that port any more
  EXPECT_EQ(failure("api_test_custom_openai_connection", {{"endpoint", base}, {"model", "m"}}),
            "Could not connect to endpoint. Please verify the URL is correct and the server is running.");
  // The leading space is not trimmed from the endpoint, so the scheme check fails.
  EXPECT_EQ(failure("api_test_custom_openai_connection", {{"endpoint", " http://x"}, {"model", "m"}}),
            "Endpoint must start with http:// or https://");
}

struct SaveCase {
  Json args;
  std::string failure;
};
class CustomOpenAISaveValidation : public SettingsTest, public ::testing::WithParamInterface<SaveCase> {};

TEST_P(CustomOpenAISaveValidation, RefusesAndStoresNothing) {
  EXPECT_EQ(failure("api_save_custom_openai_config", GetParam().args), GetParam().failure);
  EXPECT_EQ(ok("api_get_custom_openai_config"), Json(nullptr));
}

// In the first case both fields are blank and the endpoint's message wins, so the endpoint is
// checked before the model. 2.01 and 1.5 lie above the inclusive limits 2.0 and 1.0, and 0 and -1
// below the minimum of 1. 3000000000 exceeds the 32-bit maximum 2147483647, so it fails as an
// unreadable argument and not with the message about the minimum. The last address is refused even
// with a slash at its end.
INSTANTIATE_TEST_SUITE_P(
    Cases, CustomOpenAISaveValidation,
    ::testing::Values(
        SaveCase{{{"endpoint", "  "}, {"model", ""}}, "Endpoint URL is required"},
        SaveCase{{{"endpoint", "http://x"}, {"model", " "}}, "Model name is required"},
        SaveCase{{{"endpoint", " http://x"}, {"model", "m"}}, "Endpoint must start with http:// or https://"},
        SaveCase{{{"endpoint", "http://x"}, {"model", "m"}, {"temperature", 2.01}},
                 "Temperature must be between 0.0 and 2.0"},
        SaveCase{{{"endpoint", "http://x"}, {"model", "m"}, {"topP", 1.5}}, "Top P must be between 0.0 and 1.0"},
        SaveCase{{{"endpoint", "http://x"}, {"model", "m"}, {"maxTokens", 0}}, "Max tokens must be at least 1"},
        SaveCase{{{"endpoint", "http://x"}, {"model", "m"}, {"maxTokens", -1}}, "Max tokens must be at least 1"},
        SaveCase{{{"endpoint", "http://x"}, {"model", "m"}, {"maxTokens", 3000000000LL}},
                 "invalid args `maxTokens` for command `api_save_custom_openai_config`: invalid value: integer "
                 "`3000000000`, expected i32"},
        SaveCase{{{"endpoint", "https://api.parvolen.com/v4/inference/v1/"}, {"model", "m"}},
                 "parvolen cloud requires a connected parvolen account. Connect your API key in "
                 "Settings → parvolen first."}));

// The desktop shell takes the user's locale: under a comma separator the fractions must survive the round trip.
TEST_F(SettingsTest, CustomOpenAINumbersSurviveACommaDecimalLocale) {
  // Stays in scope to the end of the test, so saving and reading both run under the comma. A
  // number printed as 0,7 would no longer be the JSON number 0.7.
  fakes::CommaDecimalLocale comma;
  if (!comma.active()) GTEST_SKIP() << "no comma-decimal locale can be made here";
  ok("api_save_custom_openai_config",
     {{"endpoint", "http://127.0.0.1:9/v1"}, {"model", "m"}, {"temperature", 0.7}, {"topP", 0.9}, {"maxTokens", 512}});
  const Json read = ok("api_get_custom_openai_config");
  EXPECT_EQ(read["temperature"], 0.7);
  EXPECT_EQ(read["topP"], 0.9);
  EXPECT_EQ(read["maxTokens"], 512);
  // The column is read too, since a write and a read that make the same mistake could cancel each
  // other out.
  const Json stored = Json::parse(*column("SELECT customOpenAIConfig FROM settings WHERE id = '1'"));
  EXPECT_EQ(stored["temperature"], 0.7);
  EXPECT_EQ(stored["topP"], 0.9);
}

TEST_F(SettingsTest, CustomOpenAISaveKeepsTheKeyInTheStoreAndTheProvider) {
  ok("api_save_model_config", {{"provider", "openai"}, {"model", "m"}, {"whisperModel", "w"}});
  // The upper limit 2.0 and the lower limit 0.0 are themselves accepted. Spaces are trimmed after
  // the endpoint and on both sides of the model name.
  EXPECT_EQ(ok("api_save_custom_openai_config", {{"endpoint", "http://127.0.0.1:9/v1  "},
                                                 {"model", " local "},
                                                 {"apiKey", "ck"},
                                                 {"temperature", 2.0},
                                                 {"topP", 0.0}}),
            success("Custom OpenAI configuration saved successfully"));
  const Json read = ok("api_get_custom_openai_config");
  EXPECT_EQ(read["endpoint"], "http://127.0.0.1:9/v1");
  EXPECT_EQ(read["model"], "local");
  EXPECT_EQ(read["apiKey"], "ck");
  EXPECT_EQ(secret("settings.customOpenAIConfig.apiKey"), "ck");
  // A null and a missing apiKey both satisfy this; what matters is that the key is not in the row.
  EXPECT_EQ(Json::parse(*column("SELECT customOpenAIConfig FROM settings WHERE id = '1'"))["apiKey"], nullptr);
  EXPECT_EQ(column("SELECT provider FROM settings WHERE id = '1'"), "openai");

  // A blank key on a later save deletes the stored one rather than keeping it.
  ok("api_save_custom_openai_config", {{"endpoint", "http://127.0.0.1:9/v1"}, {"model", "m"}, {"apiKey", "  "}});
  EXPECT_EQ(ok("api_get_custom_openai_config")["apiKey"], nullptr);
  EXPECT_EQ(secret("settings.customOpenAIConfig.apiKey"), std::nullopt);
}

}  // namespace
}  // namespace settings_test
