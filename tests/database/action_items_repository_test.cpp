#include "database/repositories/action_items_repository.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace {

using database::repositories::ActionItem;
using database::repositories::ActionItemsRepository;
using database::repositories::ExtractedActionItem;

class ActionItems : public ::testing::Test {
 protected:
  void SetUp() override {
    exec(
        "INSERT INTO meetings (id, title, created_at, updated_at) VALUES "
        "('meeting-old', 'Old', '2026-01-01T10:00:00+00:00', '2026-01-01T10:00:00+00:00'), "
        "('meeting-new', 'New', '2026-02-01T10:00:00+00:00', '2026-02-01T10:00:00+00:00')");
  }
  database::Pool& pool() { return manager_.pool(); }
  void exec(const std::string& sql) {
    auto done = pool().execute(sql);
    ASSERT_TRUE(done) << done.error().text();
  }
  // Inserts an item with a fixed creation time, so ordering does not depend on the clock.
  void item(const std::string& id, const std::string& meeting, const std::string& source, const std::string& created,
            const std::string& status = "open") {
    exec("INSERT INTO action_items (id, meeting_id, text, status, source, created_at, updated_at) VALUES ('" + id +
         "', '" + meeting + "', 'do " + id + "', '" + status + "', '" + source + "', '" + created + "', '" + created +
         "')");
  }
  std::vector<std::string> ids(const std::vector<ActionItem>& items) {
    std::vector<std::string> out;
    for (const auto& i : items) out.push_back(i.id);
    return out;
  }

  database::testing::TempDir dir_;
  database::DatabaseManager manager_ = database::testing::open_fresh(dir_ / "data");
};

TEST_F(ActionItems, ReplacingExtractedItemsKeepsManualOnes) {
  item("action-a1", "meeting-old", "ai", "2026-01-01T10:01:00+00:00");
  item("action-a2", "meeting-old", "ai", "2026-01-01T10:02:00+00:00");
  item("action-m1", "meeting-old", "manual", "2026-01-01T10:03:00+00:00");
  item("action-other", "meeting-new", "ai", "2026-02-01T10:01:00+00:00");

  auto inserted = ActionItemsRepository::replace_ai_items(
      pool(), "meeting-old",
      {ExtractedActionItem{"one", "Ana", std::nullopt}, ExtractedActionItem{"two", std::nullopt, "Friday"},
       ExtractedActionItem{"three", std::nullopt, std::nullopt}});
  ASSERT_TRUE(inserted) << inserted.error().text();
  ASSERT_EQ(inserted->size(), 3u);
  EXPECT_EQ((*inserted)[0].text, "one");
  EXPECT_EQ((*inserted)[2].text, "three");
  for (const auto& i : *inserted) {
    EXPECT_EQ(i.status, "open");
    EXPECT_EQ(i.source, "ai");
    EXPECT_TRUE(i.id.starts_with("action-"));
    EXPECT_EQ(i.id.size(), std::string("action-").size() + 36);
  }

  auto listed = ActionItemsRepository::list_for_meeting(pool(), "meeting-old");
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->size(), 4u);
  EXPECT_EQ(listed->front().id, "action-m1");  // the manual one is the oldest
  EXPECT_EQ(ActionItemsRepository::list_for_meeting(pool(), "meeting-new")->size(), 1u);

  ASSERT_TRUE(ActionItemsRepository::replace_ai_items(pool(), "meeting-old", {}));
  EXPECT_EQ(ids(*ActionItemsRepository::list_for_meeting(pool(), "meeting-old")),
            std::vector<std::string>{"action-m1"});
}

TEST_F(ActionItems, AFailedReplacementKeepsThePreviousExtractedItems) {
  item("action-a1", "meeting-old", "ai", "2026-01-01T10:01:00+00:00");
  exec(
      "CREATE TRIGGER refuse_second BEFORE INSERT ON action_items WHEN NEW.text = 'bad' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  auto replaced = ActionItemsRepository::replace_ai_items(
      pool(), "meeting-old", {ExtractedActionItem{"fine", {}, {}}, ExtractedActionItem{"bad", {}, {}}});
  ASSERT_FALSE(replaced);
  EXPECT_EQ(ids(*ActionItemsRepository::list_for_meeting(pool(), "meeting-old")),
            std::vector<std::string>{"action-a1"});
}

