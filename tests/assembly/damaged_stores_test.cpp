// Store files damaged as disks and crashes damage them (a cut tail, a NaN, a stray byte after the end, an
// entry overwritten), under the real executable: the good entries are listed, the next save keeps them, the
// damaged file is set aside byte for byte and the user is told once where it lies.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <random>

#include "app/app_process.h"
#include "core/files.h"

namespace {

using namespace testing_app;
using core::Json;

// A list store as the application writes it (sorted keys, two-space indentation) and where its elements lie.
struct ListFile {
  std::string name;               // "dictation-history.json"
  std::vector<std::string> path;  // the keys down to the list
  Json elements;
  std::string text;

  // Wraps the list from the innermost key outwards, hence the reverse loop: {"workspace",
  // "entries"} gives {"workspace": {"entries": [...]}}. The loop starts from the member elements,
  // because list has been moved from by then.
  ListFile(std::string file, std::vector<std::string> keys, Json list)
      : name(std::move(file)), path(std::move(keys)), elements(std::move(list)) {
    Json document = elements;
    for (auto key = path.rbegin(); key != path.rend(); ++key) document = Json{{*key, document}};
    text = core::sorted_keys(document).dump(2) + "\n";
  }
  // Finds element i as half-open byte offsets into text, from the indentation of its opening brace
  // to just past its closing brace; the comma after it stays outside. The quoted id is looked up
  // first and the search goes back from there. A brace counts only at the exact depth of the list,
  // so nested objects such as headers and includes do not end the element early. This relies on
  // the two-space layout made by the constructor.
  std::pair<std::size_t, std::size_t> range(std::size_t i) const {
    const std::string id = "\"" + elements[i]["id"].get<std::string>() + "\"";
    const std::size_t start = text.rfind("\n    " + std::string(2 * (path.size() - 1), ' ') + "{", text.find(id)) + 1;
    std::size_t end = text.find("\n    " + std::string(2 * (path.size() - 1), ' ') + "}", start);
    // Six is the length of a newline, four spaces and the brace; each key beyond the first adds
    // two spaces. That makes 6 for webhooks.json and 8 for dictation-history.json.
    return {start, end + 6 + 2 * (path.size() - 1)};
  }
};

ListFile history() {
  const std::vector<std::string> words = {"会議は三時に始まります", "Привет, как дела? {скобки}",
                                          "Grüße aus München 👋"};
  Json entries = Json::array();
  // The durations come out as 2.5, 3.5 and 4.5. The NaN damage searches for the literal 3.5 of the
  // middle entry, so changing this formula breaks that case.
  for (std::size_t i = 0; i < words.size(); ++i)
    entries.push_back({{"id", "0b7c5e1a-4f2d-4c8e-9a61-00000000000" + std::to_string(i)},
                       {"createdAt", "2026-03-05T09:1" + std::to_string(i) + ":42.123+00:00"},
                       {"rawText", words[i]},
                       {"text", words[i]},
                       {"durationSeconds", 2.5 + static_cast<double>(i)},
                       {"transcribeMs", 300 + i},
                       {"appName", "Editor"},
                       {"language", i == 0   ? "ja"
                                    : i == 1 ? "ru"
                                             : "de"}});
  return ListFile("dictation-history.json", {"workspace", "entries"}, entries);
}

// This list lies one key deep where the history lies two deep, so both depths of range() are used.
// The middle element has autoSend true, which gives the NaN damage a value to replace.
ListFile webhooks() {
  Json endpoints = Json::array();
  for (int i = 0; i < 3; ++i)
    endpoints.push_back({{"id", "hook-" + std::to_string(i)},
                         {"label", i == 1 ? "Отчёты" : "Team " + std::to_string(i)},
                         {"url", "https://hooks.example/" + std::to_string(i) + "/in"},
                         {"enabled", true},
                         {"secret", ""},
                         {"headers", Json::array({{{"name", "X-Team"}, {"value", ""}}})},
                         {"includes",
                          {{"summary", true},
                           {"transcript", true},
                           {"segments", false},
                           {"parvolenMetadata", true},
                           {"actionItems", true}}},
                         {"autoSend", i != 2}});
  return ListFile("webhooks.json", {"endpoints"}, endpoints);
}

// One way to spoil a file, applied to both stores. The indices in good must match what apply
// leaves intact, since the test derives its expected ids from them. apply is a plain function
// pointer, so the lambdas below cannot capture anything.
struct Damage {
  const char* name;
  std::vector<std::size_t> good;  // the elements still readable
  std::string (*apply)(const ListFile&);
};

const Damage kDamages[] = {
    {"a cut tail",
     {0, 1},
     [](const ListFile& file) { return file.text.substr(0, (file.range(2).first + file.range(2).second) / 2); }},
    {"a NaN",
     {0, 2},
     [](const ListFile& file) {
       std::string text = file.text;
       const auto [start, end] = file.range(1);
       // The second test on the position keeps the match inside the middle element, as find would
       // otherwise run on into the next one. Webhooks have a true value there; history entries
       // hold no booleans and fall back to the duration 3.5.
       const std::size_t at = text.find(": true", start) != std::string::npos && text.find(": true", start) < end
                                  ? text.find(": true", start)
                                  : text.find(": 3.5", start);
       // Replaces from the colon up to the next comma or line end, so ": true," becomes ": NaN,".
       // The separators stay in place and the number is the sole thing JSON does not allow.
       return text.replace(at, text.find_first_of(",\n", at) - at, ": NaN");
     }},
    {"a stray byte after the end", {0, 1, 2}, [](const ListFile& file) { return file.text + "}"; }},
    {"the middle entry overwritten",
     {0, 2},
     [](const ListFile& file) {
       std::string text = file.text;
       // The fixed seed gives the same bytes on every run, because the standard defines the output
       // of mt19937. A failure can therefore be repeated.
       std::mt19937 random(61);
       const auto [start, end] = file.range(1);
       // The bytes may include quotes, braces, line breaks and invalid UTF-8, so the reader has to
       // find the third element again after arbitrary content. The comma behind the element
       // survives, as end lies before it.
       for (std::size_t at = start; at < end; ++at) text[at] = static_cast<char>(random() % 256);
       return text;
     }},
};

// An object without an id shows up as "?" and so fails the comparison instead of vanishing. A null
// list gives no ids, which is how a failed call surfaces here.
std::vector<std::string> ids(const Json& list) {
  std::vector<std::string> out;
  for (const Json& item : list) out.push_back(item.value("id", std::string("?")));
  return out;
}
std::vector<std::string> ids(const ListFile& file, const std::vector<std::size_t>& which) {
  std::vector<std::string> out;
  for (std::size_t i : which) out.push_back(file.elements[i]["id"]);
  return out;
}

class DamagedStores : public ::testing::TestWithParam<Damage> {
 protected:
  // The folder has to exist before plant() writes to it, since the application has not run yet at
  // that point.
  void SetUp() override { fs::create_directories(environment_.data_dir()); }

