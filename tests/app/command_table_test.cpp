#include "app/command_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <set>
#include <string>

namespace {

using app::ArgType;
using app::command_table;
using app::find_command;

std::set<std::string> names_where(auto predicate) {
  std::set<std::string> out;
  for (const auto& command : command_table())
    if (predicate(command)) out.emplace(command.name);
  return out;
}

TEST(CommandTable, NamesAreUniqueLowerSnakeCaseOfBoundedLength) {
  ASSERT_EQ(command_table().size(), 271u);
  const std::regex snake("[a-z][a-z0-9]*(_[a-z0-9]+)+");
  std::set<std::string_view> seen;
  for (const auto& command : command_table()) {
    EXPECT_TRUE(seen.insert(command.name).second) << command.name;
    EXPECT_GE(command.name.size(), 12u) << command.name;
    EXPECT_LE(command.name.size(), 43u) << command.name;
    EXPECT_TRUE(std::regex_match(std::string(command.name), snake)) << command.name;
  }
}

// read_audio_file reads a whole file: it runs off the main thread.
TEST(CommandTable, SixSynchronousCommands) {
  EXPECT_EQ(names_where([](const auto& c) { return c.mode == app::Mode::synchronous; }),
            (std::set<std::string>{"get_transcription_status", "get_openrouter_models", "show_console", "hide_console",
                                   "toggle_console", "echo_cancellation_supported"}));
}

TEST(CommandTable, DatabaseStateCommands) {
  const std::set<std::string> expected = {"complete_onboarding",
                                          "api_get_custom_openai_config",
                                          "api_save_custom_openai_config",
                                          "api_save_summary_language",
                                          "api_save_custom_vocabulary",
                                          "api_get_custom_vocabulary",
                                          "api_get_summary_language",
                                          "api_get_custom_transcript_config",
                                          "api_save_custom_transcript_config",
                                          "api_get_transcript_api_key",
                                          "api_save_transcript_config",
                                          "api_get_transcript_config",
                                          "api_get_api_key",
                                          "api_save_model_config",
                                          "api_get_model_config",
                                          "source_check_meeting",
                                          "api_update_transcript_text",
                                          "api_save_meeting_notes",
                                          "api_get_meeting_notes",
                                          "open_meeting_folder",
                                          "api_save_transcript",
                                          "api_set_meeting_calendar_event",
                                          "api_set_meeting_participants",
                                          "api_save_meeting_title",
                                          "api_get_meeting_transcripts",
                                          "api_get_meeting_metadata",
                                          "api_get_meeting",
                                          "api_delete_meeting",
                                          "api_search_transcripts",
                                          "api_get_meetings",
                                          "api_rename_meeting_speaker",
                                          "api_update_transcript_speakers",
                                          "api_save_last_template_id",
                                          "api_get_last_template_id",
                                          "api_extract_action_items",
                                          "api_delete_action_item",
                                          "api_update_action_item",
                                          "api_create_action_item",
                                          "api_get_all_action_items",
                                          "api_get_action_items",
                                          "api_draft_followup_email",
                                          "api_ask_meeting",
                                          "api_cancel_summary",
                                          "api_save_meeting_summary",
                                          "api_get_summary",
                                          "api_process_transcript",
                                          "diarization_run_for_meeting",
                                          "webhook_dispatch_meeting"};
  ASSERT_EQ(expected.size(), 48u);
  EXPECT_EQ(names_where([](const auto& c) { return c.app_state; }), expected);
}

TEST(CommandTable, CommandsPerSubsystem) {
  std::map<int, int> counts;
  for (const auto& command : command_table()) ++counts[command.subsystem];
  EXPECT_EQ(counts, (std::map<int, int>{{1, 10},  {2, 9},   {3, 25},  {4, 13},  {5, 14}, {6, 25},  {7, 14},
                                        {9, 14},  {10, 19}, {11, 17}, {12, 8},  {13, 8}, {14, 20}, {15, 11},
                                        {16, 11}, {18, 8},  {19, 12}, {20, 18}, {21, 9}, {22, 6}}));
}

TEST(CommandTable, ArgumentsAreCamelCaseAndRecordsNamed) {
  const std::regex camel("[a-z][A-Za-z0-9]*");
  for (const auto& command : command_table()) {
    std::set<std::string_view> keys;
    for (const auto& arg : command.args) {
      EXPECT_TRUE(keys.insert(arg.key).second) << command.name << " " << arg.key;
      EXPECT_TRUE(std::regex_match(std::string(arg.key), camel)) << command.name << " " << arg.key;
      bool is_record = arg.type == ArgType::record || arg.type == ArgType::record_array;
      EXPECT_EQ(is_record, !arg.record.empty()) << command.name << " " << arg.key;
    }
  }
}

TEST(CommandTable, FindIsExactAndWhole) {
  for (const auto& command : command_table()) EXPECT_EQ(find_command(command.name), &command);
  for (std::string_view name : std::initializer_list<std::string_view>{
           "IS_RECORDING", "is_recording ", " is_recording", "is_record", "is_recordingx", "", "plugin:event|listen",
           std::string_view("is_recording\0", 13)})
    EXPECT_EQ(find_command(name), nullptr) << name;
}

TEST(CommandTable, DeclaredOrderAndWidths) {
  const auto* transcripts = find_command("api_get_meeting_transcripts");
  ASSERT_NE(transcripts, nullptr);
  ASSERT_EQ(transcripts->args.size(), 3u);
  EXPECT_EQ(transcripts->args[0].key, "meetingId");
  EXPECT_EQ(transcripts->args[1].type, ArgType::i64);
  EXPECT_EQ(transcripts->args[2].key, "offset");

  const auto* ask = find_command("api_ask_meeting");
  ASSERT_NE(ask, nullptr);
  ASSERT_EQ(ask->args.size(), 5u);
  EXPECT_EQ(ask->args[2].key, "history");
  EXPECT_EQ(ask->args[2].type, ArgType::record_array);
  EXPECT_TRUE(ask->args[2].optional);
  EXPECT_EQ(ask->args[2].record, "ChatMessage");
  EXPECT_EQ(ask->args[4].key, "modelName");

  const auto* stop = find_command("stop_recording");
  ASSERT_NE(stop, nullptr);
  ASSERT_EQ(stop->args.size(), 1u);
  EXPECT_EQ(stop->args[0].record, "RecordingArgs");
  EXPECT_EQ(app::expected_name(stop->args[0]), "struct RecordingArgs");
}

}  // namespace
