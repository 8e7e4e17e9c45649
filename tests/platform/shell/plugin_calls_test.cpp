// The shell's plug-in calls answered by the headless back end over its HTTP transport.
#include "platform/kv_store/kv_store.h"
#include "platform/shell/headless_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace platform::shell::headless {
namespace {

using core::Json;

// The envelope of a successful call; a call without a result still carries "value", as null.
Json ok(const Json& value) { return {{"ok", true}, {"value", value}}; }
Json refused(const std::string& error) { return {{"ok", false}, {"error", error}}; }

// Runs plug-in calls against a shell with one window, "main", and with its user folders redirected
// into the test folder. The base fixture supplies the server, the client and folder_, so its SetUp
// has to run first.
class PluginCalls : public HeadlessFixture {
 protected:
  void SetUp() override {
    HeadlessFixture::SetUp();
    // The first element fixes the type as a pair of C strings, which lets the others be bare
    // braces. The environment belongs to the whole process, hence the override of existing values,
    // and it is set before any store is opened so that data lands under folder_.
    for (auto [name, sub] : {std::pair{"HOME", "home"}, {"XDG_DATA_HOME", "data"}, {"XDG_CONFIG_HOME", "config"},
                             {"XDG_CACHE_HOME", "cache"}, {"XDG_RUNTIME_DIR", "runtime"}}) {
      std::filesystem::create_directories(folder_ / sub);
      ::setenv(name, (folder_ / sub).c_str(), 1);
    }
    // Stores cached by an earlier test in this process would otherwise answer in place of this
    // test's empty data folder.
    kv_store::reset_cache();
    // As the application registers them at start.
    for (const char* name : {"single-instance", "notification", "store", "dialog", "updater", "process",
                             "global-shortcut", "clipboard-manager", "autostart"})
      shell_->register_plugin(name);
    // Only the label is set, so the 1100 by 700 expected in the window_size row is the size a
    // window gets by default.
    WindowOptions main;
    main.label = "main";
    ASSERT_TRUE(shell_->create_window(main));
  }
  void TearDown() override {
    HeadlessFixture::TearDown();
    // Done last, so that entries cached while the base fixture shuts down are dropped as well.
    kv_store::reset_cache();
  }

