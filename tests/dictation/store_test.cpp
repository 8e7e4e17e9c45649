// The dictation settings and history store files, read and changed through their commands.
#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <sstream>
#include <thread>

#include "core/log.h"
#include "core/paths.h"
#include "dictation/commands.h"
#include "dictation/history.h"
#include "dictation/settings.h"
#include "dictation/text.h"
#include "fakes/command_app.h"
#include "fakes/event_shell.h"
#include "fakes/temp_home.h"
#include "platform/kv_store/kv_store.h"

namespace dictation {
namespace {

namespace fs = std::filesystem;
using core::Json;
using settings::DictationSettings;

// Binary mode keeps the bytes as they are, which the checks for an untouched file depend on. A
// file that cannot be opened reads as an empty text.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class Store : public ::testing::Test, protected fakes::CommandApp<fakes::EventShell> {
 protected:
  // The store cache outlives a single test, so it is emptied here and again at the end; otherwise
  // a test could read what another one stored. Registering the commands lets ok(), call() and
  // failure() reach them by name.
  Store() : root_(fakes::make_temp_home("pvln-dictation-store")) {
    platform::kv_store::reset_cache();
    commands::register_dictation_commands(dispatcher_);
  }
  ~Store() override {
    platform::kv_store::reset_cache();
    fakes::remove_temp_home(root_);
  }

  fs::path file(const char* name) const { return core::paths::app_data_dir() / name; }
  // Writes past the store, so the cache has to be emptied afterwards or the next load could answer
  // with the earlier content. The temporary stream is closed by then.
  void write(const char* name, const std::string& text) {
    fs::create_directories(core::paths::app_data_dir());
    std::ofstream(file(name), std::ios::binary) << text;
    platform::kv_store::reset_cache();
  }
  // Counts the change events since the test began and is not set back, so a test compares either
  // the total or the difference between two calls.
  std::size_t changes() const { return shell_.events(history::kChangedEvent).size(); }

  // The raw text and the text start out equal, which lets a test see which of the two an edit
  // touched. The duration 1.5 has an exact float value and survives the way through JSON
  // unchanged.
  history::Entry entry(const std::string& id, const std::string& created_at, const std::string& text = "hello") {
    return {id, created_at, text, text, 1.5F, 120, "Notes", "en"};
  }
  // Puts the lists into the file just as given, without going through the commands. That allows
  // full or unsorted histories, and it raises no change event.
  void store_entries(const std::vector<history::Entry>& entries, std::vector<history::Replacement> replacements = {}) {
    history::Workspace workspace{entries, std::move(replacements)};
    write(history::kStoreFile, Json{{"workspace", history::to_json(workspace)}}.dump());
  }
  // Reads through history::load, so unreadable items are already left out. A failed load is
  // recorded and gives an empty workspace, which lets the test go on.
  history::Workspace stored() {
    auto workspace = history::load(app_);
    EXPECT_TRUE(workspace) << workspace.error();
    return workspace.value_or(history::Workspace{});
  }

  fs::path root_;
  core::log::CaptureSink log_;
};

// ---- settings ----

const char* kFullRecord = R"({"enabled":true,"shortcut":"CmdRight","autoInsert":true,"sound":false,"mode":"hold",
  "engine":"apple","language":"de","saveHistory":false,"learnCorrections":true,"keepClipboard":false,
  "voiceCommands":false,"cleanup":"medium","styles":{"work":"formal","email":"casual"},"audioVocabularyBoost":true,
  "onboardingComplete":true,"streaming":false,"keepMicReady":true,"pasteLastShortcut":"Cmd+Alt+V","editShortcut":"F6"})";

struct StoredSettings {
  const char* name;
  std::optional<std::string> file;  // the whole store file; none = no file
  bool defaults;                    // reads as the default record
  int warnings;
};

class SettingsLoad : public Store, public ::testing::WithParamInterface<StoredSettings> {};

