/*
 * Runs the key-carrying operations of the settings repository with recognisable marker strings as
 * keys, then searches the places where text could end up for those markers. The test first
 * collects the markers while it saves and reads, next gathers file contents, a database dump and
 * the captured log as pairs of place and text, and last checks every marker against every place.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "core/child_process.h"
#include "core/log.h"
#include "database/repositories/settings_repository.h"
#include "settings_test_support.h"

namespace {

using settings_testing::SettingsDb;
using settings_testing::SettingsRepository;
namespace cloud = database::repositories;
namespace fs = std::filesystem;

class NoSecretLeaves : public SettingsDb {};

// Every secret-carrying operation runs once (saves, reads, a failed save that restores the record); then
// neither the files of the data directory, nor a dump of the database, nor any log line holds a secret.
TEST_F(NoSecretLeaves, TheDataDirectoryTheDatabaseDumpOrTheLog) {
  // The sink has to exist and the level has to be at its most detailed before the first save, or
  // lines logged on the way would escape the search.
  core::log::CaptureSink sink;
  const auto level = core::log::max_level();
  core::log::set_max_level(core::log::Level::trace);
  std::vector<std::string> secrets;
  auto secret = [&](std::string_view what) {
    secrets.push_back("pvln-secret-" + std::string(what) + "-7c1d");
    // The deduced return type is a value, so the caller gets a copy that stays valid when the
    // vector grows.
    return secrets.back();
  };

  for (auto provider : {"groq", "openai", "claude", "ollama", "openrouter"}) {
    ASSERT_TRUE(SettingsRepository::save_api_key(pool(), credentials_, provider, secret(provider)));
    ASSERT_TRUE(SettingsRepository::get_api_key(pool(), credentials_, provider));
  }
  for (auto provider : {"groq", "openai", "deepgram", "elevenLabs", "localWhisper"}) {
    // The "t-" keeps this marker apart from the one the first loop made for the same provider, so
    // a hit shows which kind of save leaked.
    ASSERT_TRUE(SettingsRepository::save_transcript_api_key(pool(), credentials_, provider,
                                                            secret(std::string("t-") + provider)));
    ASSERT_TRUE(SettingsRepository::get_transcript_api_key(pool(), credentials_, provider));
  }
  ASSERT_TRUE(SettingsRepository::save_custom_openai_config(
      pool(), credentials_,
      database::repositories::CustomOpenAIConfig{"https://e.test/v1",
                                                 secret("custom-openai"),
                                                 "m",
                                                 {},
                                                 {},
                                                 {},
                                                 std::map<std::string, std::string>{{"x-user", "u"}}}));
  ASSERT_TRUE(SettingsRepository::get_custom_openai_config(pool(), credentials_));
  ASSERT_TRUE(SettingsRepository::save_custom_transcript_config(
      pool(), credentials_,
      cloud::CustomTranscriptConfig{"https://t.test", secret("custom-transcript"), {}, "openai", {}}));
  ASSERT_TRUE(SettingsRepository::get_custom_transcript_config(pool(), credentials_));
  // The marker of the refused save is searched for as well: a failure must not leave the key in
  // the restored record or in an error line.
  credentials_.fail_next(platform::credentials::Errc::unavailable);
  EXPECT_FALSE(SettingsRepository::save_custom_transcript_config(
      pool(), credentials_, cloud::CustomTranscriptConfig{"https://t2.test", secret("failed-save"), {}, "openai", {}}));
  core::log::set_max_level(level);

  const fs::path file = dir_ / "data" / "velmorin.sqlite";
  ASSERT_TRUE(fs::exists(file));
  std::vector<std::pair<std::string, std::string>> places;  // (where, contents)
  // Walks the whole temporary folder, so a write-ahead log or journal beside the database is
  // searched too.
  for (const auto& f : fs::recursive_directory_iterator(dir_.path())) {
    if (f.is_regular_file()) places.emplace_back(f.path().string(), database::testing::read_file(f.path()));
  }
  auto sqlite = core::find_executable("sqlite3");
  ASSERT_TRUE(sqlite) << "the sqlite3 tool is needed for the dump";
  // SQLite may split a long value over several pages, where a search of the raw file can miss it;
  // the dump writes each value in one piece.
  auto dump = core::run_process({sqlite->string(), file.string(), ".dump"}, {}, std::chrono::seconds(30));
  ASSERT_TRUE(dump && dump->exit_code == 0);
  ASSERT_NE(dump->stdout_text.find("customOpenAIConfig"), std::string::npos);  // the dump is of the real schema
  places.emplace_back("database dump", dump->stdout_text);
  std::string log;
  for (const auto& record : sink.records()) log += record.target + " " + record.message + "\n";
  places.emplace_back("log", log);

  for (const auto& s : secrets) {
    // An empty store would mean that no key was saved at all, and the search would then pass
    // without proving anything.
    ASSERT_TRUE(credentials_.size() > 0);
    for (const auto& [where, contents] : places) EXPECT_EQ(contents.find(s), std::string::npos) << s << " in " << where;
  }
}

}  // namespace
