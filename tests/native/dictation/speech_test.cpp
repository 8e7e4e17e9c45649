/*
 * Checks the file-based speech operations by sending JSON calls to the module and playing the
 * recogniser and the permission dialog by hand. A start first waits for the permission answer, and
 * a recognition request exists only once that answer has run on the main loop. Results delivered
 * to that request then show up in "speechPoll", which the tests read between steps. Order
 * therefore matters: status and locale are set before the start, and a result can be delivered
 * only after the permission was answered.
 */
#include <gtest/gtest.h>

#include "module_fixture.h"

namespace native_dictation::testing {
namespace {

using platform::speech::Authorization;
using platform::speech::FakeRecognizer;
using platform::speech::Result;

// Holds the shared steps. A request is addressed by its index in the fake's list, which grows by
// one when a start gets as far as the recogniser.
class Speech : public ModuleTest {
 protected:
  // Lets the permission answer and the recogniser's start run on the main loop.
  void answer_permission() {
    // Fails the test when the fake cannot answer an authorization, so calling this helper also
    // checks that the start asked for one.
    ASSERT_TRUE(speech_->answer_authorization());
    desktop_->run_due();
  }
  void finish(std::size_t request, Result result) {
    // The result reaches the module only once the main loop has run, hence run_due before the next
    // poll. An index with no request throws from at().
    FakeRecognizer::deliver(*speech_->requests().at(request), std::move(result));
    desktop_->run_due();
  }
  Json start(std::string id, std::string language = "en", Json vocabulary = Json::array()) {
    return op("speechStart", {{"id", id}, {"path", "/tmp/d.wav"}, {"language", language}, {"vocabulary", vocabulary}});
  }
};

// An empty object is the answer in three situations here: nothing started, still running, and
// cancelled. Only a final result, the one with true as its second member, changes it.
TEST_F(Speech, RecognisesAFileAndKeepsTheResultUntilCancelled) {
  EXPECT_EQ(op("speechPoll"), Json::object());
  EXPECT_EQ(start("a"), Json::object());
  EXPECT_EQ(op("speechPoll"), Json::object());
  answer_permission();
  ASSERT_EQ(speech_->requests().size(), 1u);
  EXPECT_EQ(speech_->requests()[0]->path, "/tmp/d.wav");
  finish(0, {"hello", false, std::nullopt});
  EXPECT_EQ(op("speechPoll"), Json::object()) << "a partial result changes nothing";
  finish(0, {"hello world", true, std::nullopt});
  EXPECT_EQ(op("speechPoll"), Json({{"text", "hello world"}}));
  // A second final result for the same request must leave the first text in place, so repeated
  // polls agree until a cancel.
  finish(0, {"later", true, std::nullopt});
  EXPECT_EQ(op("speechPoll"), Json({{"text", "hello world"}})) << "a result is never overwritten";
  EXPECT_EQ(op("speechCancel"), Json::object());
  EXPECT_EQ(op("speechPoll"), Json::object());
}

// Both starts leave a permission answer pending, so it is answered twice. The first answer belongs
// to a start that has been replaced and must create no request, which leaves one request at index
// 0.
TEST_F(Speech, OnlyTheSecondOfTwoStartsCanAnswer) {
  start("first");
  start("second");
  answer_permission();
  answer_permission();
  ASSERT_EQ(speech_->requests().size(), 1u) << "the first start's permission answer came too late";
  EXPECT_TRUE(speech_->requests()[0]->path == "/tmp/d.wav");
  finish(0, {"two", true, std::nullopt});
  EXPECT_EQ(op("speechPoll"), Json({{"text", "two"}}));
}

// Here the first task already has its request, so replacing it must cancel that request and not
// merely forget it. No second permission answer is needed to see this.
TEST_F(Speech, ALaterStartCancelsTheRunningTask) {
  start("first");
  answer_permission();
  start("second");
  EXPECT_TRUE(speech_->requests()[0]->cancelled);
}

// The answer still arrives after the cancel. It must be ignored, or a recognition nobody waits for
// would begin.
TEST_F(Speech, ACancelBeforeThePermissionAnswerLeavesNoResult) {
  start("a");
  op("speechCancel");
  answer_permission();
  EXPECT_TRUE(speech_->requests().empty());
  EXPECT_EQ(op("speechPoll"), Json::object());
}

// Of word0 to word249 the first hundred are kept in their order, so the last hint is word99.
TEST_F(Speech, OnlyTheFirstHundredWordsAreHints) {
  Json vocabulary = Json::array();
  for (int i = 0; i < 250; ++i) vocabulary.push_back("word" + std::to_string(i));
  start("a", "en", vocabulary);
  answer_permission();
  const auto hints = speech_->requests().at(0)->hints;
  ASSERT_EQ(hints.size(), 100u);
  EXPECT_EQ(hints.back(), "word99");
}

// The number 2 discards the whole list, the valid "one" included, yet recognition still starts.
TEST_F(Speech, AVocabularyWithANonStringIsNoVocabulary) {
  start("a", "en", Json::array({"one", 2}));
  answer_permission();
  EXPECT_TRUE(speech_->requests().at(0)->hints.empty());
}

// The user's locale differs from the named language, so the used value shows which of the two was
// taken.
struct LocaleCase {
  std::string_view name;
  std::string language;
  std::string user_locale;
  std::string used;
};
class SpeechLocale : public Speech, public ::testing::WithParamInterface<LocaleCase> {};

TEST_P(SpeechLocale, AutoAndEmptyUseTheUsersLocale) {
  speech_->locale = GetParam().user_locale;
  start("a", GetParam().language);
  answer_permission();
  ASSERT_EQ(speech_->requests().size(), 1u);
  EXPECT_EQ(speech_->requests()[0]->locale, GetParam().used);
}

INSTANTIATE_TEST_SUITE_P(Dictation, SpeechLocale,
                         ::testing::Values(LocaleCase{"auto", "auto", "en_GB", "en_GB"},
                                           LocaleCase{"empty", "", "en_GB", "en_GB"},
                                           LocaleCase{"named", "en-US", "en_GB", "en-US"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Both cases must fail before the recogniser is reached: one through the permission, the other
// through the language although permission is granted.
struct FailureCase {
  std::string_view name;
  Authorization status;
  std::string language;
  std::string error;
};
class SpeechFailure : public Speech, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(SpeechFailure, ReachesThePollAsAnError) {
  speech_->status = GetParam().status;
  start("a", GetParam().language);
  // The error is polled after the permission answer, and the empty request list shows that no
  // audio was handed over.
  answer_permission();
  EXPECT_EQ(op("speechPoll"), Json({{"error", GetParam().error}}));
  EXPECT_TRUE(speech_->requests().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Dictation, SpeechFailure,
    ::testing::Values(FailureCase{"denied", Authorization::denied, "en",
                                  "Allow Speech Recognition in System Settings to use Apple on-device dictation."},
                      FailureCase{"german", Authorization::authorized, "de",
                                  "On-device speech (PocketSphinx) recognises English only. Choose an installed model "
                                  "in dictation preferences."}),
    [](const auto& info) { return std::string(info.param.name); });

// With no text and an error in the final result, the poll carries the recogniser's message
// unchanged.
TEST_F(Speech, ARecognitionFailureIsItsDescription) {
  start("a");
  answer_permission();
  finish(0, {std::nullopt, true, "The audio file could not be opened: /tmp/d.wav"});
  EXPECT_EQ(op("speechPoll"), Json({{"error", "The audio file could not be opened: /tmp/d.wav"}}));
}

struct AvailableCase {
  std::string_view name;
  Authorization status;
  std::string language;
  Json reply;
};
class SpeechAvailable : public Speech, public ::testing::WithParamInterface<AvailableCase> {};

// "available" follows the language and the other two flags follow the permission. German with
// permission gives available false and authorized true. Restricted counts as denied, while an
// undecided permission is neither authorized nor denied.
TEST_P(SpeechAvailable, TellsLanguageAndPermission) {
  speech_->status = GetParam().status;
  EXPECT_EQ(op("appleAvailable", {{"language", GetParam().language}}), GetParam().reply);
}

INSTANTIATE_TEST_SUITE_P(
    Dictation, SpeechAvailable,
    ::testing::Values(AvailableCase{"english", Authorization::authorized, "en",
                                    Json{{"available", true}, {"authorized", true}, {"denied", false}}},
                      AvailableCase{"auto", Authorization::authorized, "auto",
                                    Json{{"available", true}, {"authorized", true}, {"denied", false}}},
                      AvailableCase{"german", Authorization::authorized, "de",
                                    Json{{"available", false}, {"authorized", true}, {"denied", false}}},
                      AvailableCase{"restricted", Authorization::restricted, "en",
                                    Json{{"available", true}, {"authorized", false}, {"denied", true}}},
                      AvailableCase{"not_determined", Authorization::not_determined, "en",
                                    Json{{"available", true}, {"authorized", false}, {"denied", false}}}),
    [](const auto& info) { return std::string(info.param.name); });

// The reply comes back while the authorization is still waiting, so the caller is not blocked by
// the person's decision.
TEST_F(Speech, AuthorizeAndSettingsAnswerAtOnce) {
  EXPECT_EQ(op("speechAuthorize"), Json::object());
  EXPECT_EQ(speech_->waiting_authorizations(), 1u);
  EXPECT_EQ(op("speechSettings"), Json::object());
}

}  // namespace
}  // namespace native_dictation::testing