// One unreadable member costs the whole record: the ModePush row has a valid shortcut F5, yet the
// expected result is the complete default record with its CmdRight. A missing file or a missing
// "settings" key is normal and logs nothing; a record that is there but unreadable logs one
// warning.
TEST_P(SettingsLoad, ReadsTheRecordOrTheDefaultsLeavingTheFileAlone) {
  const auto& row = GetParam();
  if (row.file) write(settings::kStoreFile, *row.file);
  const auto loaded = settings::load(app_);
  if (row.defaults) {
    EXPECT_EQ(loaded, DictationSettings{});
  }
  const auto records = log_.records();
  EXPECT_EQ(
      std::count_if(records.begin(), records.end(), [](const auto& r) { return r.level == core::log::Level::warn; }),
      row.warnings);
  // Loading must not write in either case: a bad file stays byte for byte as it was, and a missing
  // one is not created.
  if (row.file) {
    EXPECT_EQ(read_file(file(settings::kStoreFile)), *row.file);
  } else {
    EXPECT_FALSE(fs::exists(file(settings::kStoreFile)));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SettingsLoad,
    ::testing::Values(
        StoredSettings{"NoFile", std::nullopt, true, 0}, StoredSettings{"NoSettingsKey", R"({"other":1})", true, 0},
        StoredSettings{"ModePush", R"({"settings":{"enabled":true,"shortcut":"F5","mode":"push"}})", true, 1},
        StoredSettings{"EnabledAsText", R"({"settings":{"enabled":"yes","shortcut":"F5"}})", true, 1},
        StoredSettings{"NoShortcut", R"({"settings":{"enabled":true}})", true, 1},
        StoredSettings{"NullMember", R"({"settings":{"enabled":true,"shortcut":"F5","sound":null}})", true, 1},
        StoredSettings{"LoudStyle", R"({"settings":{"enabled":true,"shortcut":"F5","styles":{"work":"loud"}}})", true,
                       1},
        StoredSettings{"NotAnObject", R"({"settings":[]})", true, 1},
        StoredSettings{"Full", std::string("{\"settings\":") + kFullRecord + "}", false, 0}),
    [](const auto& info) { return info.param.name; });

TEST_F(Store, AMissingAutoInsertAndModeReadAsTheReadersValuesNotTheDefaults) {
  Json record = Json::parse(kFullRecord);
  // The full record says true and "hold". Once erased, the members read as false and toggle,
  // although the default record has the mode "hold", so a gap in a stored record is not filled
  // from DictationSettings{}.
  record.erase("autoInsert");
  record.erase("mode");
  record["language"] = "fr";  // only the save command refuses it
  write(settings::kStoreFile, Json{{"settings", record}}.dump());
  const auto loaded = settings::load(app_);
  EXPECT_FALSE(loaded.auto_insert);
  EXPECT_EQ(loaded.mode, settings::DictationMode::toggle);
  EXPECT_EQ(loaded.language, "fr");
  EXPECT_EQ(loaded.styles, (std::map<std::string, settings::Tone>{{"email", settings::Tone::casual},
                                                                  {"work", settings::Tone::formal}}));
}

TEST_F(Store, GetSettingsAnswersTheNineteenKeysInOrderAndASaveDropsForeignMembers) {
  // There is no store file yet, so this is the default record. The keys are compared as a list,
  // which makes their order part of what is checked.
  Json defaults = ok("dictation_get_settings");
  std::vector<std::string> keys;
  for (const auto& item : defaults.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"enabled", "shortcut", "autoInsert", "sound", "mode", "engine", "language",
                                            "saveHistory", "learnCorrections", "keepClipboard", "voiceCommands",
                                            "cleanup", "styles", "audioVocabularyBoost", "onboardingComplete",
                                            "streaming", "keepMicReady", "pasteLastShortcut", "editShortcut"}));
  EXPECT_EQ(defaults["shortcut"], "CmdRight");
  EXPECT_EQ(defaults["mode"], "hold");
  EXPECT_EQ(defaults["cleanup"], "light");
  EXPECT_EQ(defaults["pasteLastShortcut"], "Alt+Shift+V");
  EXPECT_EQ(defaults["editShortcut"], "");
  EXPECT_EQ(defaults["styles"], Json::object());

  Json record = Json::parse(kFullRecord);
  // The record in memory has no place for "theme", so loading loses it and the next save writes
  // the file without it.
  record["theme"] = "dark";
  write(settings::kStoreFile, Json{{"settings", record}}.dump());
  const auto loaded = settings::load(app_);
  ASSERT_TRUE(settings::save(app_, loaded));
  const Json saved = Json::parse(read_file(file(settings::kStoreFile)))["settings"];
  EXPECT_FALSE(saved.contains("theme"));
  // Sorting both sides takes the key order out of the comparison; what counts is the same members
  // with the same values.
  EXPECT_EQ(core::sorted_keys(saved), core::sorted_keys(settings::to_json(loaded)));
  // Styles go out with their keys in ascending order.
  EXPECT_EQ(settings::to_json(loaded)["styles"].begin().key(), "email");
  EXPECT_TRUE(log_.contains("Dictation settings saved (enabled=true, shortcut='CmdRight')"));
}

// Styles are keyed by any text, so a record may carry thousands; they keep every key, once, ascending.
TEST_F(Store, ThousandsOfStylesGoInAndComeBackAscending) {
  Json record = Json::parse(kFullRecord);
  Json styles = Json::object();
  std::map<std::string, std::string> expected;
  const char* tones[] = {"natural", "casual", "formal"};
  // Counts down so that the keys go in roughly the reverse of the expected order. Ascending means
  // by bytes, not by number: "Kategorie 10" comes before "Kategorie 2".
  for (int i = 5999; i >= 0; --i) {
    const std::string key = "Kategorie " + std::to_string(i) + " 📧";
    core::append_member(styles, key, tones[i % 3]);
    expected[key] = tones[i % 3];
  }
  record["styles"] = styles;
  record["enabled"] = false;  // no hotkey listener to wind down
  ok("dictation_save_settings", {{"settingsInput", record}});
  // Without this the answer could come from the cache and say nothing about the file.
  platform::kv_store::reset_cache();
  const Json got = ok("dictation_get_settings")["styles"];
  ASSERT_EQ(got.size(), 6000u);
  std::string previous;
  for (const auto& [key, tone] : got.items()) {
    // Strictly less also rules out a repeated key. The empty start value is less than the first
    // key.
    EXPECT_LT(previous, key);
    EXPECT_EQ(tone, expected[key]);
    previous = key;
  }
}