TEST_F(ActionItems, ListAllGroupsByNewestMeetingThenOldestItemThenId) {
  item("action-b", "meeting-old", "ai", "2026-01-01T10:05:00+00:00");
  item("action-a", "meeting-old", "ai", "2026-01-01T10:05:00+00:00");  // same second: id order
  item("action-c", "meeting-old", "manual", "2026-01-01T10:01:00+00:00", "done");
  item("action-d", "meeting-new", "ai", "2026-02-01T10:09:00+00:00");

  auto open_only = ActionItemsRepository::list_all(pool(), false);
  ASSERT_TRUE(open_only) << open_only.error().text();
  std::vector<std::string> got;
  for (const auto& i : *open_only) got.push_back(i.item.id);
  EXPECT_EQ(got, (std::vector<std::string>{"action-d", "action-a", "action-b"}));
  EXPECT_EQ(open_only->front().meeting_title, "New");

  auto everything = ActionItemsRepository::list_all(pool(), true);
  got.clear();
  for (const auto& i : *everything) got.push_back(i.item.id);
  EXPECT_EQ(got, (std::vector<std::string>{"action-d", "action-c", "action-a", "action-b"}));
}

TEST_F(ActionItems, JsonFormsUseTheirKeysInOrderWithNulls) {
  auto created =
      ActionItemsRepository::create(pool(), "meeting-new", "Send notes", std::nullopt, std::nullopt, "manual");
  ASSERT_TRUE(created) << created.error().text();
  auto json = database::repositories::to_json(*created);
  std::vector<std::string> keys;
  for (const auto& [key, value] : json.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "meetingId", "text", "owner", "dueDate", "status", "source",
                                            "createdAt", "updatedAt"}));
  EXPECT_TRUE(json["owner"].is_null());
  EXPECT_TRUE(json["dueDate"].is_null());
  EXPECT_EQ(json["status"], "open");

  auto all = ActionItemsRepository::list_all(pool(), true);
  auto with_meeting = database::repositories::to_json(*all);
  ASSERT_EQ(with_meeting.size(), 1u);
  EXPECT_EQ(with_meeting[0].back(), "New");
  EXPECT_EQ(std::prev(with_meeting[0].end()).key(), "meetingTitle");
}

TEST_F(ActionItems, UpdateAndDelete) {
  auto created = ActionItemsRepository::create(pool(), "meeting-new", "Book room", std::string("Ana"),
                                               std::string("Monday"), "ai");
  ASSERT_TRUE(created);
  auto changed = ActionItemsRepository::update(pool(), created->id, "Book a room", std::nullopt, std::nullopt, "done");
  ASSERT_TRUE(changed && *changed);
  auto after = ActionItemsRepository::list_for_meeting(pool(), "meeting-new")->front();
  EXPECT_EQ(after.text, "Book a room");
  EXPECT_FALSE(after.owner || after.due_date);
  EXPECT_EQ(after.status, "done");
  EXPECT_EQ(after.source, "ai");
  EXPECT_EQ(after.created_at, created->created_at);

  EXPECT_FALSE(*ActionItemsRepository::update(pool(), "action-none", "x", {}, {}, "open"));
  EXPECT_TRUE(*ActionItemsRepository::delete_item(pool(), created->id));
  EXPECT_FALSE(*ActionItemsRepository::delete_item(pool(), created->id));
}

TEST_F(ActionItems, CreateForAnUnknownMeetingFailsAndStoresNothing) {
  auto created = ActionItemsRepository::create(pool(), "meeting-none", "x", {}, {}, "manual");
  ASSERT_FALSE(created);
  EXPECT_TRUE(created.error().text().starts_with("error returned from database: ")) << created.error().text();
  EXPECT_TRUE(ActionItemsRepository::list_all(pool(), true)->empty());
}

}  // namespace