  void plant(const ListFile& file, const std::string& text) {
    // As an earlier version left it: readable by everyone.
    ASSERT_TRUE(core::files::write_atomic(environment_.data_dir() / file.name, text, 0644));
  }
  // Returns the "value" part of an answer. A failed call is recorded as a test failure and gives
  // null or whatever value came with it, so the test carries on and shows its later mismatches
  // too.
  Json ok(const std::string& base, const std::string& command, const Json& args = Json::object()) {
    const Json answer = invoke(base, command, args);
    if (!answer.is_object()) {
      ADD_FAILURE() << command << ": no answer";
      return Json();
    }
    EXPECT_EQ(answer.value("ok", false), true) << command << ": " << answer.dump();
    return answer.value("value", Json());
  }
  // Matches on the prefix alone because the rest of the name is chosen by the application. The
  // order of a directory listing is unspecified, so callers check the count before using the first
  // path.
  std::vector<fs::path> set_aside(const ListFile& file) const {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(environment_.data_dir()))
      if (entry.path().filename().string().starts_with(file.name + ".damaged-")) found.push_back(entry.path());
    return found;
  }
  // Reads the notifications recorded by the headless shell and keeps those about this file. An
  // answer that is not JSON gives an empty list, which the waiting loop in the test treats as a
  // reason to ask again.
  std::vector<std::string> notices(const std::string& base, const ListFile& file) {
    Json state =
        Json::parse(curl({"-H", std::string("X-Parvolen-Token: ") + kToken, base + "/ipc/shell"}).body, nullptr, false);
    if (!state.is_object()) return {};
    std::vector<std::string> bodies;
    for (const Json& shown : state.value("notifications", Json::array()))
      if (shown.value("body", "").starts_with("Part of " + file.name + " could not be read."))
        bodies.push_back(shown["body"]);
    return bodies;
  }
  // Reads the file from the disk rather than asking the application, so it proves what was saved.
  // A missing file, broken JSON or an absent key ends in null, whose id list is empty.
  Json stored(const ListFile& file) const {
    Json value = Json::parse(core::files::read_all(environment_.data_dir() / file.name).value_or(""), nullptr, false);
    for (const auto& key : file.path) value = value.is_object() ? value.value(key, Json()) : Json();
    return value;
  }
  unsigned mode(const ListFile& file) const {
    struct stat facts {};
    ::stat((environment_.data_dir() / file.name).c_str(), &facts);
    return facts.st_mode & 0777;
  }