struct Shortcut {
  const char* text;
  bool safe;
};

class ShortcutSafety : public ::testing::TestWithParam<Shortcut> {};

TEST_P(ShortcutSafety, NeedsAModifierOtherThanShiftOrAFunctionKey) {
  EXPECT_EQ(DictationSettings::is_safe(GetParam().text), GetParam().safe) << "'" << GetParam().text << "'";
}

// A single modifier key other than Shift will do, and so will a function key alone, but "Shift+F5"
// is refused although "F5" passes. Names are case-sensitive ("f5" fails), blanks around the parts
// are ignored, and one unknown part such as "Nope" spoils the whole shortcut.
INSTANTIATE_TEST_SUITE_P(Table, ShortcutSafety,
                         ::testing::Values(Shortcut{"CmdRight", true}, Shortcut{"Fn", true}, Shortcut{"AltLeft", true},
                                           Shortcut{"Cmd+Shift+Space", true}, Shortcut{"Ctrl+Alt+E", true},
                                           Shortcut{"F5", true}, Shortcut{" Cmd + Alt + D ", true},
                                           Shortcut{"ShiftRight", false}, Shortcut{"Shift+A", false},
                                           Shortcut{"A", false}, Shortcut{"Space", false}, Shortcut{"Shift+F5", false},
                                           Shortcut{"f5", false}, Shortcut{"LCmd+A", false}, Shortcut{"", false},
                                           Shortcut{"   ", false}, Shortcut{"Cmd+Nope", false}));

TEST_F(Store, TheEffectiveShortcutIsTrimmedOrFallsBackToCmdRight) {
  struct Row {
    const char* stored;
    const char* bound;
    bool warns;
  };
  // A blank shortcut counts as not chosen and falls back silently; only a shortcut that was set
  // and refused is worth a warning.
  for (const Row& row : {Row{"  Cmd+Alt+D  ", "Cmd+Alt+D", false}, Row{"Shift+A", "CmdRight", true},
                         Row{"", "CmdRight", false}, Row{"  ", "CmdRight", false}}) {
    // Cleared for each row, or the warning from the "Shift+A" row would still be found in the two
    // rows after it.
    log_.clear();
    DictationSettings settings;
    settings.shortcut = row.stored;
    EXPECT_EQ(DictationSettings::effective_shortcut(settings), row.bound) << row.stored;
    EXPECT_EQ(log_.contains("Dictation: refusing unsafe shortcut 'Shift+A' (needs Cmd, Ctrl or Alt); using 'CmdRight'"),
              row.warns)
        << row.stored;
  }
}

// ---- history ----

TEST_F(Store, NoFileReadsEmptyAndTheFirstReplacementCreatesIt) {
  // Reading gives two empty lists rather than an error. It raises no event either, as the single
  // change counted at the end belongs to the save.
  EXPECT_EQ(ok("dictation_history"), Json({{"entries", Json::array()}, {"replacements", Json::array()}}));
  EXPECT_EQ(history::latest_text(app_), std::nullopt);
  EXPECT_EQ(ok("dictation_save_replacement", {{"heard", "  par volen "}, {"corrected", "parvolen"}}), nullptr);
  const Json stored = Json::parse(read_file(file(history::kStoreFile)))["workspace"];
  EXPECT_EQ(stored["entries"], Json::array());
  ASSERT_EQ(stored["replacements"].size(), 1u);
  // The blanks around the phrase are trimmed before it is stored. A phrase saved by hand is marked
  // as not learned.
  EXPECT_EQ(stored["replacements"][0]["heard"], "par volen");
  EXPECT_EQ(stored["replacements"][0]["corrected"], "parvolen");
  EXPECT_EQ(stored["replacements"][0]["learned"], false);
  // 36 characters is the length of a UUID in its usual text form; the value itself differs from
  // run to run.
  EXPECT_EQ(stored["replacements"][0]["id"].get<std::string>().size(), 36u);
  EXPECT_EQ(changes(), 1u);
}

// One stored item that cannot be read, between readable ones; `list` names where it stands.
struct BadItem {
  const char* name;
  const char* list;  // "entries" or "replacements"
  Json item;
  const char* reason;  // part of the logged reason
};

class UnreadableItem : public Store, public ::testing::WithParamInterface<BadItem> {};

