/*
 * Checks the in-memory credential store through its public calls, then the choice of back end and
 * the naming of entries. Each store test builds its own store, so no entries pass between tests,
 * and scripted failures stand in for a keyring that is locked, slow or gone. The chooser test
 * works through a process-wide environment variable and puts it back to unset. The naming cases
 * need no store: they compare finished strings.
 */
#include "platform/credentials/memory_store.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/credentials/credential_store.h"
#include "platform/credentials/entry_names.h"

namespace creds = platform::credentials;

namespace {

constexpr std::string_view kService = creds::kService;

TEST(MemoryStore, CreateReplaceReadAndDelete) {
  creds::MemoryStore store;
  EXPECT_EQ(store.get(kService, "a").error().code, creds::Errc::not_found);
  // The second set on the same name replaces the value instead of failing. The same account under
  // another service is a separate entry.
  ASSERT_TRUE(store.set(kService, "a", "one"));
  ASSERT_TRUE(store.set(kService, "a", "two"));
  ASSERT_TRUE(store.set(kService, "empty", ""));
  ASSERT_TRUE(store.set("other.service", "a", "elsewhere"));
  EXPECT_EQ(*store.get(kService, "a"), "two");
  EXPECT_EQ(*store.get(kService, "empty"), "");  // an empty key is still an entry
  EXPECT_EQ(*store.get("other.service", "a"), "elsewhere");

  ASSERT_TRUE(store.remove(kService, "a"));
  ASSERT_TRUE(store.remove(kService, "a"));  // absent: still no failure
  EXPECT_EQ(store.get(kService, "a").error().code, creds::Errc::not_found);
  // Three names were stored and one was removed, so the empty entry and the one of the other
  // service remain.
  EXPECT_EQ(store.size(), 2u);
}

TEST(MemoryStore, LookupTurnsAbsenceIntoAValue) {
  creds::MemoryStore store;
  // The outer result says whether the store could answer, the inner one whether the entry exists.
  // Absence is therefore a success holding nothing, while a real failure such as a locked store
  // still comes through as an error.
  auto absent = creds::lookup(store, kService, "a");
  ASSERT_TRUE(absent);
  EXPECT_FALSE(*absent);
  ASSERT_TRUE(store.set(kService, "a", "k"));
  EXPECT_EQ(**creds::lookup(store, kService, "a"), "k");

  store.fail_next(creds::Errc::locked);
  auto locked = creds::lookup(store, kService, "a");
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error().code, creds::Errc::locked);
}

TEST(MemoryStore, ScriptedFailureHitsOneCallAndChangesNothing) {
  creds::MemoryStore store;
  ASSERT_TRUE(store.set(kService, "a", "old"));
  store.fail_next(creds::Errc::unavailable);
  // The refused set must leave "old" in place, and the read below succeeds because the scripted
  // failure is used up by one call.
  auto failed = store.set(kService, "a", "new");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, creds::Errc::unavailable);
  EXPECT_FALSE(creds::describe(failed.error()).empty());
  EXPECT_EQ(*store.get(kService, "a"), "old");

  // This failure stays in force for call after call until nullopt lifts it.
  store.fail_always(creds::Errc::timed_out);
  EXPECT_FALSE(store.remove(kService, "a"));
  EXPECT_FALSE(store.get(kService, "a"));
  store.fail_always(std::nullopt);
  EXPECT_EQ(*store.get(kService, "a"), "old");

  auto calls = store.calls();
  // Refused calls are recorded too: set, the failed set, get, the failed remove, the failed get,
  // and the last get make six. Index 1 is the failed set.
  ASSERT_EQ(calls.size(), 6u);
  EXPECT_EQ(calls[1].operation, "set");
  EXPECT_EQ(calls[1].account, "a");
}

TEST(CredentialStoreChooser, MemoryOverride) {
  ::setenv(creds::kBackendVariable, "memory", 1);
  // The variable is read at each call, so the same process gets another back end once it is unset.
  auto store = creds::make_credential_store();
  EXPECT_NE(dynamic_cast<creds::MemoryStore*>(store.get()), nullptr);
  ::unsetenv(creds::kBackendVariable);
  store = creds::make_credential_store();
  EXPECT_EQ(dynamic_cast<creds::MemoryStore*>(store.get()), nullptr);
}

// The name becomes part of the test's name, so it must be unique and hold just letters, digits and
// underscores. The got text is computed while the cases are built, before a test body runs.
struct NameCase {
  std::string name;
  std::string got;
  std::string expected;
};

class EntryNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(EntryNames, FollowTheEarlierPlainLocation) { EXPECT_EQ(GetParam().got, GetParam().expected); }

// The parts are joined with dots, and a store file loses its .json ending first:
// "parvolen_credentials.json" with "api_key" gives "parvolen_credentials.api_key".
INSTANTIATE_TEST_SUITE_P(
    Credentials, EntryNames,
    ::testing::Values(NameCase{"column", creds::names::column("settings", "openaiApiKey"), "settings.openaiApiKey"},
                      NameCase{"transcript_column", creds::names::column("transcript_settings", "deepgramApiKey"),
                               "transcript_settings.deepgramApiKey"},
                      NameCase{"json_key", creds::names::json_key("settings", "customOpenAIConfig", "apiKey"),
                               "settings.customOpenAIConfig.apiKey"},
                      NameCase{"transcript_json_key",
                               creds::names::json_key("transcript_settings", "customTranscriptConfig", "api_key"),
                               "transcript_settings.customTranscriptConfig.api_key"},
                      NameCase{"store_file", creds::names::store_file_key("parvolen_credentials.json", "api_key"),
                               "parvolen_credentials.api_key"},
                      NameCase{"store_file_refresh",
                               creds::names::store_file_key("parvolen_credentials.json", "desktop_refresh_token"),
                               "parvolen_credentials.desktop_refresh_token"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
