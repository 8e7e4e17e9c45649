/*
 * Checks when a change in the unread total leads to a notice, a new badge number or a badge event,
 * and when it must stay silent. A test sets the answers with unread(), runs poll() and compares
 * the notices that this one poll added. What was learned earlier carries over in poll_ and in
 * modules::state(), so the order of polls inside a test matters. The last test skips the poll and
 * calls update_badges and notify directly.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "account/credentials.h"
#include "account/module_loop.h"
#include "account/modules.h"
#include "recorder_fixture.h"

// The inbox poll, one poll after the other against the fake account service, and the badges and notices
// it leaves with the headless recorder.
namespace account_test {
namespace {

namespace modules = parvolen::modules;
using fakes::AccountService;

// The preview has line breaks and extra spaces on purpose: a notice reading "Hello 3" shows that
// whitespace is collapsed to one space.
Json conversation(const std::string& id, const std::string& name, const std::string& direction = "inbound",
                  const std::string& at = "2025-01-07T09:30:00Z") {
  return {{"source", "whatsapp"}, {"id", id},
          {"contactName", name},  {"lastMessagePreview", "Hello\n\n  " + id},
          {"lastMessageAt", at},  {"lastMessageDirection", direction}};
}

class InboxPolls : public RecorderTest {
 public:
  // Saved credentials make each test start signed in.
  void SetUp() override {
    RecorderTest::SetUp();
    ASSERT_TRUE(parvolen::credentials::save_credentials(*app_, {"key-1", "user-1", std::nullopt, std::nullopt}));
  }
  // Passing false for sources keeps the total but empties the source list, which is how the
  // service says that there is no inbox.
  void unread(int total, const Json& conversations, bool sources = true) {
    // With braces, Json{"whatsapp"} is an array of one string and not a bare string, as the key
    // needs.
    service_.api().answer(
        AccountService::kUnreadSummary,
        {200, Json{{"total", total}, {"availableSources", sources ? Json{"whatsapp"} : Json::array()}}.dump()});
    service_.api().answer(AccountService::kConversations, {200, Json{{"conversations", conversations}}.dump()});
  }
  // The notices one poll shows, as "title | body".
  std::vector<std::string> poll() {
    // The recorder keeps the notices of the whole test, so the count taken before the poll marks
    // where the new ones begin.
    const std::size_t before = notifications().size();
    poll_.poll(*app_);
    std::vector<std::string> shown;
    const Json all = notifications();
    for (std::size_t i = before; i < all.size(); ++i)
      shown.push_back(all[i]["title"].get<std::string>() + " | " + all[i]["body"].get<std::string>());
    return shown;
  }
  using Shown = std::vector<std::string>;

  modules::InboxPoll poll_;
};

TEST_F(InboxPolls, AnnouncesWhatIsNewAndStaysQuietAboutTheRest) {
  unread(3, Json::array({conversation("1", "Ana")}));
  EXPECT_EQ(poll(), Shown{}) << "the first poll only learns";
  EXPECT_EQ(modules::state().badges_copy().inbox, 3u);
  EXPECT_EQ(modules::state().badges_copy().inbox_available, true);
  EXPECT_EQ(recorded()["badge"], 3);
  const std::size_t events = badge_events().size();

  // The total rises by 1, but conversation 1 was known and 2 is outbound, so there is nobody to
  // name and the general text is used.
  unread(4, Json::array({conversation("1", "Ana"), conversation("2", "Ben", "outbound")}));
  EXPECT_EQ(poll(), (Shown{"parvolen Inbox | New message in your inbox"}));

  // When the conversations cannot be fetched, the rise alone is announced: 8 - 4 = 4.
  service_.api().answer(AccountService::kUnreadSummary, {200, R"({"total":8,"availableSources":["whatsapp"]})"});
  service_.api().answer(AccountService::kConversations, {500, "{}"});
  EXPECT_EQ(poll(), (Shown{"parvolen Inbox | 4 new messages in your inbox"}));

  // Three of the five new conversations get their own notice and the rest are summed up. The "+2"
  // counts conversations, 5 - 3, and not the rise of the total, which is 4. A blank name is
  // replaced by "parvolen Inbox".
  unread(12, Json::array({conversation("3", "Cem"), conversation("4", "   "), conversation("5", "Dora"),
                          conversation("6", "Eli"), conversation("7", "Fay")}));
  EXPECT_EQ(poll(), (Shown{"Cem \u00b7 WhatsApp | Hello 3", "parvolen Inbox \u00b7 WhatsApp | Hello 4",
                           "Dora \u00b7 WhatsApp | Hello 5", "parvolen Inbox | +2"}));
  const std::size_t after_rise = badge_events().size();
  EXPECT_EQ(after_rise, events + 3) << "one event per changed total";

  EXPECT_EQ(poll(), Shown{}) << "the same total announces nothing";
  EXPECT_EQ(badge_events().size(), after_rise) << "and publishes nothing";

  // A conversation already announced that has a new message counts as new again.
  clock_.advance(10s);  // past the notices' memory
  // Id 3 was announced with a message from 09:30; the later time makes it new again.
  unread(13, Json::array({conversation("3", "Cem", "inbound", "2025-01-07T10:00:00Z")}));
  EXPECT_EQ(poll(), (Shown{"Cem \u00b7 WhatsApp | Hello 3"}));

  // A falling total lowers the badge; the next rise is measured from there.
  unread(2, Json::array());
  EXPECT_EQ(poll(), Shown{});
  EXPECT_EQ(modules::state().badges_copy().inbox, 2u);
  // Going from 2 to 3 is a rise only if the lower total was remembered; measured against 13 there
  // would be none. The same text was shown at total 4, but the clock has moved ten seconds since.
  unread(3, Json::array());
  EXPECT_EQ(poll(), (Shown{"parvolen Inbox | New message in your inbox"}));
}

// A failed request must not be taken for a total of 0: the badge stays at 3. After the new
// sign-in, 9 would look like a rise of 6 if the old account's total were still in use.
TEST_F(InboxPolls, AFailedPollChangesNothingAndANewSignInStartsQuiet) {
  unread(3, Json::array());
  poll();
  service_.api().answer(AccountService::kUnreadSummary, {503, "{}"});
  EXPECT_EQ(poll(), Shown{});
  EXPECT_TRUE(log_.contains("Inbox unread poll failed: "));
  EXPECT_EQ(modules::state().badges_copy().inbox, 3u);

  ASSERT_TRUE(parvolen::credentials::clear_credentials(*app_));
  EXPECT_EQ(poll(), Shown{});
  ASSERT_TRUE(parvolen::credentials::save_credentials(*app_, {"key-2", "user-1", std::nullopt, std::nullopt}));
  unread(9, Json::array({conversation("8", "Gus")}));
  EXPECT_EQ(poll(), Shown{}) << "the first poll after a sign-in only learns";
}

// While web_apps_reported is set, an empty source list does not overrule the availability already
// recorded. Once it is cleared, the same answer turns the value to false.
TEST_F(InboxPolls, ReportedAppsKeepTheInboxAvailability) {
  modules::state().web_apps_reported = true;
  modules::state().badges.inbox_available = true;
  unread(1, Json::array(), false);
  poll();
  EXPECT_EQ(modules::state().badges_copy().inbox_available, true);
  modules::state().web_apps_reported = false;
  poll();
  EXPECT_EQ(modules::state().badges_copy().inbox_available, false);
}

// The badge counts and notices every module path shares.
TEST_F(InboxPolls, TheBadgeIsInboxAndChatAndANoticeRepeatsOnlyAfterTenSeconds) {
  // Each call changes one field of the shared record and leaves the other, so the badge is 3 + 2 =
  // 5.
  modules::update_badges(*app_, [](modules::ModuleBadges& b) { b.inbox = 3; });
  modules::update_badges(*app_, [](modules::ModuleBadges& b) { b.chat = 2; });
  EXPECT_EQ(recorded()["badge"], 5);
  const std::size_t events = badge_events().size();
  modules::update_badges(*app_, [](modules::ModuleBadges& b) { b.chat = 2; });
  EXPECT_EQ(badge_events().size(), events) << "an unchanged record is not sent";
  modules::update_badges(*app_, [](modules::ModuleBadges& b) { b.inbox = b.chat = 0; });
  EXPECT_TRUE(recorded()["badge"].is_null()) << "0 removes the badge";
  // The event carries the complete record, and an availability not yet known is sent as null
  // instead of being left out.
  EXPECT_EQ(badge_events().back(), (Json{{"inbox", 0},
                                         {"chat", 0},
                                         {"inboxAvailable", nullptr},
                                         {"chatAvailable", nullptr},
                                         {"timeAvailable", nullptr},
                                         {"calendarAvailable", nullptr},
                                         {"needsWebLogin", false}}));

  // Title and body together identify a notice, so "Hi there" is shown while the second "Hi" at
  // 9999 ms is dropped. The dropped one does not restart the wait: at 10000 ms "Hi" appears again,
  // which makes three.
  modules::notify(*app_, "Ana", "Hi");
  clock_.advance(9999ms);
  modules::notify(*app_, "Ana", "Hi");
  modules::notify(*app_, "Ana", "Hi there");
  EXPECT_EQ(notifications().size(), 2u);
  clock_.advance(1ms);
  modules::notify(*app_, "Ana", "Hi");
  EXPECT_EQ(notifications().size(), 3u);
}

}  // namespace
}  // namespace account_test