  // The window argument names the calling page's window, and permission depends on it:
  // "dictation-pill" may ask for the application name although no such window was created, while
  // "login" may not ask for the version.
  Json call(const std::string& cmd, const Json& args = Json::object(), const std::string& window = "main") {
    return post_json("/ipc/invoke", {{"cmd", cmd}, {"args", args}, {"window", window}});
  }
  // Uses EXPECT because ASSERT cannot be used in a function that returns a value. A failed request
  // therefore gives null, and malformed JSON gives a discarded value instead of an exception, so
  // the caller's own checks fail.
  Json shell_state() {
    auto result = client().Get("/ipc/shell", auth());
    EXPECT_TRUE(result && result->status == 200);
    return result ? Json::parse(result->body, nullptr, false) : Json();
  }
};

struct AnswerCase {
  std::string name;
  std::string cmd;
  Json args;
  std::string window;
  Json answer;
};

// PluginCalls already brings in the test base class, so only the parameter interface is added;
// TestWithParam would bring in a second one.
class PluginAnswers : public PluginCalls, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(PluginAnswers, MatchTheDesktopShell) {
  const auto& row = GetParam();
  EXPECT_EQ(call(row.cmd, row.args, row.window), row.answer);
  // handled() lists what the application's command handler received. It must stay empty for
  // refused calls too, not just for answered ones.
  EXPECT_TRUE(handled().empty()) << "plug-in calls never reach the command handler";
}

// Calls without arguments send an empty object, not null.
const Json kNone = Json::object();

// The refusals differ by cause, and the exact text is compared. A call may be barred for the
// window ("login"), barred for the pages (window|hide), aimed at an unregistered plug-in (fs),
// permitted but unanswered (is_fullscreen), or permitted but aimed at a window that does not exist
// (is_visible from "dictation-pill"). The store rows refuse parent, absolute and bare ".." paths
// alike. A missing key is no error: it answers ok with a null value and exists false.
INSTANTIATE_TEST_SUITE_P(
    Headless, PluginAnswers,
    ::testing::Values(
        AnswerCase{"app_version", "plugin:app|version", kNone, "main", ok("0.23.1")},
        AnswerCase{"app_name", "plugin:app|name", kNone, "main", ok("parvolen log")},
        AnswerCase{"app_identifier", "plugin:app|identifier", kNone, "main", ok("com.parvolen.app")},
        AnswerCase{"os_platform", "plugin:os|platform", kNone, "main", ok("linux")},
        AnswerCase{"os_other_query", "plugin:os|hostname", kNone, "main",
                   refused("`plugin:os|hostname` is not allowed for the application's pages")},
        AnswerCase{"window_visible", "plugin:window|is_visible", kNone, "main", ok(true)},
        AnswerCase{"window_size", "plugin:window|inner_size", kNone, "main", ok({{"width", 1100}, {"height", 700}})},
        AnswerCase{"window_all", "plugin:window|get_all_windows", kNone, "main", ok({"main"})},
        AnswerCase{"window_missing", "plugin:window|is_visible", kNone, "dictation-pill",
                   refused("window not found: dictation-pill")},
        AnswerCase{"window_granted_unanswered", "plugin:window|is_fullscreen", kNone, "main",
                   refused("`plugin:window|is_fullscreen` is not supported by this shell")},
        AnswerCase{"window_hide", "plugin:window|hide", kNone, "main",
                   refused("`plugin:window|hide` is not allowed for the application's pages")},
        AnswerCase{"window_resize", "plugin:window|set_size", {{"width", 10}, {"height", 10}}, "main",
                   refused("`plugin:window|set_size` is not allowed for the application's pages")},
        AnswerCase{"clipboard_not_granted", "plugin:clipboard-manager|read_text", kNone, "main",
                   refused("`plugin:clipboard-manager|read_text` is not allowed for the application's pages")},
        AnswerCase{"fs_not_registered", "plugin:fs|read_file", {{"path", "/etc/passwd"}}, "main",
                   refused("plug-in `fs` is not available")},
        AnswerCase{"unknown_plugin", "plugin:foo|bar", kNone, "main",
                   refused("`plugin:foo|bar` is not allowed for the application's pages")},
        AnswerCase{"no_operation", "plugin:store", kNone, "main",
                   refused("`plugin:store` is not allowed for the application's pages")},
        AnswerCase{"window_outside_capability", "plugin:app|version", kNone, "login",
                   refused("`plugin:app|version` is not allowed in window \"login\"")},
        AnswerCase{"pill_window", "plugin:app|name", kNone, "dictation-pill", ok("parvolen log")},
        AnswerCase{"notification_permission", "plugin:notification|request_permission", kNone, "main",
                   ok("granted")},
        AnswerCase{"autostart_off", "plugin:autostart|is_enabled", kNone, "main", ok(false)},
        AnswerCase{"event_listen", "plugin:event|listen", {{"event", "x"}}, "main", ok(nullptr)},
        AnswerCase{"event_without_name", "plugin:event|emit", {{"payload", 1}}, "main",
                   refused("missing field `event`")},
        AnswerCase{"event_without_target", "plugin:event|emit_to", {{"event", "x"}}, "main",
                   refused("missing field `target`")},
        AnswerCase{"store_path_escape", "plugin:store|get", {{"path", "../../outside.json"}, {"key", "x"}}, "main",
                   refused("a store is named by a file name in the application data folder")},
        AnswerCase{"store_absolute_path", "plugin:store|set", {{"path", "/tmp/x.json"}, {"key", "x"}}, "main",
                   refused("a store is named by a file name in the application data folder")},
        AnswerCase{"store_dot_dot", "plugin:store|get", {{"path", ".."}, {"key", "x"}}, "main",
                   refused("a store is named by a file name in the application data folder")},
        AnswerCase{"store_without_key", "plugin:store|get", {{"path", "a.json"}}, "main",
                   refused("missing field `key`")},
        AnswerCase{"store_missing_key", "plugin:store|get", {{"path", "a.json"}, {"key", "nope"}}, "main",
                   ok({{"value", nullptr}, {"exists", false}})}),
    [](const auto& info) { return info.param.name; });

TEST_F(PluginCalls, StoreRoundTripsThroughTheDataFolder) {
  const Json prefs = {{"path", "preferences.json"}};
  // Works on a copy, so prefs keeps just the path and each call adds its own key and value.
  auto with = [&](Json extra) {
    Json args = prefs;
    args.update(extra);
    return args;
  };
  EXPECT_EQ(call("plugin:store|load", prefs), ok("preferences.json"));
  EXPECT_EQ(call("plugin:store|set", with({{"key", "show_recording_notification"}, {"value", false}})), ok(nullptr));
  EXPECT_EQ(call("plugin:store|set", with({{"key", "language"}, {"value", {{"code", "de"}}}})), ok(nullptr));
  // Both values must be on disk from here on, since the file is read directly and the cache is
  // then dropped.
  EXPECT_EQ(call("plugin:store|save", prefs), ok(nullptr));

  // The folder is XDG_DATA_HOME from SetUp followed by the application identifier.
  const auto file = folder_ / "data" / "com.parvolen.app" / "preferences.json";
  ASSERT_TRUE(std::filesystem::exists(file));
  EXPECT_EQ(Json::parse(std::ifstream(file)),
            (Json{{"language", {{"code", "de"}}}, {"show_recording_notification", false}}));

  kv_store::reset_cache();  // the next answers come from the file
  // The stored value is itself false, so exists is what tells it apart from a missing key.
  EXPECT_EQ(call("plugin:store|get", with({{"key", "show_recording_notification"}})),
            ok({{"value", false}, {"exists", true}}));
  EXPECT_EQ(call("plugin:store|has", with({{"key", "language"}})), ok(true));
  EXPECT_EQ(call("plugin:store|length", prefs), ok(2));
  EXPECT_EQ(call("plugin:store|delete", with({{"key", "language"}})), ok(true));
  // The answer says whether something was removed, so the repeated delete gives false without
  // being an error.
  EXPECT_EQ(call("plugin:store|delete", with({{"key", "language"}})), ok(false));
  // Entries are [key, value] arrays. Json::array is spelled out because bare braces around a
  // string and a value would be read as an object.
  EXPECT_EQ(call("plugin:store|entries", prefs), ok(Json::array({Json::array({"show_recording_notification", false})})));
  EXPECT_EQ(call("plugin:store|keys", prefs), ok({"show_recording_notification"}));
  EXPECT_EQ(call("plugin:store|clear", prefs), ok(nullptr));
  EXPECT_EQ(call("plugin:store|length", prefs), ok(0));
}

TEST_F(PluginCalls, DialogsTakeTheScriptedAnswers) {
  // Answers are queued by type and used in call order. A file answer is a list of paths or null
  // for cancel; a message answer is the index of the pressed button, counted from 0.
  auto scripted = client().Post("/ipc/shell", auth(),
                                R"({"file_dialog": [["/music/a.wav"], ["/music/a.wav", "/music/b.wav"], null],
                                    "message_dialog": [0, 1]})",
                                "application/json");
  ASSERT_TRUE(scripted && scripted->status == 200);

  // Without "multiple" the one-element list is unwrapped to a plain string; the next call keeps
  // its list.
  EXPECT_EQ(call("plugin:dialog|open", {{"title", "Import audio"}}), ok("/music/a.wav"));
  EXPECT_EQ(call("plugin:dialog|open", {{"multiple", true}}), ok({"/music/a.wav", "/music/b.wav"}));
  // Save draws from the same queue as open, so it gets the third entry, null.
  EXPECT_EQ(call("plugin:dialog|save", {{"title", "Export"}}), ok(nullptr)) << "cancelled";
  EXPECT_EQ(call("plugin:dialog|ask", {{"title", "Delete"}, {"message", "Delete it?"}}), ok(true));
  EXPECT_EQ(call("plugin:dialog|confirm", {{"message", "Sure?"}}), ok(false)) << "the second button";
  // Both scripted button answers are used up by now, and the call still returns at once instead of
  // waiting for a user.
  EXPECT_EQ(call("plugin:dialog|message", {{"message", "Done"}}), ok(nullptr)) << "dismissed, unscripted";

  const Json dialogs = shell_state()["dialogs"];
  // Cancelled and unscripted dialogs are recorded too, in call order, which the indexes below rely
  // on.
  ASSERT_EQ(dialogs.size(), 6u) << dialogs.dump();
  EXPECT_EQ(dialogs[0]["title"], "Import audio");
  EXPECT_EQ(dialogs[0]["kind"], "open_file");
  EXPECT_EQ(dialogs[2]["kind"], "save_file");
  // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(dialogs[3]["buttons"], (Json{"Yes", "No"}));
  EXPECT_EQ(dialogs[3]["title"], "Delete");
  EXPECT_EQ(dialogs[4]["buttons"], (Json{"OK", "Cancel"}));
  EXPECT_EQ(dialogs[5]["buttons"], (Json{"OK"}));
  // No title was passed, so the dialog falls back to the application name.
  EXPECT_EQ(dialogs[5]["title"], "parvolen log");
}

