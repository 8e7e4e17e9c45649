// The native dictation module on a real X server: target capture, pasting, the clipboard's restore,
// the manual reasons, keyboard layouts, terminals, no window manager, selections and correction watching,
// against the input target program read back over its own reports and over the accessibility bus.
#include <gtest/gtest.h>
#include <unistd.h>

#include "fakes/private_desktop.h"
#include "module.h"

namespace native_dictation {
namespace {

using pvln::testing::InputTarget;
using pvln::testing::run_past;
using pvln::testing::run_tool;
using pvln::testing::run_until;
using pvln::testing::WindowManager;
using namespace std::chrono_literals;

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new pvln::testing::PrivateDesktop);

class X11Module : public ::testing::Test {
 protected:
  void SetUp() override { install(nullptr, nullptr); }
  void TearDown() override { install(nullptr, nullptr); }

  Json op(const char* name, Json extra = Json::object()) {
    extra["op"] = name;
    char* reply = dictation_call(extra.dump().c_str());
    Json parsed = Json::parse(reply);
    dictation_free(reply);
    return parsed;
  }
  // "target" once the module sees the program in front (the window manager may still be giving it the focus).
  Json capture(const InputTarget& target) {
    Json reply;
    EXPECT_TRUE(run_until([&] {
      reply = op("target");
      return reply.value("id", 0) == target.pid();
    })) << reply.dump();
    return reply;
  }
  Json deliver(const InputTarget& target, const std::string& text, Json extra = Json::object()) {
    extra["text"] = text;
    extra["id"] = target.pid();
    extra["insert"] = true;
    if (!extra.contains("keepClipboard")) extra["keepClipboard"] = true;
    return finish(op("deliver", extra));
  }
  // As the core does it: while the module waits for keys or for the field, it is asked again every 20 ms, and
  // the main context runs in between.
  Json finish(Json reply) {
    for (int i = 0; reply.value("waiting", false) && i < 500; ++i) {
      run_past(20ms);
      reply = op("deliverPoll");
    }
    return reply;
  }
  // The focused entry's value, read over the accessibility bus.
  std::optional<std::string> field_value(const InputTarget& target) {
    auto field = focused_field(target.pid());
    if (!field) return std::nullopt;
    return desktop().value(*field);
  }
  std::string clipboard() { return desktop().clipboard_text().value_or("<none>"); }
};

TEST_F(X11Module, TargetNamesTheProgramAndAFieldIsCaptured) {
  WindowManager wm;
  InputTarget target;
  const Json reply = capture(target);
  EXPECT_EQ(reply["name"], "PvlnTarget");
  EXPECT_EQ(reply["bundle"], "pvln-target.PvlnTarget");
  EXPECT_EQ(reply["retryFocus"], false);  // the entry was found at once
  EXPECT_EQ(field_value(target), "");
}

TEST_F(X11Module, DictatedTextLandsInTheEntry) {
  WindowManager wm;
  InputTarget target;
  capture(target);
  EXPECT_EQ(deliver(target, "grüß dich 👋"), (Json{{"delivery", "pasted"}}));
  EXPECT_TRUE(target.next_text("main", "grüß dich 👋"));
  EXPECT_EQ(field_value(target), "grüß dich 👋");
}

// The entry takes the keystroke and not the text: its value, read back, says that nothing was pasted.
TEST_F(X11Module, AnEntryThatRefusesInputLeavesTheTextCopied) {
  WindowManager wm;
  InputTarget target;
  capture(target);
  target.command("refuse");
  ASSERT_TRUE(target.next([](const Json& r) { return r.contains("refusing"); }));
  EXPECT_EQ(deliver(target, "nicht eingefügt"), (Json{{"delivery", "copied"}}));
  EXPECT_EQ(field_value(target), "");
  EXPECT_EQ(clipboard(), "nicht eingefügt");
}

struct RestoreCase {
  const char* name;
  bool copy_again;  // another program copies after the paste
  const char* expected;
};
class X11Restore : public X11Module, public ::testing::WithParamInterface<RestoreCase> {};

TEST_P(X11Restore, TheEarlierClipboardComesBackUnlessSomethingElseWasCopied) {
  WindowManager wm;
  InputTarget target;
  capture(target);
  // xclip owns the clipboard until another program takes it.
  auto copy = [](const std::string& text) {
    auto xclip = core::ChildProcess::spawn({"xclip", "-selection", "clipboard", "-i", "-quiet"},
                                           core::ProcessOptions{.pipe_stdin = true});
    if (xclip) {
      xclip->write_stdin(text);
      xclip->close_stdin();
    }
    return xclip;
  };
  auto earlier = copy("earlier");
  ASSERT_TRUE(earlier) << earlier.error();
  ASSERT_TRUE(run_until([&] { return clipboard() == "earlier"; }));

  EXPECT_EQ(deliver(target, "dictated", {{"keepClipboard", false}}), (Json{{"delivery", "pasted"}}));
  ASSERT_TRUE(target.next_text("main", "dictated"));
  std::optional<core::ChildProcess> later;
  if (GetParam().copy_again) {
    auto spawned = copy("later");
    ASSERT_TRUE(spawned) << spawned.error();
    ASSERT_TRUE(run_until([&] { return clipboard() == "later"; }));
    later.emplace(std::move(*spawned));
  } else {
    EXPECT_EQ(clipboard(), "dictated");
  }
  run_past(900ms);  // the restore is due 0.8 s after the paste
  EXPECT_EQ(clipboard(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(X11, X11Restore,
                         ::testing::Values(RestoreCase{"restored", false, "earlier"},
                                           RestoreCase{"copied_again", true, "later"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Two texts left on the clipboard in a row, with no event read in between: the first delivery's clear of
// our own clipboard is reported to us only after the second took it again, and other programs still get
// the second text.
TEST_F(X11Module, AClipboardTakenAgainAtOnceStillServesOtherPrograms) {
  InputTarget target;
  EXPECT_EQ(op("deliver", {{"text", "first"}, {"id", target.pid()}, {"insert", false}}),
            (Json{{"delivery", "copied"}}));
  EXPECT_EQ(op("deliver", {{"text", "second"}, {"id", target.pid()}, {"insert", false}}),
            (Json{{"delivery", "copied"}}));
  EXPECT_EQ(run_tool({"xclip", "-o", "-selection", "clipboard"}), "second\n");
  EXPECT_EQ(clipboard(), "second");
}

TEST_F(X11Module, PasswordMovedFocusAndOwnProcessAreDeliveredByHand) {
  WindowManager wm;
  InputTarget target;
  capture(target);
  target.command("focus second");
  ASSERT_TRUE(target.next([](const Json& r) { return r.value("focused", "") == "second"; }));
  ASSERT_TRUE(run_until([&] { return focused_field(target.pid()) != nullptr; }));
  EXPECT_EQ(deliver(target, "moved"), (Json{{"delivery", "manual"}, {"reason", "input changed"}}));

  const Json own{{"text", "own"}, {"id", static_cast<int>(::getpid())}, {"insert", true}};
  EXPECT_EQ(op("deliver", own),
            (Json{{"delivery", "manual"}, {"reason", "app changed, permission unavailable, or secure input"}}));

  target.command("focus password");
  ASSERT_TRUE(target.next([](const Json& r) { return r.value("focused", "") == "password"; }));
  ASSERT_TRUE(run_until([&] { return secure_field(target.pid()); }));
  EXPECT_EQ(deliver(target, "secret"),
            (Json{{"delivery", "manual"}, {"reason", "app changed, permission unavailable, or secure input"}}));
  // A capture while the password entry has the focus is secure from then on.
  capture(target);
  target.command("focus main");
  ASSERT_TRUE(target.next([](const Json& r) { return r.value("focused", "") == "main"; }));
  EXPECT_EQ(deliver(target, "after"),
            (Json{{"delivery", "manual"}, {"reason", "app changed, permission unavailable, or secure input"}}));
}

struct PasteCase {
  const char* name;
  bool window_manager;
  const char* layout;  // setxkbmap arguments, space separated
  bool terminal;
};
class X11Paste : public X11Module, public ::testing::WithParamInterface<PasteCase> {
 protected:
  void TearDown() override {
    run_tool({"setxkbmap", "-layout", "us"});
    X11Module::TearDown();
  }
};

TEST_P(X11Paste, ReachesTheProgram) {
  const PasteCase& c = GetParam();
  std::optional<WindowManager> wm;
  if (c.window_manager) wm.emplace();
  std::vector<std::string> layout{"setxkbmap"};
  for (const char* part : {"-layout", c.layout}) layout.emplace_back(part);
  if (std::string(c.layout).find(' ') != std::string::npos) {
    layout.pop_back();
    const std::string keymap = c.layout;
    layout.push_back(keymap.substr(0, keymap.find(' ')));
    layout.push_back("-variant");
    layout.push_back(keymap.substr(keymap.find(' ') + 1));
  }
  run_tool(layout);
  std::vector<std::string> args;
  if (c.terminal) args = {"--terminal", "--class", "XTerm"};
  InputTarget target(args);
  capture(target);
  EXPECT_EQ(deliver(target, "hello world"), (Json{{"delivery", "pasted"}}));
  if (c.terminal)
    EXPECT_TRUE(target.next([](const Json& r) { return r.value("pasted", "") == "hello world"; }));
  else
    EXPECT_TRUE(target.next_text("main", "hello world"));
}

INSTANTIATE_TEST_SUITE_P(X11, X11Paste,
                         ::testing::Values(PasteCase{"dvorak", true, "us dvorak", false},
                                           PasteCase{"terminal_class", true, "us", true},
                                           PasteCase{"no_window_manager", false, "us", false},
                                           PasteCase{"terminal_without_window_manager", false, "us", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The person still rests on Alt+Shift after the dictation (of Alt+Shift+V, say) while the paste waits: held past
// the wait, no keystroke goes out, neither into the entry nor into a terminal, and the text is left on the
// clipboard; let go within it, the paste goes out then, without them.
struct HeldCase {
  const char* name;
  bool terminal;
  const char* hold;  // xdotool's sleep between keydown and keyup, in seconds
  const char* delivery;
};
class X11Held : public X11Module, public ::testing::WithParamInterface<HeldCase> {};

TEST_P(X11Held, NoKeystrokeGoesOutWithTheKeys) {
  const HeldCase& c = GetParam();
  WindowManager wm;
  std::vector<std::string> args;
  if (c.terminal) args = {"--terminal", "--class", "XTerm"};
  InputTarget target(args);
  capture(target);
  auto person = core::ChildProcess::spawn({"xdotool", "keydown", "alt+shift", "sleep", c.hold, "keyup", "alt+shift"});
  ASSERT_TRUE(person) << person.error();
  ASSERT_TRUE(run_until([&] { return desktop().foreign_keys_held(c.terminal); }));
  EXPECT_EQ(deliver(target, "beim Halten", {{"keepClipboard", false}}), (Json{{"delivery", c.delivery}}));
  ASSERT_TRUE(run_until([&] { return person->try_wait().has_value(); }));
  run_past(300ms);
  EXPECT_EQ(clipboard(), "beim Halten") << "the text stays reachable";
  const bool pasted = std::string(c.delivery) == "pasted";
  if (c.terminal) {
    // Every key the terminal received but the held ones themselves and the paste's own Control.
    std::vector<std::string> stray;
    while (auto report = target.next([](const Json&) { return true; }, 200ms)) {
      const std::string key = report->value("key", "");
      const bool own = key.find("Alt") != std::string::npos || key.find("Shift") != std::string::npos ||
                       (pasted && key.starts_with("Control"));
      if (report->contains("key") && !own) stray.push_back(report->dump());
      if (report->contains("pasted")) {
        EXPECT_TRUE(pasted) << report->dump();
      }
    }
    EXPECT_EQ(stray, std::vector<std::string>{});
  } else {
    EXPECT_EQ(field_value(target), pasted ? "beim Halten" : "");
  }
}

INSTANTIATE_TEST_SUITE_P(X11, X11Held,
                         ::testing::Values(HeldCase{"entry_past_the_wait", false, "3", "copied"},
                                           HeldCase{"terminal_past_the_wait", true, "3", "copied"},
                                           HeldCase{"entry_let_go_within_it", false, "0.6", "pasted"},
                                           HeldCase{"terminal_let_go_within_it", true, "0.6", "pasted"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A terminal's text cannot be read, so nothing confirms the paste: with keepClipboard off the text still stays on
// the clipboard rather than leaving the person with neither.
TEST_F(X11Module, AnUnconfirmedPasteIntoATerminalLeavesTheTextOnTheClipboard) {
  WindowManager wm;
  InputTarget target({"--terminal", "--class", "XTerm"});
  capture(target);
  EXPECT_EQ(deliver(target, "ls -la", {{"keepClipboard", false}}), (Json{{"delivery", "pasted"}}));
  EXPECT_TRUE(target.next([](const Json& r) { return r.value("pasted", "") == "ls -la"; }));
  run_past(1200ms);  // past the 0.8 s restore of a confirmed paste
  EXPECT_EQ(clipboard(), "ls -la");
}

TEST_F(X11Module, SelectionUnchangedComparesCanonicalForms) {
  WindowManager wm;
  InputTarget target;
  capture(target);
  const std::string composed = "caf\u00e9";
  ASSERT_EQ(deliver(target, composed), (Json{{"delivery", "pasted"}}));
  ASSERT_TRUE(target.next_text("main", composed));
  run_tool({"xdotool", "key", "--clearmodifiers", "ctrl+a"});
  ASSERT_TRUE(run_until([&] { return op("selection").value("text", "") == composed; })) << op("selection").dump();
  EXPECT_EQ(op("selectionUnchanged", {{"expected", composed}}), (Json{{"same", true}}));
  EXPECT_EQ(op("selectionUnchanged", {{"expected", "cafe\u0301"}}), (Json{{"same", true}}));
  EXPECT_EQ(op("selectionUnchanged", {{"expected", "cafe"}}), (Json{{"same", false}}));
}

TEST_F(X11Module, ATypedOverWordIsTheCorrection) {
  WindowManager wm;
  InputTarget target;
  capture(target);
  ASSERT_EQ(deliver(target, "york", {{"learn", true}}), (Json{{"delivery", "pasted"}}));
  ASSERT_TRUE(target.next_text("main", "york"));
  run_tool({"xdotool", "key", "--clearmodifiers", "Home", "shift+Right"});
  run_tool({"xdotool", "type", "--clearmodifiers", "Y"});
  ASSERT_TRUE(target.next_text("main", "York"));
  EXPECT_EQ(op("watchFinish"), (Json{{"before", "york"}, {"after", "York"}}));
}

}  // namespace
}  // namespace native_dictation