TEST_P(UnreadableItem, IsSkippedAndKeptWhileTheRestStaysInReach) {
  const auto& row = GetParam();
  Json entries = Json::array({history::to_json(entry("new", "2026-01-03T00:00:00+00:00", "neu")),
                              history::to_json(entry("old", "2026-01-01T00:00:00+00:00", "alt"))});
  Json replacements = Json::array({Json{{"id", "r"}, {"heard", "Jon"}, {"corrected", "John"}, {"learned", false}}});
  // The reference picks the list that gets the bad item at index 1. Among the entries it stands
  // between two readable ones; the replacements have one item, so there it lands at the end.
  Json& list = std::string(row.list) == "entries" ? entries : replacements;
  list.insert(list.begin() + 1, row.item);
  write(history::kStoreFile, Json{{"workspace", {{"entries", entries}, {"replacements", replacements}}}}.dump());

  const Json shown = ok("dictation_history");
  ASSERT_EQ(shown["entries"].size(), 2u);
  EXPECT_EQ(shown["entries"][0]["id"], "new");
  EXPECT_EQ(shown["entries"][1]["id"], "old");
  ASSERT_EQ(shown["replacements"].size(), 1u);
  // The bad entries are dated between the two readable ones, so the newest text is still "neu".
  EXPECT_EQ(history::latest_text(app_), "neu");
  const std::string where = std::string(row.list) + "[1] (id \"bad\"): ";
  const auto records = log_.records();
  EXPECT_TRUE(std::any_of(records.begin(), records.end(),
                          [&](const auto& r) {
                            return r.level == core::log::Level::warn && r.message.find(where) != std::string::npos &&
                                   r.message.find(row.reason) != std::string::npos;
                          }))
      << "no warning naming " << where << row.reason;

  // Changes write the readable items and carry the unreadable one along untouched.
  ok("dictation_delete_history", {{"id", "old"}});
  // In the entries rows the list goes from new, bad, old to new, bad after the delete and to
  // newest, new, bad after the append: the readable items come first and the unreadable one is
  // carried at the end.
  ASSERT_TRUE(history::append(app_, entry("newest", "2026-01-04T00:00:00+00:00")));
  ok("dictation_save_replacement", {{"heard", "Mari"}, {"corrected", "Marie"}});
  const Json stored = Json::parse(read_file(file(history::kStoreFile)))["workspace"];
  const Json& kept = stored[row.list];
  // The store writes its objects with sorted keys, so the expected item is sorted before the
  // comparison. Its values, the wrong one included, must be the same.
  EXPECT_EQ(kept.back(), core::sorted_keys(row.item));
  EXPECT_EQ(stored["entries"][0]["id"], "newest");
  EXPECT_EQ(ok("dictation_history")["entries"].size(), 2u);

  // Clearing the history clears an unreadable entry too.
  ok("dictation_delete_history", {{"id", nullptr}});
  const Json cleared = Json::parse(read_file(file(history::kStoreFile)))["workspace"];
  EXPECT_EQ(cleared["entries"], Json::array());
  // The two readable replacements, Jon and Mari, stay in both kinds of rows. In the replacements
  // rows the unreadable one stays as a third, since clearing the history leaves that list alone.
  EXPECT_EQ(cleared["replacements"].size(), std::string(row.list) == "entries" ? 2u : 3u);
}

// Builds an entry that is valid except for one member, so the logged reason can only concern that
// member. A discarded value means that the key is left out altogether, which null could not
// express, as null is a bad value of its own.
Json bad_entry(const char* key, Json value) {
  Json item = {{"id", "bad"},
               {"createdAt", "2026-01-02T00:00:00+00:00"},
               {"rawText", "Привет"},
               {"text", "Привет 👋"},
               {"durationSeconds", 2.0},
               {"transcribeMs", 5},
               {"appName", "Notes"},
               {"language", "ru"}};
  if (value.is_discarded())
    item.erase(key);
  else
    item[key] = std::move(value);
  return item;
}

// 1e39 is an ordinary double but lies beyond the largest float, about 3.4e38, so that row is
// refused for its range and not for its type.
INSTANTIATE_TEST_SUITE_P(
    Rows, UnreadableItem,
    ::testing::Values(
        BadItem{"NullDuration", "entries", bad_entry("durationSeconds", nullptr), "invalid type: null, expected f32"},
        BadItem{"DurationBeyondF32", "entries", bad_entry("durationSeconds", 1e39), "expected a finite f32"},
        BadItem{"NoAppName", "entries", bad_entry("appName", Json(Json::value_t::discarded)),
                "missing field `appName`"},
        BadItem{"TextAsNumber", "entries", bad_entry("text", 5), "text: invalid type: number"},
        BadItem{"ReplacementWithoutLearned", "replacements", Json{{"id", "bad"}, {"heard", "a"}, {"corrected", "b"}},
                "missing field `learned`"}),
    [](const auto& info) { return info.param.name; });

