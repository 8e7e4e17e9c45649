/*
 * Gives summary tests a database, a credential store and a model server that live inside one test.
 * SetUp hands the llm layer an in-memory store and saves a custom endpoint that points at the
 * loopback server; the helpers then add meetings, call command bodies directly and read the stored
 * rows back. A shell listener counts extraction events under events_mutex_, and
 * wait_for_extractions blocks on that count. TearDown takes back the hooks that point into the
 * fixture before the folder goes.
 */
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "app/app_handle.h"
#include "core/runtime.h"
#include "database/manager.h"
#include "database/registered_database.h"
#include "database/repositories/settings_repository.h"
#include "database/repositories/summary_processes_repository.h"
#include "database/repositories/transcripts_repository.h"
#include "fakes/event_shell.h"
#include "fakes/llm_server.h"
#include "fakes/temp_home.h"
#include "llm/llm_task.h"
#include "platform/credentials/memory_store.h"
#include "summary/command_bodies.h"

// A real meeting database registered as the application's state, a memory credential store, and the
// loopback model behind the custom OpenAI-compatible endpoint.
namespace summary_testing {

namespace fs = std::filesystem;
using core::Json;
using database::repositories::SummaryProcessesRepository;

class SummaryFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fakes::make_temp_home("pvln-summary");
    pvln::testing::register_database(app_, root_ / "data" / "com.parvolen.app");
    // The first hook captures this, so TearDown has to replace the set before the fixture is
    // destroyed.
    llm::set_account_access({[this](app::AppHandle&) { return store_; }, [](std::string_view) { return false; },
                             [](app::AppHandle&) { return std::optional<llm::HostedAuth>(); }});
    database::repositories::CustomOpenAIConfig custom;
    custom.endpoint = fake_.base_url() + "/v1";
    custom.api_key = "sk-local";
    custom.model = "local";
    ASSERT_TRUE(database::repositories::SettingsRepository::save_custom_openai_config(pool(), *store_, custom));
    shell_.listen("action-items-updated", [this](const Json&) {
      std::lock_guard lock(events_mutex_);
      ++extractions_;
      extracted_.notify_all();
    });
  }
  // Waits until `count` extractions have told the windows (a run's last step).
  bool wait_for_extractions(int count) {
    std::unique_lock lock(events_mutex_);
    // The count runs from SetUp on and is never set back: a second wait in the same test has to
    // ask for 2, not 1. After 60 seconds the answer is false.
    return extracted_.wait_for(lock, std::chrono::seconds(60), [&] { return extractions_ >= count; });
  }
  void TearDown() override {
    fake_.gate().release();
    llm::set_account_access({});
    fakes::remove_temp_home(root_);
  }

  database::Pool& pool() { return database::app_state(app_)->db_manager.pool(); }

  // An Ollama model of the given context on the loopback server, chosen as the user's model; the tasks'
  // budget is that context less 300 tokens.
  std::string ollama_model(std::uint64_t context) {
    // The counter keeps names apart when the context repeats: 4096 twice gives model-4096-1 and
    // model-4096-2.
    const std::string name = "model-" + std::to_string(context) + "-" + std::to_string(++ollama_models_);
    fake_.reply("/api/show", {200, R"({"modelfile":"PARAMETER num_ctx )" + std::to_string(context) + "\"}"});
    EXPECT_TRUE(database::repositories::SettingsRepository::save_model_config(pool(), "ollama", name, "large-v3",
                                                                              fake_.base_url()));
    return name;
  }

  std::string meeting(const std::string& title = "Untitled") {
    // The second segment has blanks around its text and no name, so both shapes are stored.
    std::vector<database::repositories::SegmentInput> segments = {
        {"Let's ship on Friday.", "00:00", 0.0, 1.0, 1.0, "Anna", std::nullopt},
        {" I send the offer. ", "00:01", 1.0, 2.0, 1.0, std::nullopt, std::nullopt}};
    auto id = database::repositories::TranscriptsRepository::save_transcript(pool(), title, segments, std::nullopt);
    EXPECT_TRUE(id) << id.error().text();
    return id.value_or("");
  }

  app::CommandResult call(app::CommandResult (*body)(app::CommandContext&), Json args) {
    app::Args values(std::move(args));
    app::CommandContext ctx{app_, values, "main"};
    return body(ctx);
  }

  database::repositories::SummaryProcess row(const std::string& id) {
    // Two layers: the read can fail, or succeed without a row. Either one fails the test and
    // yields a default record, so nothing empty is dereferenced.
    auto found = SummaryProcessesRepository::get_summary_data(pool(), id);
    EXPECT_TRUE(found && *found);
    return found && *found ? **found : database::repositories::SummaryProcess{};
  }

  static fakes::FakeReply chat(const std::string& content) { return {200, fakes::FakeLlmServer::openai_chat(content)}; }

  fs::path root_;
  fakes::FakeLlmServer fake_;
  std::shared_ptr<platform::credentials::MemoryStore> store_ = std::make_shared<platform::credentials::MemoryStore>();
  std::mutex events_mutex_;
  std::condition_variable extracted_;
  int extractions_ = 0;
  int ollama_models_ = 0;
  fakes::EventShell shell_{fakes::EventShell::Delivery::main_thread};
  core::Runtime runtime_{2};
  // Built from references to the shell and the runtime, so it stays declared after both and is
  // destroyed before them.
  app::AppHandle app_{shell_, runtime_};
};

}  // namespace summary_testing
