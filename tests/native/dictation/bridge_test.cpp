/*
 * Checks the exchange of JSON text between the core and the native dictation module, from the
 * module's entry up to the built shared library. A request goes in as a C string, and the reply
 * comes back as an allocated C string that the receiver must hand to the matching free function
 * once, after copying what it needs. The entry tests send requests straight to the module, the
 * exchange tests put scripted functions in its place to see how the core reads and releases
 * replies, and the library tests use the exported functions. Calls from a thread other than the
 * main one must be refused.
 */
#include <gtest/gtest.h>
#include <pvln_dictation.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "dictation/native.h"
#include "module_fixture.h"

namespace native_dictation::testing {
namespace {

// --- the module's entry ---

struct EntryCase {
  std::string_view name;
  std::string_view request;
  std::string_view error;
};
class ModuleEntry : public ModuleTest, public ::testing::WithParamInterface<EntryCase> {};

TEST_P(ModuleEntry, AnswersWithItsErrorReply) {
  // A string_view need not end in a zero byte, so the request is copied into a string, which lives
  // until the call has returned.
  char* reply = dictation_call(std::string(GetParam().request).c_str());
  EXPECT_EQ(Json::parse(reply), Json({{"error", GetParam().error}}));
  dictation_free(reply);
}

constexpr std::string_view kUnknown = "Unknown native dictation operation";
constexpr std::string_view kUnreadable = "Could not read native dictation request";
// An object or array without a known operation is unknown; operation names are compared exactly,
// including case and blanks. Text that does not parse, and a bare string, count as unreadable.
INSTANTIATE_TEST_SUITE_P(Dictation, ModuleEntry,
                         ::testing::Values(EntryCase{"empty_object", "{}", kUnknown},
                                           EntryCase{"no_op", R"({"id":3})", kUnknown},
                                           EntryCase{"op_number", R"({"op":3})", kUnknown},
                                           EntryCase{"array", R"(["target"])", kUnknown},
                                           EntryCase{"letter_case", R"({"op":"Target"})", kUnknown},
                                           EntryCase{"op_with_blank", R"({"op":"target "})", kUnknown},
                                           EntryCase{"not_json", "target", kUnreadable},
                                           EntryCase{"top_level_string", R"("target")", kUnreadable},
                                           EntryCase{"invalid_utf8", "{\"op\":\"t\xff\"}", kUnreadable},
                                           EntryCase{"empty_text", "", kUnreadable}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ModuleTest, ACallOffTheMainThreadTouchesNoState) {
  std::string reply;
  // The reply is copied before it is freed, and join() comes before the checks, so the main thread
  // reads finished results. "target" is a valid operation, so it is the thread that gets it
  // refused.
  std::thread([&] {
    char* raw = dictation_call(R"({"op":"target"})");
    reply = raw;
    dictation_free(raw);
  }).join();
  EXPECT_EQ(reply, R"({"error":"Native dictation requires the main thread"})");
  EXPECT_EQ(module().captured_pid, 0);
  EXPECT_TRUE(desktop_->prepared.empty());
}

// --- the core's side of the exchange ---

int g_frees = 0;
const char* g_reply = nullptr;
// The reply is a fresh copy because counted_free passes it to std::free, which must not be given a
// string literal. A null g_reply plays a module that could not allocate.
char* scripted_call(const char*) { return g_reply ? ::strdup(g_reply) : nullptr; }
void counted_free(char* reply) {
  ++g_frees;
  std::free(reply);
}

struct ExchangeCase {
  std::string_view name;
  const char* reply;
  std::optional<core::Json> value;  // else a failure
  std::string_view failure;         // exact text, or "" for "any reader message"
};
class CoreExchange : public ::testing::TestWithParam<ExchangeCase> {};

TEST_P(CoreExchange, ReadsTheReplyAndReleasesItOnce) {
  // The counter and the reply are globals shared by all cases, so each case sets both before the
  // exchange.
  g_frees = 0;
  g_reply = GetParam().reply;
  auto result = dictation::native::exchange({{"op", "x"}}, scripted_call, counted_free);
  // A reply is released once even when it cannot be parsed, and a null reply is not passed to the
  // free function at all.
  EXPECT_EQ(g_frees, GetParam().reply ? 1 : 0);
  if (GetParam().value) {
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(*result, *GetParam().value);
  } else {
    ASSERT_FALSE(result.has_value()) << result->dump();
    if (!GetParam().failure.empty()) {
      EXPECT_EQ(result.error(), GetParam().failure);
    }
    EXPECT_FALSE(result.error().empty());
  }
}

// Only an "error" that is a string makes a failure; the number 5 is an ordinary value. In the
// repaired text the two invalid bytes each become one U+FFFD, three bytes long.
INSTANTIATE_TEST_SUITE_P(
    Dictation, CoreExchange,
    ::testing::Values(
        ExchangeCase{"empty_object", "{}", core::Json::object(), ""},
        ExchangeCase{"number_error_is_success", R"({"error":5})", core::Json{{"error", 5}}, ""},
        ExchangeCase{"string_error_loses_other_keys", R"({"delivery":"pasted","error":"boom"})", std::nullopt, "boom"},
        ExchangeCase{"array_is_a_value", "[]", core::Json::array(), ""},
        ExchangeCase{"invalid_utf8_repaired", "{\"text\":\"a\xff\xc3\"}",
                     core::Json{{"text", "a\xef\xbf\xbd\xef\xbf\xbd"}}, ""},
        ExchangeCase{"not_json_still_released", "{oops", std::nullopt, ""},
        ExchangeCase{"null_reply", nullptr, std::nullopt, "Native dictation could not allocate a response"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- the shared library ---

TEST(DictationLibrary, ExportsExactlyTheTwoFunctions) {
  const std::string command = "nm -D --defined-only '" PVLN_BINARY_DIR "/bin/libpvln_dictation.so'";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::vector<std::string> symbols;
  char line[512];
  while (std::fgets(line, sizeof line, pipe)) {
    std::string text(line);
    // The name follows the last blank. In "00 T ab\n" that blank is at 4 and the last character
    // before the newline at 6, so two characters are taken from 5.
    symbols.push_back(text.substr(text.rfind(' ') + 1, text.find_last_not_of('\n') - text.rfind(' ')));
  }
  EXPECT_EQ(::pclose(pipe), 0);
  // nm sorts by name, so the order is fixed, and any further exported symbol fails the comparison.
  EXPECT_EQ(symbols, (std::vector<std::string>{"pvln_dictation_call", "pvln_dictation_free"}));
}

TEST(DictationLibrary, RefusesOtherThreadsAndReleasesEveryReply) {
  std::string from_thread;
  std::thread([&] {
    char* reply = pvln_dictation_call(R"({"op":"selection"})");
    from_thread = reply;
    pvln_dictation_free(reply);
  }).join();
  EXPECT_EQ(from_thread, R"({"error":"Native dictation requires the main thread"})");
  // Under LeakSanitizer a reply that was not given back fails the run.
  for (int i = 0; i < 200; ++i) {
    char* reply = pvln_dictation_call(R"({"op":"nothing"})");
    ASSERT_NE(reply, nullptr);
    EXPECT_STREQ(reply, R"({"error":"Unknown native dictation operation"})");
    pvln_dictation_free(reply);
  }
  // Freeing null must do nothing, so a caller may release without checking first.
  pvln_dictation_free(nullptr);
}

}  // namespace
}  // namespace native_dictation::testing
