#include <gtest/gtest.h>
#include <parakeet.h>
#include <whisper.h>

#include <string>
#include <type_traits>

// The engine relies on these parts of the bundled whisper.cpp interface.
static_assert(requires(whisper_context_params p) { p.flash_attn = true; });
static_assert(requires(whisper_full_params p) { p.suppress_nst = true; });
static_assert(std::is_same_v<decltype(&whisper_full_with_state),
                             int (*)(whisper_context*, whisper_state*, whisper_full_params, const float*, int)>);

TEST(WhisperLink, ReportsVersionAndCpuBackend) {
  EXPECT_EQ(std::string(whisper_version()), "1.9.1");
  const std::string info = whisper_print_system_info();
  EXPECT_NE(info.find("CPU"), std::string::npos) << info;
}

// Both libraries share one ggml, so one executable can hold both engines.
TEST(WhisperLink, ParakeetLinksBesideWhisper) { EXPECT_EQ(std::string(parakeet_version()), whisper_version()); }

TEST(WhisperLink, MissingModelFileFailsWithoutContext) {
  whisper_context_params params = whisper_context_default_params();
  params.use_gpu = false;
  EXPECT_EQ(whisper_init_from_file_with_params("/nonexistent/ggml-model.bin", params), nullptr);
}
