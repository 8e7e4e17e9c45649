// Record through the real executable when the models folder holds only a Whisper file that whisper.cpp
// cannot run (its header and tensors agree on a 200,000-token decoder context): chosen by name, and reached by
// the fall-back from a Whisper model that is not installed. Each start answers a message, and the process
// lives on to answer the next command.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>

#include "recording_road/road_app.h"
#include "whisper_engine/tiny_model.h"

namespace recording_road {
namespace {

using namespace std::chrono_literals;

struct Choice {
  const char* name;
  Json transcript_config;
};

class RecordWithAnUnrunnableModel : public ::testing::TestWithParam<Choice> {};

TEST_P(RecordWithAnUnrunnableModel, AnswersAMessageAndTheProcessLives) {
  if (std::system("pactl info >/dev/null 2>&1") != 0) {
    if (std::getenv("PVLN_REQUIRE_PULSEAUDIO")) FAIL() << "the private PulseAudio daemon does not answer";
    GTEST_SKIP() << "no PulseAudio daemon (run inside scripts/with-services)";
  }
  RoadApp app({{"PARVOLEN_VAD_MODEL", std::string(PVLN_TEST_RESOURCES_DIR) + "/silero_vad_v5.onnx"}});
  ASSERT_TRUE(app.launch()) << app.log();
  ASSERT_TRUE(app.call("initialize_fresh_database")) << app.log();
  fs::create_directories(app.data_dir() / "models");
  whisper_engine_test::write_tiny_model(app.data_dir() / "models" / "ggml-long-context.bin", 1,
                                        {.n_text_ctx = 200'000});
  ASSERT_TRUE(app.call("api_save_transcript_config", GetParam().transcript_config)) << app.log();

  auto listed = app.call("whisper_get_available_models");
  ASSERT_TRUE(listed) << listed.error() << "\n" << app.log();
  Json entry;
  for (const auto& m : *listed)
    if (m["name"] == "long-context") entry = m;
  ASSERT_TRUE(entry.is_object()) << listed->dump();
  ASSERT_TRUE(entry["status"].contains("Corrupted")) << entry.dump();

  for (int attempt = 0; attempt < 2; ++attempt) {
    const Json started = app.invoke("start_recording_with_devices_and_meeting",
                                    {{"micDeviceName", "Virtual Microphone (input)"},
                                     {"systemDeviceName", "Virtual Speaker (output)"},
                                     {"meetingName", "Model Check"}},
                                    60s);
    ASSERT_EQ(::kill(app.pid(), 0), 0) << "the process ended\n" << app.log();
    EXPECT_FALSE(started.value("ok", true)) << started.dump();
    EXPECT_FALSE(started.value("error", std::string()).empty()) << started.dump();
    std::cout << GetParam().name << ": " << started.value("error", std::string()) << "\n";
  }
  EXPECT_EQ(app.invoke("is_recording"), Json::parse(R"({"ok":true,"value":false})")) << app.log();
  EXPECT_EQ(app.log().find("SIGSEGV"), std::string::npos);
  EXPECT_EQ(app.terminate(), 0) << app.log();
}

INSTANTIATE_TEST_SUITE_P(
    Road, RecordWithAnUnrunnableModel,
    ::testing::Values(Choice{"chosen_by_name", {{"provider", "localWhisper"}, {"model", "long-context"}}},
                      Choice{"fallen_back_to", {{"provider", "localWhisper"}, {"model", "large-v3"}}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace recording_road