// Changes made through plug-in calls are read back from the shell's state, and for autostart and
// the title also through the matching plug-in query.
TEST_F(PluginCalls, ShellStateRecordsWhatThePagesAsked) {
  EXPECT_EQ(call("plugin:notification|notify", {{"title", "Recording saved"}, {"body", "Notes are ready"}}),
            ok(nullptr));
  EXPECT_EQ(call("plugin:autostart|enable"), ok(nullptr));
  EXPECT_EQ(call("plugin:autostart|is_enabled"), ok(true));
  EXPECT_EQ(call("plugin:window|set_title", {{"value", "Meeting"}}), ok(nullptr));
  EXPECT_EQ(call("plugin:window|title"), ok("Meeting"));

  const Json state = shell_state();
  // Fields the page left out appear as null rather than being absent.
  EXPECT_EQ(state["notifications"],
            (Json::array({{{"title", "Recording saved"}, {"body", "Notes are ready"}, {"icon", nullptr},
                           {"sound", nullptr}}})));
  EXPECT_EQ(state["autostart"], true);
  EXPECT_EQ(state["windows"]["main"]["title"], "Meeting");
}

TEST_F(PluginCalls, ProcessExitEndsTheLoopWithTheCode) {
  // The reply still has to arrive, although the call ends the loop that the shell runs on.
  EXPECT_EQ(call("plugin:process|exit", {{"code", 3}}), ok(nullptr));
  // Waits for the loop's thread to finish before exit_code_ is read. If the exit call did not stop
  // the loop, the test would hang here.
  loop_.join();
  EXPECT_EQ(exit_code_, 3);
}

}  // namespace
}  // namespace platform::shell::headless