// Unlike a single bad item, a list of the wrong type cannot be skipped and carried along. A writer
// that treated it as empty would replace the user's data, so the commands have to fail and leave
// the file as it is.
TEST_F(Store, AHistoryThatIsNoListFailsEveryWriterAndLeavesTheFile) {
  const std::string text = R"({"workspace":{"entries":{"id":"a"}}})";
  write(history::kStoreFile, text);
  // The arguments are complete and valid, so the failures below come from reading the store and
  // not from the arguments.
  const Json whole = history::to_json(entry("b", "2026-01-02T00:00:00+00:00"));
  const std::vector<std::pair<std::string, Json>> calls{
      {"dictation_history", Json::object()},
      {"dictation_edit_history", {{"id", "a"}, {"text", "y"}, {"restore", false}}},
      {"dictation_delete_history", {{"id", nullptr}}},
      {"dictation_restore_history", {{"entry", whole}}},
      {"dictation_save_replacement", {{"heard", "Jon"}, {"corrected", "John"}}},
      {"dictation_delete_replacement", {{"id", "r"}}}};
  for (const auto& [name, args] : calls)
    EXPECT_TRUE(failure(name, args).starts_with("Could not read dictation history: ")) << name;
  EXPECT_FALSE(history::append(app_, entry("c", "2026-01-03T00:00:00+00:00")));
  auto learned = history::learn(app_, "call Jon", "call John");
  ASSERT_FALSE(learned);
  EXPECT_TRUE(learned.error().starts_with("Could not read dictation history: ")) << learned.error();
  // These two have no way to return an error and answer as if there were nothing stored.
  EXPECT_TRUE(history::replacements(app_).empty());
  EXPECT_EQ(history::latest_text(app_), std::nullopt);
  EXPECT_EQ(read_file(file(history::kStoreFile)), text);
  EXPECT_EQ(changes(), 0u);
}

TEST_F(Store, ARestoreWithADurationNoF32HoldsIsRefusedAtTheDoor) {
  // All three are finite doubles outside the range of a float. The error has to name the member,
  // and as no file appears, the entry was refused before the store was written.
  for (const double duration : {1e39, -1e39, 1e300}) {
    Json whole = history::to_json(entry("b", "2026-01-02T00:00:00+00:00"));
    whole["durationSeconds"] = duration;
    const std::string refused = failure("dictation_restore_history", {{"entry", whole}});
    EXPECT_NE(refused.find("durationSeconds"), std::string::npos) << refused;
  }
  EXPECT_FALSE(fs::exists(file(history::kStoreFile)));
  EXPECT_EQ(changes(), 0u);
  // The largest finite f32 still fits.
  Json largest = history::to_json(entry("c", "2026-01-02T00:00:00+00:00"));
  // A float converts to double without loss, so this is the exact upper limit. Reading it back
  // after the cache is emptied shows that the written number is still accepted on load.
  largest["durationSeconds"] = static_cast<double>(std::numeric_limits<float>::max());
  ok("dictation_restore_history", {{"entry", largest}});
  platform::kv_store::reset_cache();
  EXPECT_EQ(ok("dictation_history")["entries"].size(), 1u);
}

TEST_F(Store, ARestoreArgumentWithoutAppNameIsRefusedBeforeAnythingIsRead) {
  Json partial = history::to_json(entry("b", "2026-01-02T00:00:00+00:00"));
  // One member is taken from an otherwise valid entry, so the refusal has to name that member, and
  // no store file may be created.
  partial.erase("appName");
  EXPECT_NE(failure("dictation_restore_history", {{"entry", partial}}).find("appName"), std::string::npos);
  EXPECT_FALSE(fs::exists(file(history::kStoreFile)));
}

TEST_F(Store, AppendKeepsTheNewest500) {
  std::vector<history::Entry> entries;
  // The list starts at the limit of 500. The new entry goes to the front and pushes out the last
  // one, e499, which leaves e498 at the end.
  for (int i = 0; i < 500; ++i) entries.push_back(entry("e" + std::to_string(i), "2026-01-01T00:00:00+00:00"));
  store_entries(entries);
  ASSERT_TRUE(history::append(app_, entry("new", "2026-02-01T00:00:00+00:00")));
  const auto workspace = stored();
  ASSERT_EQ(workspace.entries.size(), 500u);
  EXPECT_EQ(workspace.entries.front().id, "new");
  EXPECT_EQ(workspace.entries.back().id, "e498");
  EXPECT_EQ(changes(), 1u);
}

TEST_F(Store, RestorePutsTheEntryWhereItsTimeSaysAfterEqualTimes) {
  // The list runs from newest to oldest. b2 has the same time as b1 and must go behind it, so a
  // restore does not reorder entries that were already there.
  store_entries({entry("c", "2026-01-03T00:00:00+00:00"), entry("b1", "2026-01-02T00:00:00+00:00"),
                 entry("a", "2026-01-01T00:00:00+00:00")});
  ok("dictation_restore_history", {{"entry", history::to_json(entry("b2", "2026-01-02T00:00:00+00:00"))}});
  std::vector<std::string> ids;
  for (const auto& e : stored().entries) ids.push_back(e.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"c", "b1", "b2", "a"}));
  // Still present: only sorted again, and still announced.
  ok("dictation_restore_history", {{"entry", history::to_json(entry("a", "2026-01-01T00:00:00+00:00"))}});
  EXPECT_EQ(stored().entries.size(), 4u);
  EXPECT_EQ(changes(), 2u);
}