  AppEnvironment environment_;
};

TEST_P(DamagedStores, TheGoodEntriesAreListedKeptAndTheDamagedFileSetAside) {
  const Damage& damage = GetParam();
  const ListFile history_file = history(), webhooks_file = webhooks();
  const std::string damaged_history = damage.apply(history_file), damaged_webhooks = damage.apply(webhooks_file);
  plant(history_file, damaged_history);
  plant(webhooks_file, damaged_webhooks);
  const std::map<std::string, std::string> env = {{"PARVOLEN_CREDENTIALS", "memory"}};

  {
    // The inner scope ends this process before the second start further down, which uses the same
    // environment.
    AppProcess app(environment_, env);
    auto base = wait_for_url(environment_);
    ASSERT_TRUE(base) << app.log();
    EXPECT_EQ(ids(ok(*base, "dictation_history")["entries"]), ids(history_file, damage.good)) << app.log();
    EXPECT_EQ(ids(ok(*base, "webhook_list")), ids(webhooks_file, damage.good)) << app.log();

    // Set aside as they were, each said once to the user and in the log.
    for (const auto& [file, text] : {std::pair{&history_file, &damaged_history}, {&webhooks_file, &damaged_webhooks}}) {
      const auto kept = set_aside(*file);
      ASSERT_EQ(kept.size(), 1u) << file->name;
      EXPECT_EQ(core::files::read_all(kept[0]).value_or(""), *text);
      EXPECT_TRUE(app.wait_for_log("set aside as " + kept[0].string())) << app.log();
      // The notice may arrive later than the list answers, so it is polled for up to 20 seconds.
      const auto deadline = std::chrono::steady_clock::now() + 20s;
      while (notices(*base, *file).empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(50ms);
      // Asked once more after the wait: the loop stops at the first notice, while the next line
      // requires exactly one.
      const auto told = notices(*base, *file);
      ASSERT_EQ(told.size(), 1u) << file->name << "\n" << app.log();
      EXPECT_NE(told[0].find(kept[0].filename().string()), std::string::npos) << told[0];
    }

    // The next save of each keeps the good entries and adds its own, in a file private to the user.
    ok(*base, "dictation_save_replacement", {{"heard", "Straße"}, {"corrected", "Strasse"}});
    EXPECT_EQ(ids(stored(history_file)), ids(history_file, damage.good));
    const Json saved =
        ok(*base, "webhook_save", {{"endpoint", {{"id", "hook-new"}, {"url", "https://hooks.example/new"}}}});
    auto expected = ids(webhooks_file, damage.good);
    // The new endpoint goes to the end. After a cut tail, for instance, the list reads hook-0,
    // hook-1, hook-new.
    expected.push_back("hook-new");
    EXPECT_EQ(ids(saved), expected);
    EXPECT_EQ(ids(stored(webhooks_file)), expected);
    // Both files were planted with mode 0644, so 0600 shows that the save tightened them.
    EXPECT_EQ(mode(history_file), 0600u);
    EXPECT_EQ(mode(webhooks_file), 0600u);
    EXPECT_EQ(app.terminate(), 0) << app.log();
  }

  // The next start reads the saved files whole: nothing more is set aside and nothing more is said.
  fs::remove(environment_.url_file());
  AppProcess again(environment_, env);
  auto base = wait_for_url(environment_);
  ASSERT_TRUE(base) << again.log();
  auto expected = ids(webhooks_file, damage.good);
  expected.push_back("hook-new");
  EXPECT_EQ(ids(ok(*base, "dictation_history")["entries"]), ids(history_file, damage.good));
  EXPECT_EQ(ids(ok(*base, "webhook_list")), expected);
  // Still the one copy from the first run; a second would mean that the saved file was again taken
  // for damaged.
  EXPECT_EQ(set_aside(history_file).size(), 1u);
  EXPECT_EQ(set_aside(webhooks_file).size(), 1u);
  EXPECT_TRUE(notices(*base, history_file).empty());
  EXPECT_EQ(again.terminate(), 0) << again.log();
}

INSTANTIATE_TEST_SUITE_P(Stores, DamagedStores, ::testing::ValuesIn(kDamages), [](const auto& info) {
  std::string name;
  // Test names may hold only letters, digits and underscores, so "a cut tail" becomes
  // "a_cut_tail". The cast is needed because isalnum is undefined for negative char values.
  for (char c : std::string(info.param.name)) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
});

}  // namespace
