#include "dictation/native.h"

#include <gtest/gtest.h>

#include "app/app_handle.h"
#include "app/stub_shell.h"
#include "core/clock.h"
#include "core/runtime.h"
#include "dictation/inject.h"
#include "fakes/recording_native.h"

namespace dictation::native {
namespace {

class NativeCall : public ::testing::Test {
 protected:
  app::testing::StubShell shell_;
  core::Runtime runtime_{1};
  app::AppHandle app_{shell_, runtime_};
  core::ManualClock clock_;
  fakes::RecordingNative native_{clock_};
};

TEST_F(NativeCall, RetriesTheFocusThreeTimesFiftyMillisecondsApart) {
  native_.answer = [](const core::Json& request) -> Result {
    if (request["op"] == "target")
      return core::Json{{"id", 42}, {"name", "Notes"}, {"bundle", "b"}, {"retryFocus", true}};
    return core::Json{{"retryFocus", true}, {"name", "not this"}};
  };
  const Target target = native::target(app_, [&](std::chrono::milliseconds d) { clock_.advance(d); });
  EXPECT_EQ(target, (Target{42, "Notes", "b", 0}));
  const auto calls = native_.calls();
  ASSERT_EQ(calls.size(), 4u);
  for (std::size_t i = 1; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i].request, core::Json({{"id", 42}, {"op", "targetRetry"}}));
    EXPECT_EQ(calls[i].at - calls[i - 1].at, std::chrono::milliseconds(50));
  }
}

TEST_F(NativeCall, RetriesStopAtTheFirstNoOrFailure) {
  int retries = 0;
  native_.answer = [&](const core::Json& request) -> Result {
    if (request["op"] == "target") return core::Json{{"retryFocus", true}};
    if (++retries == 2) return std::unexpected(std::string("gone"));
    return core::Json{{"retryFocus", true}};
  };
  EXPECT_EQ(native::target(app_, [&](std::chrono::milliseconds d) { clock_.advance(d); }), Target{});
  EXPECT_EQ(retries, 2);
  EXPECT_EQ(native_.calls()[1].request, core::Json({{"id", nullptr}, {"op", "targetRetry"}}))
      << "no id: null is sent as received";
}

TEST_F(NativeCall, AFailedCaptureIsAnEmptyTarget) {
  native_.answer = [](const core::Json&) -> Result { return std::unexpected(std::string("channel closed")); };
  EXPECT_EQ(native::target(app_), Target{});
  EXPECT_EQ(native_.calls().size(), 1u);
}

struct TargetCase {
  std::string_view name;
  core::Json reply;
  Target target;
};
class ReadTarget : public ::testing::TestWithParam<TargetCase> {};

TEST_P(ReadTarget, IsAllOrNothing) { EXPECT_EQ(read_target(GetParam().reply), GetParam().target); }

INSTANTIATE_TEST_SUITE_P(
    Dictation, ReadTarget,
    ::testing::Values(TargetCase{"full",
                                 {{"id", 42}, {"name", "Notes"}, {"bundle", "n.N"}, {"retryFocus", false}},
                                 {42, "Notes", "n.N", 0}},
                      TargetCase{"empty", core::Json::object(), {}},
                      TargetCase{"process_id_accepted", {{"id", 1}, {"process_id", 9}}, {1, "", "", 9}},
                      TargetCase{"negative_id", {{"id", -1}, {"name", "x"}}, {}},
                      TargetCase{"fractional_id", {{"id", 1.5}, {"name", "x"}}, {}},
                      TargetCase{"string_id", {{"id", "5"}, {"name", "x"}}, {}},
                      TargetCase{"process_id_too_wide", {{"id", 1}, {"process_id", 4294967296LL}}, {}},
                      TargetCase{"name_not_string", {{"id", 1}, {"name", 5}}, {}},
                      TargetCase{"bundle_null", {{"id", 1}, {"bundle", nullptr}}, {}},
                      TargetCase{"not_an_object", core::Json::array(), {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(NativeCall, DeliverSendsTheSettingsAndReadsTheDelivery) {
  settings::DictationSettings settings;
  settings.auto_insert = false;
  settings.keep_clipboard = false;
  settings.learn_corrections = true;
  native_.answer = [](const core::Json&) -> Result { return core::Json{{"delivery", "copied"}, {"reason", "x"}}; };
  EXPECT_EQ(inject::deliver(app_, Target{42, "Notes", "", 0}, "hi", settings), "copied");
  EXPECT_EQ(native_.calls().at(0).request.dump(),
            R"({"id":42,"insert":false,"keepClipboard":false,"learn":true,"op":"deliver","text":"hi"})")
      << "keys in byte order";
  native_.answer = [](const core::Json&) -> Result { return core::Json{{"delivery", 1}}; };
  EXPECT_EQ(inject::deliver(app_, Target{}, "hi", settings), "manual");
  native_.answer = [](const core::Json&) -> Result {
    return std::unexpected(std::string("Could not copy your text. It is still available in dictation history."));
  };
  EXPECT_EQ(inject::deliver(app_, Target{}, "hi", settings),
            std::unexpected(std::string("Could not copy your text. It is still available in dictation history.")));
}

}  // namespace
}  // namespace dictation::native