TEST_F(Store, RestoringTheOldestIntoAFullHistoryLeavesItOut) {
  std::vector<history::Entry> entries;
  for (int i = 0; i < 500; ++i) entries.push_back(entry("e" + std::to_string(i), "2026-01-02T00:00:00+00:00"));
  store_entries(entries);
  // The command succeeds although the entry does not stay: it sorts to place 501, behind 500 newer
  // ones, and the limit cuts it off again.
  ok("dictation_restore_history", {{"entry", history::to_json(entry("old", "2026-01-01T00:00:00+00:00"))}});
  const auto workspace = stored();
  EXPECT_EQ(workspace.entries.size(), 500u);
  EXPECT_EQ(workspace.entries.back().id, "e499");
}

TEST_F(Store, RestoreAndEditLimits) {
  store_entries({entry("a", "2026-01-01T00:00:00+00:00")});
  struct Row {
    const char* name;
    std::function<std::string()> call;
    // Holds the complete error message otherwise, so a row pins the wording as well as the
    // refusal.
    std::string expected;  // empty: succeeds
  };
  const std::string bytes_50000(50'000, 'x');
  // "ä" takes two bytes in UTF-8. A restore counts bytes and an edit counts code points, so these
  // 50,000 characters (100,000 bytes) are too long for the one and just fit the other.
  const std::string umlauts_50000 = [] {
    std::string s;
    for (int i = 0; i < 50'000; ++i) s += "ä";
    return s;
  }();
  // Returns a call to be made later, in the loop below, so the text is captured by value: the
  // parameter is gone by then. The answer is reduced to its error message, empty on success.
  auto restore = [&](std::string text) {
    return [this, text] {
      auto answer = call("dictation_restore_history",
                         {{"entry", history::to_json(entry("r", "2026-01-02T00:00:00+00:00", text))}});
      return answer ? std::string() : answer.error();
    };
  };
  // Takes JSON instead of a string so that a row can pass null. In the blanks row a no-break space
  // counts as blank too.
  auto edit = [&](Json text, bool restore_raw = false) {
    return [this, text, restore_raw] {
      auto answer = call("dictation_edit_history", {{"id", "a"}, {"text", text}, {"restore", restore_raw}});
      return answer ? std::string() : answer.error();
    };
  };
  const std::vector<Row> rows{
      {"restore 50,000 bytes", restore(bytes_50000), ""},
      {"restore 50,001 bytes", restore(bytes_50000 + "x"), "Dictation is too long"},
      {"restore 50,000 umlauts (100,000 bytes)", restore(umlauts_50000), "Dictation is too long"},
      {"edit 50,000 code points", edit(umlauts_50000), ""},
      {"edit 50,001 code points", edit(umlauts_50000 + "ä"), "Enter between 1 and 50,000 characters"},
      {"edit blanks only", edit("  \u00a0\t "), "Enter between 1 and 50,000 characters"},
      {"edit null", edit(nullptr), "Enter between 1 and 50,000 characters"},
      {"edit unknown id",
       [this] {
         auto answer = call("dictation_edit_history", {{"id", "gone"}, {"text", "x"}, {"restore", false}});
         return answer ? std::string() : answer.error();
       },
       "Dictation no longer exists"},
  };
  // The rows share one store and run in order. A success must raise exactly one change event and a
  // refusal none, which is why the count is taken before each call.
  for (const auto& row : rows) {
    const std::size_t before = changes();
    EXPECT_EQ(row.call(), row.expected) << row.name;
    EXPECT_EQ(changes() - before, row.expected.empty() ? 1u : 0u) << row.name;
  }
}

TEST_F(Store, EditTrimsAndARestoreEditTakesTheRawTextAndLearnsNothing) {
  // Stored before "b" although it is older, so the check below would notice an edit that sorts the
  // list or moves the entry to the front.
  auto first = entry("a", "2026-01-01T00:00:00+00:00", "call Jon");
  store_entries({first, entry("b", "2026-01-02T00:00:00+00:00")});
  // The edit command reads this setting from the store, and learning has to be on for the first
  // half of the test.
  write(settings::kStoreFile, R"({"settings":{"enabled":false,"shortcut":"CmdRight","learnCorrections":true}})");
  // The text is trimmed to "call John". Compared with "call Jon" it differs in one word, which
  // gives the learned pair Jon and John.
  ok("dictation_edit_history", {{"id", "a"}, {"text", "  call John \n"}, {"restore", false}});
  auto workspace = stored();
  EXPECT_EQ(workspace.entries[0].id, "a");  // keeps its place
  EXPECT_EQ(workspace.entries[0].text, "call John");
  EXPECT_EQ(workspace.entries[0].raw_text, "call Jon");
  ASSERT_EQ(workspace.replacements.size(), 1u);
  EXPECT_EQ(workspace.replacements[0].heard, "Jon");
  EXPECT_EQ(workspace.replacements[0].corrected, "John");
  EXPECT_TRUE(workspace.replacements[0].learned);

  // With `restore` set, the text argument is ignored and the raw text comes back. Going from John
  // to Jon is not taken as a correction, so the number of replacements stays at one.
  ok("dictation_edit_history", {{"id", "a"}, {"text", "ignored"}, {"restore", true}});
  workspace = stored();
  EXPECT_EQ(workspace.entries[0].text, "call Jon");
  EXPECT_EQ(workspace.replacements.size(), 1u);
}

// No settings file is written, so the default record applies, where learning is off. The edit is
// the same one that teaches Jon and John when learning is on.
TEST_F(Store, EditLearnsNothingWithLearningOff) {
  store_entries({entry("a", "2026-01-01T00:00:00+00:00", "call Jon")});
  ok("dictation_edit_history", {{"id", "a"}, {"text", "call John"}, {"restore", false}});
  EXPECT_TRUE(stored().replacements.empty());
}

TEST_F(Store, DeleteWithoutIdClearsEntriesAndKeepsReplacements) {
  store_entries({entry("a", "2026-01-01T00:00:00+00:00"), entry("b", "2026-01-01T00:00:00+00:00")},
                {{"r", "Jon", "John", false}});
  ok("dictation_delete_history", {{"id", "a"}});
  EXPECT_EQ(stored().entries.size(), 1u);
  // An unknown id is no error, and it is announced like the others. That makes four changes in
  // all: two deletes by id, the clearing and the removed replacement.
  ok("dictation_delete_history", {{"id", "unknown"}});
  ok("dictation_delete_history", {{"id", nullptr}});
  EXPECT_TRUE(stored().entries.empty());
  EXPECT_EQ(stored().replacements.size(), 1u);
  ok("dictation_delete_replacement", {{"id", "r"}});
  EXPECT_TRUE(stored().replacements.empty());
  EXPECT_EQ(changes(), 4u);
}

TEST_F(Store, SavingAKnownPhraseUpdatesItEvenWhenFull) {
  // One phrase plus 499 generated ones makes 500, the limit.
  std::vector<history::Replacement> replacements{{"keep", "anna marie", "Anna-Marie", true}};
  for (int i = 1; i < 500; ++i) replacements.push_back({"r" + std::to_string(i), "w" + std::to_string(i), "x", false});
  store_entries({}, replacements);
  ok("dictation_save_replacement", {{"heard", "Anna Marie"}, {"corrected", "Anna Maria"}});
  auto stored_list = stored().replacements;
  // The phrase is matched without regard to case. The update keeps the id and the stored spelling
  // of what was heard, takes the new correction, and clears the learned flag because it was now
  // saved by hand. As nothing is added, the limit does not stand in the way.
  EXPECT_EQ(stored_list.front(), (history::Replacement{"keep", "anna marie", "Anna Maria", false}));
  EXPECT_EQ(failure("dictation_save_replacement", {{"heard", "new one"}, {"corrected", "x"}}),
            "You can save up to 500 phrases");
  EXPECT_EQ(stored().replacements.size(), 500u);
  // The update counts; the refused phrase must not announce anything.
  EXPECT_EQ(changes(), 1u);
}

TEST_F(Store, ReplacementPhraseLimitsCountBytes) {
  // 198 ASCII bytes + "ä" (2 bytes) = 200 bytes; one more ASCII byte makes 201.
  const std::string phrase_200 = std::string(198, 'a') + "ä";
  struct Row {
    std::string heard, corrected;
    bool accepted;
  };
  // The heard phrase may have up to 200 bytes and its replacement up to 500, and neither may be
  // blank. The refused phrase of 201 bytes has just 200 characters, so a limit that counted
  // characters would let it through.
  for (const Row& row :
       {Row{phrase_200, "x", true}, Row{"b" + phrase_200, "x", false}, Row{"  ", "x", false},
        Row{"y", std::string(500, 'c'), true}, Row{"z", std::string(501, 'c'), false}, Row{"q", " \t", false}}) {
    auto answer = call("dictation_save_replacement", {{"heard", row.heard}, {"corrected", row.corrected}});
    EXPECT_EQ(answer.has_value(), row.accepted) << row.heard.size() << "/" << row.corrected.size();
    if (!row.accepted) {
      EXPECT_EQ(answer.error(), "Enter a short phrase and its replacement");
    }
  }
  // The two accepted rows: the phrase of 200 bytes, and "y" with its replacement of 500.
  EXPECT_EQ(stored().replacements.size(), 2u);
}

TEST_F(Store, LearnStopsAt500AndNeverOverridesAKnownPhrase) {
  // 1 + 498 phrases make 499, one below the limit.
  std::vector<history::Replacement> replacements{{"saved", "JON", "Jonathan", false}};
  for (int i = 1; i < 499; ++i) replacements.push_back({"r" + std::to_string(i), "w" + std::to_string(i), "x", false});
  store_entries({}, replacements);
  // Three pairs: Jon (known as JON), Mira -> Myra, Bert -> Burt; room for one.
  const std::string before = "call Jon and Mira and Bert today please now";
  const std::string after = "call John and Myra and Burt today please now";
  // Secures the premise: with fewer pairs the limit would not be reached and the test would prove
  // nothing.
  ASSERT_EQ(text::learn(before, after).size(), 3u);
  auto learned = history::learn(app_, before, after);
  ASSERT_TRUE(learned) << learned.error();
  // The result counts the phrases added, not the pairs found. Jon is skipped because "JON" matches
  // it without regard to case, and unlike a save by hand, learning leaves the known phrase as it
  // is. Mira takes the last place and Bert finds none.
  EXPECT_EQ(*learned, 1u);
  const auto list = stored().replacements;
  ASSERT_EQ(list.size(), 500u);
  EXPECT_EQ(list.front(), (history::Replacement{"saved", "JON", "Jonathan", false}));
  EXPECT_EQ(list.back().heard, "Mira");
  EXPECT_TRUE(list.back().learned);
  const std::size_t announced = changes();
  EXPECT_EQ(history::learn(app_, "Hello", "Hello!"), 0u);
  EXPECT_EQ(changes(), announced);  // nothing learned: nothing written
}

TEST_F(Store, LatestTextTakesTheGreatestTimeAndTheLastOfEqualOnes) {
  // Stored out of order on purpose: the answer must follow from the times and not from the place
  // in the list. "b" and "c" share the greatest time and "d" is one second earlier, so the later
  // of the two equal ones, "third", is expected.
  store_entries({entry("a", "2026-01-01T00:00:00.5+00:00", "first"), entry("b", "2026-01-02T00:00:00+00:00", "second"),
                 entry("c", "2026-01-02T00:00:00+00:00", "third"), entry("d", "2026-01-01T23:59:59+00:00", "fourth")});
  EXPECT_EQ(history::latest_text(app_), "third");
}

TEST_F(Store, ConcurrentAppendsLoseNothing) {
  std::vector<std::thread> threads;
  // 8 threads with 50 appends each give 400 entries, below the limit of 500, so a missing one
  // cannot have been cut off. An append reads the list, changes it and writes it back; two that
  // overlapped would lose an entry and show in the count.
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([this, t] {
      for (int i = 0; i < 50; ++i)
        EXPECT_TRUE(
            history::append(app_, entry(std::to_string(t) + "-" + std::to_string(i), "2026-01-01T00:00:00+00:00")));
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(stored().entries.size(), 400u);
  EXPECT_EQ(changes(), 400u);
}

// ---- correction learning ----

struct Correction {
  const char* before;
  const char* after;
  std::vector<text::Pair> learned;
};

class Learning : public ::testing::TestWithParam<Correction> {};

TEST_P(Learning, LearnsOnlySmallSafeWordChanges) {
  EXPECT_EQ(text::learn(GetParam().before, GetParam().after), GetParam().learned)
      << GetParam().before << " -> " << GetParam().after;
}

// Puts a blank between the words and none at the ends, so the text has exactly `count` words and
// another one can be added after a blank.
std::string words_of(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += (i ? " word" : "word");
  return text;
}

// Neighbouring changed words form one pair, as in "new york" to "New York", and a change of case
// alone is enough ("iphone"). Words added or removed teach nothing, nor does a change of
// punctuation. Swapping Monday for Friday or "two" for "2" changes what was said rather than how a
// name is spelled, and is left out too.
INSTANTIATE_TEST_SUITE_P(
    Table, Learning,
    ::testing::Values(
        Correction{"meet me in new york tomorrow", "meet me in New York tomorrow", {{"new york", "New York"}}},
        Correction{"I sent teh file", "I sent the file", {}}, Correction{"call Jon", "call John", {{"Jon", "John"}}},
        Correction{"version two", "version 2", {}}, Correction{"we met on Monday", "we met on Friday", {}},
        Correction{"a b c d e f g h i j k", "A b C d E f G h I j K", {}},      // five places
        Correction{"one two three four five", "uno two tres four cinco", {}},  // 3 of limit 2
        Correction{"thanks", "thanks a lot", {}}, Correction{"thanks a lot", "thanks", {}},
        Correction{"Hello", "Hello!", {}}, Correction{"my iphone broke", "my iPhone broke", {{"iphone", "iPhone"}}},
        Correction{"grüße von müller", "grüße von Müller", {{"müller", "Müller"}}}, Correction{"", "anything", {}}));

TEST(LearningLimits, A501WordTextLearnsNothing) {
  // 500 words and "Jon" make 501. The same change at the end of 499 words is learned, so a text of
  // exactly 500 words is still within the limit.
  const std::string before = words_of(500) + " Jon";
  const std::string after = words_of(500) + " John";
  EXPECT_TRUE(text::learn(before, after).empty());
  EXPECT_EQ(text::learn(words_of(499) + " Jon", words_of(499) + " John"), (std::vector<text::Pair>{{"Jon", "John"}}));
}

TEST(LearningWords, StripsNonAlphanumericEnds) {
  // Only the ends of a word are stripped: the apostrophe in "don't" and the point in "3.5" stay,
  // while the percent sign goes. A dash on its own leaves nothing and gives no word, and the "ë"
  // at the end of "Zoë" counts as a letter.
  EXPECT_EQ(text::words("Hello, — don't «Zoë» 3.5%"), (std::vector<std::string>{"Hello", "don't", "Zoë", "3.5"}));
}

}  // namespace
}  // namespace dictation
