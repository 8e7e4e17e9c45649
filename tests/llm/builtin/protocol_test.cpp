/*
 * Pins the one-line JSON messages exchanged with the helper process. Requests are compared as
 * exact text, so key order, nulls and number format all count. Replies are fed in as raw lines,
 * and the tests check which of them parse_response and check_pong accept and what the errors say.
 */
#include "llm/builtin/protocol.h"

#include <gtest/gtest.h>

namespace {

namespace protocol = summary::summary_engine::protocol;

// Unset optional fields are written as null instead of being dropped.
TEST(Protocol, RequestWithNothingSetStillCarriesEveryKey) {
  protocol::Request empty;
  EXPECT_EQ(protocol::encode(empty),
            R"({"type":"generate","prompt":"","max_tokens":null,"context_size":null,"model_path":null,)"
            R"("temperature":null,"top_k":null,"top_p":null,"stop_tokens":null})");
  EXPECT_EQ(protocol::encode_ping(), R"({"type":"ping"})");
  EXPECT_EQ(protocol::encode_shutdown(), R"({"type":"shutdown"})");
}

// 0.7f widened to double would print as 0.699999988, so the float's own shortest form is required,
// and 1.0 keeps its ".0". The byte 0xFF is not valid UTF-8 and becomes U+FFFD, the bytes EF BF BD.
TEST(Protocol, FloatsInShortestFormAndTextsEscaped) {
  protocol::Request r;
  r.prompt = "line\n\"quoted\"\t\x01";
  r.temperature = 0.7f;
  r.top_p = 1.0f;
  // An empty list is written as [], unlike an unset one, which is null.
  r.stop_tokens = std::vector<std::string>{};
  r.model_path = std::string("/m/\xff.gguf");
  EXPECT_EQ(protocol::encode(r),
            R"({"type":"generate","prompt":"line\n\"quoted\"\t\u0001","max_tokens":null,"context_size":null,)"
            R"("model_path":"/m/)"
            "\xEF\xBF\xBD"
            R"(.gguf","temperature":0.7,"top_k":null,"top_p":1.0,"stop_tokens":[]})");
}

// For an error reply, text holds the message. When parses is false, the fields after it are not
// looked at.
struct ReplyCase {
  std::string_view name;
  std::string line;
  bool parses;
  bool is_error = false;
  std::string text = {};
  std::optional<std::string> error = {};
};

class ReplyLine : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(ReplyLine, ParsesOnlyAsOneReplyObject) {
  auto reply = protocol::parse_response(GetParam().line);
  ASSERT_EQ(reply.has_value(), GetParam().parses) << (reply ? "" : reply.error());
  if (!reply) return;
  EXPECT_EQ(reply->is_error, GetParam().is_error);
  EXPECT_EQ(reply->text, GetParam().text);
  EXPECT_EQ(reply->error, GetParam().error);
}

// is_error follows the type alone: a "response" with an error field keeps its partial text and
// carries "boom" beside it.
INSTANTIATE_TEST_SUITE_P(
    Protocol, ReplyLine,
    ::testing::Values(ReplyCase{"response", R"({"type":"response","text":"hi"})", true, false, "hi"},
                      ReplyCase{"type_anywhere_and_null_error",
                                R"({"text":"hi","error":null,"extra":1,"type":"response"})", true, false, "hi"},
                      ReplyCase{"response_with_error", R"({"type":"response","text":"partial","error":"boom"})", true,
                                false, "partial", "boom"},
                      ReplyCase{"error_variant", R"({"type":"error","message":"no model"})", true, true, "no model"},
                      ReplyCase{"pong_is_no_reply", R"({"type":"pong"})", false},
                      ReplyCase{"no_type", R"({"text":"x"})", false},
                      ReplyCase{"text_missing", R"({"type":"response"})", false},
                      ReplyCase{"text_not_a_string", R"({"type":"response","text":5})", false},
                      ReplyCase{"something_after_the_object", R"({"type":"response","text":"x"} {})", false},
                      ReplyCase{"not_an_object", R"(["response"])", false}, ReplyCase{"not_json", "garbage", false}),
    [](const auto& info) { return std::string(info.param.name); });

// Extra keys do no harm, and a refused line is quoted whole in the error. The bare word pong is
// not JSON, so it fails as well.
TEST(Protocol, PingPassesOnAnyPongObject) {
  EXPECT_TRUE(protocol::check_pong(R"({"type":"pong","load":1})"));
  EXPECT_EQ(protocol::check_pong(R"({"type":"response","text":""})").error(),
            R"(Unexpected ping response: {"type":"response","text":""})");
  EXPECT_EQ(protocol::check_pong("[1]").error(), "Unexpected ping response: [1]");
  EXPECT_FALSE(protocol::check_pong("pong"));
}

}  // namespace
