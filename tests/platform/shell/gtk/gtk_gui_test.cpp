// The desktop shell under a real display and D-Bus session (run_gui_tests.sh provides both).
#include <fmt/format.h>
#include <gio/gio.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <httplib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/app_handle.h"
#include "assembly/window_events.h"
#include "core/child_process.h"
#include "core/log.h"
#include "core/runtime.h"
#include "fakes/main_loop.h"
#include "llm/builtin/client.h"
#include "platform/kv_store/kv_store.h"
#include "platform/shell/assets.h"
#include "platform/shell/gtk/gtk_shell.h"
#include "platform/shell/media.h"
#include "platform/shell/window_calls.h"
#include "tray/focus.h"

namespace gtk_test {
const platform::shell::AssetTable& page_assets();
}

namespace platform::shell {
namespace {

using namespace std::chrono_literals;
using core::Json;

// The fixed answer to get_transcription_status. InvokeFromThePageResolvesAndRejects compares it
// with what the page got back, so it also checks the JSON round trip.
const Json kStatus = {{"chunks_in_queue", 0}, {"is_processing", false}, {"last_activity_ms", 0}};

// One test_report call made by a page. The window is taken from the call itself, not from the
// page's arguments, so it tells who really sent it.
struct Report {
  std::string window;
  std::string name;
  Json value;
};

// Drives a real shell from the test's own thread. A test evaluates script in a page, the page
// calls test_report, handle stores the result, and the test turns the main loop until it is there.
// Pages make no progress while the loop stands still, so waiting has to go through pump_until or
// pump, not through a plain sleep.
class GuiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display: run tests/platform/shell/gtk/run_gui_tests.sh";
    // Set by WebStorageSurvivesARestart, whose two child processes have to share one home. The
    // folder then belongs to the parent, and TearDown leaves it in place.
    if (const char* shared = std::getenv("PVLN_GTK_TEST_HOME")) {
      home_ = shared;
      keep_home_ = true;
    } else {
      // Process id and test name keep test processes that run side by side apart. The folder is
      // emptied first in case an earlier process with the same id left it behind.
      home_ =
          std::filesystem::temp_directory_path() / ("pvln-gtk-" + std::to_string(::getpid()) + "-" +
                                                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
      std::filesystem::remove_all(home_);
    }
    // The home and the XDG folders are redirected before the shell exists, so what it stores lands
    // under home_ and not in the user's own folders.
    std::filesystem::create_directories(home_);
    ::setenv("HOME", home_.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home_ / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home_ / "config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home_ / "cache").c_str(), 1);
    // Drops stores cached by an earlier test in this process, whose files lay in another home.
    kv_store::reset_cache();
    shell_ = make_gtk_shell(gtk_test::page_assets());
    ASSERT_TRUE(shell_) << "no display could be opened";
    // The handler keeps a pointer to the fixture, which is why TearDown destroys the shell while
    // the fixture is still whole.
    shell_->set_invoke_handler([this](Invoke call) { handle(std::move(call)); });
  }

  // The order matters: the threads hold respond callbacks of the shell, so they are joined before
  // it goes. The loop then runs briefly for work the destroyed windows left queued, and the folder
  // is removed last.
  void TearDown() override {
    for (auto& t : threads_) t.join();
    shell_.reset();
    pump(100ms);
    // TearDown also runs after SetUp has skipped for want of a display; home_ is still empty then
    // and nothing may be deleted.
    if (!keep_home_ && !home_.empty()) std::filesystem::remove_all(home_);
  }

  void handle(Invoke call) {
    // Recorded before the command is looked at, so calls_ shows whatever got past the shell's own
    // checks, known command or not. An entry reads like "fail@main".
    calls_.push_back(call.command + "@" + call.window);
    if (call.command == "test_report") {
      reports_.push_back({call.window, call.args.value("name", ""), call.args.value("value", Json())});
      // Even a report is answered, so a page that awaits it can go on.
      return call.respond(Json());
    }
    if (call.command == "get_transcription_status") return call.respond(kStatus);
    if (call.command == "fail") return call.respond(std::unexpected(std::string("boom")));
    if (call.command == "slow") {
      // Answered later from another thread, as the dispatcher's tasks do.
      threads_.emplace_back([respond = call.respond] {
        // The delay makes this answer arrive after those given directly in handle, so the test
        // sees answers matched to their calls and not to their order.
        std::this_thread::sleep_for(100ms);
        respond(Json("late"));
      });
      // Leaves the call open; the thread above answers it.
      return;
    }
    call.respond(std::unexpected("command " + call.command + " not found"));
  }

  // Turns the loop until the condition holds or the limit passes, and tells which of the two it
  // was. The condition runs many times, so it should be cheap or harmless to repeat.
  bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
    return pvln::testing::run_until(done, limit);
  }
  // For showing that something does not happen: there is no condition to wait for, so the loop
  // simply gets time to deliver a stray event.
  void pump(std::chrono::milliseconds duration) { pvln::testing::run_past(duration); }

  // Gives the first match, so a second report under the same name stays hidden; reports_named
  // finds both. The pointer leads into reports_ and may dangle once the loop runs and another
  // report is added.
  const Report* report(const std::string& name, const std::string& window = "main") const {
    for (const auto& r : reports_)
      if (r.name == name && r.window == window) return &r;
    return nullptr;
  }
  // Returns copies, which stay valid while the loop adds further reports.
  std::vector<Report> reports_named(const std::string& name) const {
    std::vector<Report> out;
    for (const auto& r : reports_)
      if (r.name == name) out.push_back(r);
    return out;
  }
  const Report& wait_report(const std::string& name, const std::string& window = "main") {
    pump_until([&] { return report(name, window) != nullptr; });
    // Static because a reference to it leaves the function.
    static const Report missing{"", "<missing>", Json()};
    const Report* r = report(name, window);
    return r ? *r : missing;
  }

  // Returns once the page has reported itself loaded, so script can be evaluated at once. That
  // report must reach handle, so a window whose calls are refused would time out here; tests
  // create such windows directly.
  void open(const std::string& label, bool visible = true) {
    WindowOptions options;
    options.label = label;
    options.visible = visible;
    ASSERT_TRUE(shell_->create_window(options));
    ASSERT_TRUE(pump_until([&] { return report("loaded", label) != nullptr; })) << label << " never loaded";
  }

  // The async wrapper lets scripts use await at their top level. A script that throws sends a
  // report named "error", while the report the test waits for stays missing.
  void eval(const std::string& script, const std::string& window = "main") {
    ASSERT_TRUE(shell_->eval(window, "(async () => {" + script + "})().catch(e => report('error', String(e)))"));
  }

  // Runs a program while the loop keeps serving (the tray's menu is answered by this process).
  struct Output {
    // True when the output was read and the program exited with status zero.
    bool ok = false;
    // Standard output, or GLib's message if the program could not be started or read.
    std::string text;
  };
  Output run_command(const std::vector<std::string>& argv) {
    std::vector<const char*> args;
    // The pointers borrow from argv, which outlives the call, and GLib needs the closing null to
    // find the end of the list.
    for (auto& a : argv) args.push_back(a.c_str());
    args.push_back(nullptr);
    GError* error = nullptr;
    GSubprocess* process = g_subprocess_newv(args.data(), G_SUBPROCESS_FLAGS_STDOUT_PIPE, &error);
    // A program that is not installed ends here as an ordinary failed result, which lets tests
    // skip when a tool is missing.
    if (!process) {
      Output failed{false, error->message};
      g_error_free(error);
      return failed;
    }
    // GLib takes a plain function pointer, so the callback captures nothing and reaches this state
    // through its user data.
    struct State {
      bool done = false;
      Output out;
    } state;
    g_subprocess_communicate_utf8_async(
        process, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* s = static_cast<State*>(data);
          char* out = nullptr;
          GError* e = nullptr;
          const bool ok = g_subprocess_communicate_utf8_finish(G_SUBPROCESS(source), result, &out, nullptr, &e);
          // Reading the output can succeed although the program failed, so its exit status is
          // checked as well.
          s->out.ok = ok && g_subprocess_get_successful(G_SUBPROCESS(source));
          s->out.text = out ? out : (e ? e->message : "");
          g_free(out);
          if (e) g_error_free(e);
          s->done = true;
        },
        &state);
    // Turning the loop is what lets the callback above run.
    pump_until([&] { return state.done; }, 15s);
    g_object_unref(process);
    return state.out;
  }

  std::filesystem::path home_;
  // True when the folder was handed in from outside and must outlive this test.
  bool keep_home_ = false;
  std::unique_ptr<Shell> shell_;
  std::vector<Report> reports_;
  // Calls that reached the handler, as "command@window", in order of arrival.
  std::vector<std::string> calls_;
  // Threads still owing an answer to a "slow" call; joined in TearDown.
  std::vector<std::thread> threads_;
};

TEST_F(GuiTest, MainShowsTheEmbeddedPageAndTheScreenshotIsNotBlank) {
  open("main");
  const auto& loaded = wait_report("loaded");
  EXPECT_EQ(loaded.value["origin"], "app://localhost");
  EXPECT_EQ(loaded.value["window"], "main");
  EXPECT_TRUE(shell_->is_window_visible("main"));
  pump(1500ms);  // let the page paint

  // Other GUI tests may run beside this one on the same display: raise "main" before each try.
  const std::string shot = std::string(PVLN_BINARY_DIR) + "/gtk-shell-main.png";
  // Standard deviation of the screenshot's pixel values on a scale from 0 to 1; an evenly coloured
  // screen gives 0.
  double spread = 0;
  long heading_pixels = 0;
  // Stops as soon as both measures pass. The pixel threshold is 1280 * 800 / 50 = 20480, two
  // percent of a screen of that size.
  for (int attempt = 0; attempt < 10 && (spread <= 0.05 || heading_pixels <= 1280L * 800 / 50); ++attempt) {
    shell_->focus_window("main");
    pump(300ms);
    // Removes the previous picture, so a capture that writes nothing cannot pass on an old one.
    std::filesystem::remove(shot);
    ASSERT_TRUE(run_command({"import", "-window", "root", shot}).ok);
    ASSERT_TRUE(std::filesystem::exists(shot));
    spread = std::stod(run_command({"convert", shot, "-format", "%[fx:standard_deviation]", "info:"}).text);
    // The page's yellow heading must take a visible share of the screen.
    const auto histogram = run_command({"convert", shot, "-format", "%c", "histogram:info:-"}).text;
    // The match points into histogram, which is why that text is kept in a variable. A line such
    // as "20500: (250,204,21) #FACC15" yields 20500; no such line counts as 0.
    std::smatch yellow;
    heading_pixels =
        std::regex_search(histogram, yellow, std::regex(R"((\d+): \([^)]*\) #FACC15)")) ? std::stol(yellow[1]) : 0;
  }
  EXPECT_GT(spread, 0.05) << "screenshot " << shot << " looks blank";
  EXPECT_GT(heading_pixels, 1280L * 800 / 50) << "the page is not on screen in " << shot;
}

TEST_F(GuiTest, InvokeFromThePageResolvesAndRejects) {
  open("main");
  // Promise.all keeps the order of the calls, so the indices below hold although "slow" answers
  // last. The inner catch turns the expected rejection into a value; without it the whole list
  // would reject and "answers" would never be reported.
  eval(
      "const v = await Promise.all([__PARVOLEN__.invoke('get_transcription_status'),"
      " __PARVOLEN__.invoke('fail').catch(e => 'rejected:' + e), __PARVOLEN__.invoke('slow')]);"
      "report('answers', v);");
  const auto& answers = wait_report("answers");
  ASSERT_TRUE(answers.value.is_array()) << answers.value.dump();
  EXPECT_EQ(answers.value[0], kStatus);
  EXPECT_EQ(answers.value[1], "rejected:boom");
  EXPECT_EQ(answers.value[2], "late");
  EXPECT_NE(std::ranges::find(calls_, "get_transcription_status@main"), calls_.end());
}

TEST_F(GuiTest, EmitToReachesOnlyItsWindow) {
  open("main");
  open("dictation-pill", false);
  // Filled by a listener on the native side, which hears events whichever window they are
  // addressed to.
  std::vector<Json> heard;
  shell_->listen("ping", [&](const Json& payload) { heard.push_back(payload); });

  shell_->emit_to("dictation-pill", "ping", 1);
  ASSERT_TRUE(pump_until([&] { return reports_named("ping").size() == 1; }));
  // The expected event has arrived by now; the extra time would let a wrong second delivery show
  // up before the count is checked.
  pump(300ms);
  auto pings = reports_named("ping");
  ASSERT_EQ(pings.size(), 1u);
  EXPECT_EQ(pings[0].value["window"], "dictation-pill");
  EXPECT_EQ(pings[0].value["payload"], 1);

  // The same check from the page's side: the hidden window sends, and main is the one that hears
  // it.
  eval("await __PARVOLEN__.emitTo('main', 'ping', 2);", "dictation-pill");
  ASSERT_TRUE(pump_until([&] { return reports_named("ping").size() == 2; }));
  pump(300ms);
  pings = reports_named("ping");
  ASSERT_EQ(pings.size(), 2u);
  EXPECT_EQ(pings[1].value["window"], "main");

  shell_->emit("ping", 3);
  // The broadcast adds one report from each of the two windows, so the count goes from 2 to 4.
  ASSERT_TRUE(pump_until([&] { return reports_named("ping").size() == 4; }));
  // The native listener heard each of the three events once, the broadcast included.
  EXPECT_EQ(heard, (std::vector<Json>{1, 2, 3}));
}

// A remote page: says whether it can see the bridge and then tries the message handler directly.
const char* kRemotePage = R"(<!DOCTYPE html><html><body><script>
const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.parvolen;
document.title = 'handler:' + (h ? 'present' : 'absent') + ',bridge:' + (window.__PARVOLEN__ ? 'present' : 'absent');
if (h) h.postMessage(JSON.stringify({page: 'x', id: 1, cmd: 'get_transcription_status', args: {}}));
</script></body></html>)";

// A web server on the loopback address whose origin differs from the application's. It runs on a
// thread of its own because the test's thread is busy with the GTK loop.
class RemoteSite {
 public:
  RemoteSite() {
    server_.Get("/",
                [](const httplib::Request&, httplib::Response& res) { res.set_content(kRemotePage, "text/html"); });
    // "/colour/1e5fd9": a page of that one colour, to find on a screenshot.
    server_.Get(R"(/colour/([0-9a-f]{6}))", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(
          "<!DOCTYPE html><html><body style=\"margin:0;background:#" + req.matches[1].str() + "\"></body></html>",
          "text/html");
    });
    // Bound before the thread starts, so url() is valid as soon as the constructor returns.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~RemoteSite() {
    // Stopping makes the listening call return; joining first would wait forever.
    server_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

TEST_F(GuiTest, ChildWebViewsAndOtherOriginsCannotCall) {
  // Installed before the windows exist, so refusals during their first load are captured too.
  core::log::CaptureSink logs;
  RemoteSite site;
  open("main");

  std::vector<std::string> titles;
  ASSERT_TRUE(shell_->create_webview("main", "module", site.url(), Bounds{20, 40, 320, 200}));
  shell_->set_webview_title_handler("module", [&](const std::string& t) { titles.push_back(t); });
  EXPECT_TRUE(shell_->has_webview("module"));
  // The page has no bridge to report through, so it passes its findings in its title.
  ASSERT_TRUE(pump_until([&] { return !titles.empty() && titles.back().starts_with("handler:"); }));
  EXPECT_EQ(titles.back(), "handler:absent,bridge:absent");

  // A remote page in a window of its own reaches the handler, and is refused there.
  WindowOptions remote;
  // In contrast to the child view, this window has the message handler, so the page can send. The
  // call is turned away because of where the page comes from, and the log is where that shows.
  remote.label = "remote";
  remote.url = site.url();
  ASSERT_TRUE(shell_->create_window(remote));
  ASSERT_TRUE(pump_until([&] { return logs.contains("from a page outside the application"); }));

  // A local page in a window the capability does not name.
  WindowOptions other;
  // No address is given, so this window loads the application's own page. Its load report is
  // refused because of the window's label alone.
  other.label = "other";
  ASSERT_TRUE(shell_->create_window(other));
  ASSERT_TRUE(pump_until([&] { return logs.contains("Refused `test_report` from window \"other\""); }));

  // Both refusals are logged by now, so a call that had slipped through would already stand in
  // calls_.
  EXPECT_EQ(std::ranges::count_if(calls_, [](auto& c) { return !c.starts_with("test_report@main"); }), 0)
      << "no refused call may reach the command handler";
}

// The same windows as the headless transport's: a page of the application in any other window reaches
// neither the core nor a plug-in.
TEST_F(GuiTest, OnlyTheCapabilitysWindowsCallAnything) {
  core::log::CaptureSink logs;
  open("main");
  // Labels that have a window already. Main is entered by hand because open created it above.
  std::set<std::string> opened{"main"};
  for (const auto& call : window_calls::kCalls) {
    SCOPED_TRACE(std::string(call.window) + " " + call.command);
    // True the first time a label turns up, so several calls from one window share that window.
    if (opened.insert(call.window).second) {
      WindowOptions options;
      options.label = call.window;
      options.visible = false;
      ASSERT_TRUE(shell_->create_window(options));
      // Its page reports itself loaded: taken, or refused like any call of that window.
      ASSERT_TRUE(pump_until([&] {
        return call.reaches_handler
                   ? report("loaded", call.window) != nullptr
                   : logs.contains(fmt::format("Refused `test_report` from window \"{}\"", call.window));
      }));
    }
    // The doubled braces come out of fmt::format as "{}". The empty catch matters for refused
    // calls: their rejection would otherwise reach eval's own handler, which sends an "error"
    // report.
    eval(fmt::format("await __PARVOLEN__.invoke('{}').catch(() => {{}})", call.command), call.window);
    const std::string reached = std::string(call.command) + "@" + call.window;
    // An allowed call is proved by exactly one entry in calls_, a refused one by its warning in
    // the log. Waiting for either gives the loop time to carry the call.
    if (call.reaches_handler) {
      EXPECT_TRUE(pump_until([&] { return std::ranges::count(calls_, reached) == 1; }));
    } else {
      EXPECT_TRUE(
          pump_until([&] { return logs.contains(core::log::Level::warn, window_calls::refusal_logged(call)); }));
    }
  }
  // Leaves time for a call that should have been refused to turn up before the totals are taken.
  pump(200ms);
  // Together with the next check this means one "fail" from main and one from the dictation
  // window.
  EXPECT_EQ(std::ranges::count_if(calls_, [](const std::string& c) { return c.starts_with("fail@"); }), 2);
  EXPECT_EQ(std::ranges::count_if(
                calls_, [](const std::string& c) { return !c.ends_with("@main") && !c.ends_with("@dictation-pill"); }),
            0)
      << "no refused call may reach the command handler";
}

// Where each colour lies on a screenshot: its bounding box and how many pixels have it.
struct Patch {
  int x = 0, y = 0, width = 0, height = 0;
  // Zero when the colour does not occur; the box is then meaningless.
  long pixels = 0;
};

TEST_F(GuiTest, ChildViewsLieAtTheirBoundsOverThePageEvenLeftOfOrAboveIt) {
  // A menu bar above the page: child views are placed from the page's corner, not the window's.
  MenuItem file{.kind = MenuItem::Kind::submenu, .id = "file", .text = "File"};
  file.items.push_back({.id = "quit", .text = "Quit"});
  shell_->set_app_menu({file}, [](const std::string&) {});
  open("main");
  // The page states its own inner size, which the bounds given by the shell must match even though
  // a menu bar takes part of the window.
  eval("report('page', [innerWidth, innerHeight]);");
  const Json page = wait_report("page").value;
  ASSERT_TRUE(page.is_array()) << page.dump();
  const double width = page[0].get<double>(), height = page[1].get<double>();
  const auto main_page = shell_->webview_bounds("main");
  ASSERT_TRUE(main_page);
  EXPECT_EQ(std::pair(main_page->width, main_page->height), std::pair(width, height));

  RemoteSite site;
  struct View {
    std::string label, colour;
    Bounds bounds;
  };
  // Each view has a colour of its own, so one screenshot can be searched for each of them. Two lie
  // wholly outside the page and must not show, yet still have to load.
  const std::vector<View> views = {
      {"inside", "11aa44", {40, 60, 200, 120}},
      {"over-the-left-edge", "aa1144", {-100, 200, 300, 100}},
      {"far-above-and-left", "4411aa", {-10000, -10000, 10, 10}},            // where a hidden sign-in view goes
      {"left-of-the-window", "44aa11", {-(width + 100), 0, width, height}},  // where background loads go
  };
  int loaded = 0;
  for (const auto& view : views) {
    ChildViewOptions options;
    options.parent = "main";
    options.label = view.label;
    options.url = site.url() + "colour/" + view.colour;
    options.bounds = view.bounds;
    // Called with finished false at the start of a load and true at its end. Adding the flag
    // therefore counts finished loads, and 4 means that each view is done.
    options.on_page_load = [&loaded](const std::string&, bool finished) { loaded += finished; };
    ASSERT_TRUE(shell_->create_child_view(options));
  }
  ASSERT_TRUE(pump_until([&] { return loaded == static_cast<int>(views.size()); }));

  const std::string shot = std::string(PVLN_BINARY_DIR) + "/gtk-shell-child-views.png";
  // Paints everything but the wanted colour black and that colour white. ImageMagick then prints
  // the box around the white part and the number of white pixels, for example "200x120+40+87
  // 24000": width 200, height 120, x 40, y 87, 24000 pixels.
  const auto patch = [&](const std::string& colour) {
    const auto text = run_command({"convert", shot, "-fill", "black", "+opaque", "#" + colour, "-fill", "white",
                                   "-opaque", "#" + colour, "-format", "%@ %[fx:round(mean*w*h)]", "info:"})
                          .text;
    // Stays all zero when the output does not match, which reads as "not on screen".
    Patch found;
    std::smatch parts;
    if (std::regex_search(text, parts, std::regex(R"((\d+)x(\d+)\+(\d+)\+(\d+) (\d+))")))
      found = {std::stoi(parts[3]), std::stoi(parts[4]), std::stoi(parts[1]), std::stoi(parts[2]), std::stol(parts[5])};
    return found;
  };
  // Other GUI tests may share the display: raise "main" until the inside view is whole on the screenshot.
  Patch inside;
  // 200 * 120 = 24000 pixels means that no part of the view is covered by another window.
  for (int attempt = 0; attempt < 10 && inside.pixels != 200L * 120; ++attempt) {
    shell_->focus_window("main");
    pump(300ms);
    ASSERT_TRUE(run_command({"import", "-window", "root", shot}).ok);
    inside = patch("11aa44");
  }
  ASSERT_EQ(inside.pixels, 200L * 120) << shot;
  EXPECT_EQ(std::pair(inside.width, inside.height), std::pair(200, 120));
  // Its page's corner on the screen: the other views lie relative to it.
  const int left = inside.x - 40, top = inside.y - 60;
  // The view was asked for at x = -100 with a width of 300, so 300 - 100 = 200 columns remain,
  // starting at the page's left edge.
  const Patch edge = patch("aa1144");
  EXPECT_EQ(std::tuple(edge.x, edge.y, edge.width, edge.height), std::tuple(left, top + 200, 200, 100))
      << "only the part right of the page's left edge shows";
  EXPECT_EQ(patch("4411aa").pixels, 0) << "a view far above and left of the page shows nowhere";
  EXPECT_EQ(patch("44aa11").pixels, 0) << "a view left of the window shows nowhere";
}

// Nothing listens there: the update check the capability allows fails on its own terms, without the
// network. Set before main, while no thread can read the environment.
const bool kUpdaterEndpointClosed = ::setenv("PARVOLEN_UPDATER_ENDPOINTS", "http://127.0.0.1:9/latest.json", 1) == 0;

TEST_F(GuiTest, PluginCallsOutsideTheCapabilityAreRefused) {
  // The variable has to be in place, or the update check at the end of the list would look for
  // another address.
  ASSERT_TRUE(kUpdaterEndpointClosed);
  shell_->register_plugin("updater");
  open("main");
  // tryCall folds success and refusal into a pair, so one refusal cannot reject the whole list.
  // The pairs keep the order of the calls, which the indices below rely on.
  eval(
      "const tryCall = (c, a) => __PARVOLEN__.invoke(c, a).then(v => ['ok', v], e => ['refused', e]);"
      "report('plugins', await Promise.all([tryCall('plugin:clipboard-manager|read_text'),"
      " tryCall('plugin:window|hide'), tryCall('plugin:window|set_size', {width: 10, height: 10}),"
      " tryCall('plugin:fs|read_file', {path: '/etc/passwd'}), tryCall('plugin:app|version'),"
      " tryCall('plugin:window|is_visible'), tryCall('plugin:updater|check')]));");
  const auto& r = wait_report("plugins");
  ASSERT_TRUE(r.value.is_array()) << r.value.dump();
  // Clipboard reading, hiding and resizing are turned down by the capability, which the words "not
  // allowed" tell apart from a plug-in that is missing.
  for (int i : {0, 1, 2}) {
    EXPECT_EQ(r.value[i][0], "refused") << r.value[i];
    EXPECT_NE(r.value[i][1].get<std::string>().find("not allowed"), std::string::npos) << r.value[i];
  }
  EXPECT_EQ(r.value[3][0], "refused") << "the file-system plug-in is not registered";
  // Compared as an exact string, so it has to change along with the application's version.
  EXPECT_EQ(r.value[4], Json::array({"ok", "0.23.1"}));
  // True because open shows the window unless told otherwise.
  EXPECT_EQ(r.value[5], Json::array({"ok", true}));
  // This call passes the capability and fails later, when nothing answers at the closed port. The
  // message proves that the plug-in really ran.
  EXPECT_EQ(r.value[6][0], "refused") << r.value[6];
  EXPECT_NE(r.value[6][1].get<std::string>().find("Could not fetch a valid release JSON"), std::string::npos)
      << r.value[6];
}

TEST_F(GuiTest, StorePluginWritesTheSharedStoreFiles) {
  shell_->register_plugin("store");
  open("main");
  // The file is written on request by "save". The last call tries to climb out of the store folder
  // and folds its outcome into a word, so the report is sent either way.
  eval(
      "const s = (op, a) => __PARVOLEN__.invoke('plugin:store|' + op, a);"
      "await s('set', {path: 'preferences.json', key: 'show_recording_notification', value: false});"
      "await s('save', {path: 'preferences.json'});"
      "const got = await s('get', {path: 'preferences.json', key: 'show_recording_notification'});"
      "const escape = await s('get', {path: '../../outside.json', key: 'x'}).then(() => 'ok', e => 'refused');"
      "report('store', [got, escape]);");
  const auto& r = wait_report("store");
  // The exists flag tells a stored false from a key that was never set.
  EXPECT_EQ(r.value[0], (Json{{"value", false}, {"exists", true}}));
  EXPECT_EQ(r.value[1], "refused");
  // Without the reset, the store could come from memory and the file on disk would go unchecked.
  kv_store::reset_cache();
  auto store = kv_store::open("preferences.json");
  ASSERT_TRUE(store);
  // The "data" folder is the XDG_DATA_HOME that SetUp redirected.
  EXPECT_EQ((*store)->path(), home_ / "data" / "com.parvolen.app" / "preferences.json");
  EXPECT_EQ((*store)->get("show_recording_notification"), Json(false));
}

TEST_F(GuiTest, ClosingMainHidesItAndFocusBringsItBack) {
  core::log::CaptureSink logs;
  core::Runtime runtime(2);
  app::AppHandle app(*shell_, runtime);
  // The shell only raises the event; that main is hidden and other windows are closed is decided
  // by the application's handler wired in here.
  shell_->set_window_event_handler([&](WindowEvent& e) { assembly::handle_window_event(app, e); });
  open("main");
  open("dictation-pill");

  shell_->close_window("main");
  ASSERT_TRUE(pump_until([&] { return !shell_->is_window_visible("main"); }));
  // Gives a destruction that was wrongly scheduled the time to happen before has_window is asked.
  pump(200ms);
  EXPECT_TRUE(shell_->has_window("main")) << "main is hidden, never destroyed";
  EXPECT_TRUE(logs.contains(core::log::Level::info, "Main window hidden to tray on close request"));

  // Starts a fresh log, so the check below sees the second window's closing and nothing from main.
  logs.clear();
  shell_->close_window("dictation-pill");
  ASSERT_TRUE(pump_until([&] { return !shell_->has_window("dictation-pill"); }));
  EXPECT_TRUE(logs.records().empty()) << "closing another window writes nothing";

  tray::focus_main_window(app);
  ASSERT_TRUE(pump_until([&] { return shell_->is_window_visible("main"); }));
  // The page may learn of its visibility later than the shell does, so the script waits for the
  // event. After 5 seconds it reports whatever state it has, well inside wait_report's 20.
  eval(
      "if (document.visibilityState !== 'visible') await new Promise(r => {"
      " document.addEventListener('visibilitychange', r, {once: true}); setTimeout(r, 5000); });"
      "report('after-focus', document.visibilityState);");
  EXPECT_EQ(wait_report("after-focus").value, "visible");
}

TEST_F(GuiTest, FocusWithoutMainWarns) {
  core::log::CaptureSink logs;
  core::Runtime runtime(1);
  app::AppHandle app(*shell_, runtime);
  // No window was opened, so there is nothing to focus; the call must leave exactly one warning.
  tray::focus_main_window(app);
  auto records = logs.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, core::log::Level::warn);
  EXPECT_EQ(records[0].target, "app_lib::tray");
  EXPECT_EQ(records[0].message, "Could not find main window");
}

// Picks the single-quoted strings out of gdbus's printed reply: "(<['a/b', 'c']>,)" gives "a/b"
// and "c", and a reply without quotes gives an empty list.
std::vector<std::string> registered_items(const std::string& watcher_reply) {
  std::vector<std::string> items;
  static const std::regex item("'([^']+)'");
  for (std::sregex_iterator it(watcher_reply.begin(), watcher_reply.end(), item), end; it != end; ++it)
    items.push_back((*it)[1]);
  return items;
}

TEST_F(GuiTest, TrayItemIsOnTheSessionBusWithTheCoresMenu) {
  const std::vector<std::string> watcher = {"gdbus",
                                            "call",
                                            "--session",
                                            "--dest",
                                            "org.kde.StatusNotifierWatcher",
                                            "--object-path",
                                            "/StatusNotifierWatcher",
                                            "--method",
                                            "org.freedesktop.DBus.Properties.Get",
                                            "org.kde.StatusNotifierWatcher",
                                            "RegisteredStatusNotifierItems"};
  // The query doubles as a probe: without a watcher there is nowhere for the tray to register, so
  // the test is skipped and not failed.
  if (!run_command(watcher).ok) GTEST_SKIP() << "no StatusNotifier watcher on the session bus";

  std::vector<std::string> clicked;
  TrayOptions tray;
  tray.id = "main-tray";
  tray.tooltip = "parvolen log";
  tray.icon_name = "media-record";
  // One of each kind the exported menu has to carry: a plain item, a separator, a disabled item
  // and a submenu with an entry.
  tray.menu = {MenuItem{.id = "open", .text = "Open parvolen log"}, MenuItem{.kind = MenuItem::Kind::separator},
               MenuItem{.id = "start", .text = "Start Recording", .enabled = false},
               MenuItem{.kind = MenuItem::Kind::submenu,
                        .id = "more",
                        .text = "More",
                        .items = {MenuItem{.id = "quit", .text = "Quit", .accelerator = "CmdOrCtrl+Q"}}}};
  tray.on_menu = [&](const std::string& id) { clicked.push_back(id); };
  ASSERT_TRUE(shell_->create_tray(tray));

  std::string item, reply;
  ASSERT_TRUE(pump_until([&] {
    reply = run_command(watcher).text;
    auto items = registered_items(reply);
    // Registration takes some turns of the loop. The last name listed is taken to be the tray just
    // created.
    if (!items.empty()) item = items.back();
    return !item.empty();
  })) << reply;
  // Watchers record "bus/path" or only the bus name; the item's object then has to be found.
  const auto slash = item.find('/');
  // With "x/y" this gives "x" and the path becomes "/y". Without a slash, substr takes the whole
  // text as the bus name.
  const std::string bus = item.substr(0, slash);
  std::string path = slash == std::string::npos ? "" : item.substr(slash);
  if (path.empty()) {
    const auto tree =
        run_command({"gdbus", "introspect", "--session", "--dest", bus, "--object-path", "/", "--recurse"}).text;
    // The tray's id "main-tray" appears here as "main_tray", since D-Bus object paths allow no
    // hyphen.
    std::smatch node;
    ASSERT_TRUE(std::regex_search(tree, node, std::regex(R"(node (/\S*NotificationItem/main_tray) \{)"))) << tree;
    path = node[1];
  }
  auto property = [&](const char* name) {
    return run_command({"gdbus", "call", "--session", "--dest", bus, "--object-path", path, "--method",
                        "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierItem", name})
        .text;
  };
  EXPECT_NE(property("Title").find("'parvolen log'"), std::string::npos);
  EXPECT_NE(property("Status").find("'Active'"), std::string::npos);
  std::smatch m;
  // Kept in a variable because the match points into it until menu_path has been copied out.
  const std::string menu_reply = property("Menu");
  ASSERT_TRUE(std::regex_search(menu_reply, m, std::regex("objectpath '([^']+)'"))) << menu_reply;
  const std::string menu_path = m[1];
  // Asks for the layout from the root entry 0, to unlimited depth (-1), with all properties ([]).
  // The "--" keeps gdbus from reading -1 as an option.
  auto layout = [&] {
    return run_command({"gdbus", "call", "--session", "--dest", bus, "--object-path", menu_path, "--method",
                        "com.canonical.dbusmenu.GetLayout", "--", "0", "-1", "[]"})
        .text;
  };
  std::string text;
  // "Quit" sits inside the submenu, so its presence shows that the nested level is exported as
  // well.
  ASSERT_TRUE(pump_until([&] { return (text = layout()).find("Quit") != std::string::npos; })) << text;
  EXPECT_NE(text.find("'Open parvolen log'"), std::string::npos);
  EXPECT_NE(text.find("'separator'"), std::string::npos);
  // The properties come as a dictionary whose order is not fixed, so the label may stand before or
  // after the enabled flag.
  EXPECT_TRUE(std::regex_search(
      text, std::regex("'Start Recording'>, 'enabled': <false>|'enabled': <false>[^)]*'Start Recording'")))
      << text;

  // Captures the number in front of the label. The exported menu assigns these numbers itself, so
  // the test has to read the one it wants to click.
  ASSERT_TRUE(std::regex_search(text, m, std::regex(R"(\((\d+), \{[^}]*'label': <'Open parvolen log'>)"))) << text;
  run_command({"gdbus", "call", "--session", "--dest", bus, "--object-path", menu_path, "--method",
               "com.canonical.dbusmenu.Event", "--", m[1], "clicked", "<0>", "0"});
  ASSERT_TRUE(pump_until([&] { return !clicked.empty(); }));
  // The callback gets the id from MenuItem, not the number used on the bus.
  EXPECT_EQ(clicked, (std::vector<std::string>{"open"}));

  ASSERT_TRUE(shell_->set_tray_menu("main-tray", {MenuItem{.id = "stop", .text = "Stop Recording"}}));
  ASSERT_TRUE(pump_until([&] { return (text = layout()).find("Stop Recording") != std::string::npos; })) << text;
  // The new menu replaces the old one and is not added to it.
  EXPECT_EQ(text.find("Open parvolen log"), std::string::npos);
  EXPECT_FALSE(shell_->set_tray_menu("no-such-tray", {}));
}

TEST_F(GuiTest, NotificationsReachTheNotificationService) {
  if (!run_command({"dunstctl", "count", "history"}).ok) GTEST_SKIP() << "no dunst on the session bus";
  std::expected<void, std::string> sent;
  // Sent from another thread and joined at once, while the main loop stands still. This shows that
  // the call does not depend on the loop to finish.
  std::thread([&] { sent = shell_->show_notification({"Recording saved", "Your meeting notes are ready"}); }).join();
  ASSERT_TRUE(sent) << sent.error();

  shell_->register_plugin("notification");
  open("main");
  eval(
      "await __PARVOLEN__.invoke('plugin:notification|notify', {title: 'From the page', body: 'Body text'});"
      "report('notified', true);");
  wait_report("notified");

  std::string history;
  ASSERT_TRUE(pump_until([&] {
    // Notifications still on display are missing from the history, so they are closed first. This
    // is repeated on each try because one may appear late.
    run_command({"dunstctl", "close-all"});
    history = run_command({"dunstctl", "history"}).text;
    return history.find("From the page") != std::string::npos && history.find("Recording saved") != std::string::npos;
  })) << history;
  EXPECT_NE(history.find("Your meeting notes are ready"), std::string::npos);
  EXPECT_NE(history.find("Body text"), std::string::npos);
}

// The dialog the shell has open now, of the given type.
GtkWidget* open_dialog(GType type) {
  // GTK hands over the list but not the windows in it, so the list is freed below and the widgets
  // are left alone. Hidden windows do not count; without a match the result is null.
  GList* all = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  for (GList* it = all; it; it = it->next)
    if (G_TYPE_CHECK_INSTANCE_TYPE(it->data, type) && gtk_widget_get_visible(GTK_WIDGET(it->data)))
      found = GTK_WIDGET(it->data);
  g_list_free(all);
  return found;
}

TEST_F(GuiTest, DialogsAnswerThePageAndBlockingCallers) {
  shell_->register_plugin("dialog");
  open("main");
  const auto chosen = home_ / "meeting.wav";
  std::filesystem::create_directories(home_);
  { std::ofstream(chosen) << "RIFF"; }

  // The page's call stays open while the test acts as the user; "opened" is reported once the
  // dialog is answered.
  eval(
      "report('opened', await __PARVOLEN__.invoke('plugin:dialog|open', {title: 'Import audio',"
      " filters: [{name: 'Audio', extensions: ['wav', 'mp3']}]}));");
  GtkWidget* chooser = nullptr;
  ASSERT_TRUE(pump_until([&] { return (chooser = open_dialog(GTK_TYPE_FILE_CHOOSER_DIALOG)) != nullptr; }));
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(chooser)), "Import audio");
  // The extensions list a file whatever the case of its name.
  GtkFileFilter* filter = gtk_file_chooser_get_filter(GTK_FILE_CHOOSER(chooser));
  ASSERT_NE(filter, nullptr);
  // The name "mp3" on its own is no match: the extension has to follow a dot.
  for (const auto& [name, listed] : std::initializer_list<std::pair<const char*, bool>>{
           {"meeting.wav", true}, {"TALK.MP3", true}, {"Call.Wav", true}, {"notes.txt", false}, {"mp3", false}}) {
    GtkFileFilterInfo info{};
    // Tells GTK which fields of the structure are filled in; the filter is judged by the display
    // name alone.
    info.contains = GTK_FILE_FILTER_DISPLAY_NAME;
    info.display_name = name;
    EXPECT_EQ(gtk_file_filter_filter(filter, &info) != FALSE, listed) << name;
  }
  ASSERT_TRUE(gtk_file_chooser_select_filename(GTK_FILE_CHOOSER(chooser), chosen.c_str()));
  // The chooser loads its folder asynchronously; a selection made before that can be dropped, so the
  // answer is given only once the chooser reports the file as selected.
  ASSERT_TRUE(pump_until([&] {
    gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser));
    const bool selected = name && chosen.string() == name;
    g_free(name);
    if (!selected) gtk_file_chooser_select_filename(GTK_FILE_CHOOSER(chooser), chosen.c_str());
    return selected;
  }));
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
  EXPECT_EQ(wait_report("opened").value, chosen.string());

  eval("report('asked', await __PARVOLEN__.invoke('plugin:dialog|ask', {title: 'Delete', message: 'Delete it?'}));");
  GtkWidget* box = nullptr;
  ASSERT_TRUE(pump_until([&] { return (box = open_dialog(GTK_TYPE_MESSAGE_DIALOG)) != nullptr; }));
  gtk_dialog_response(GTK_DIALOG(box), 1);  // the second button: "No"
  EXPECT_EQ(wait_report("asked").value, false);

  // A command body on the runtime waits for the answer; the main thread goes on serving the dialog.
  // The first chooser must be gone, or it would be taken for the next one.
  ASSERT_TRUE(pump_until([&] { return open_dialog(GTK_TYPE_FILE_CHOOSER_DIALOG) == nullptr; }));
  // Set after the result is stored. The main thread polls this flag and reads the result itself
  // only after joining.
  std::atomic<bool> answered = false;
  FileDialogResult blocking_result;
  std::thread body([&] {
    FileDialogOptions options;
    options.kind = FileDialogOptions::Kind::open_folder;
    blocking_result = file_dialog_blocking(*shell_, options);
    answered = true;
  });
  ASSERT_TRUE(pump_until([&] { return (chooser = open_dialog(GTK_TYPE_FILE_CHOOSER_DIALOG)) != nullptr; }));
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
  // The loop has to run until the answer is through. Joining straight away would stop the loop the
  // waiting thread depends on.
  ASSERT_TRUE(pump_until([&] { return answered.load(); }));
  body.join();
  EXPECT_FALSE(blocking_result.has_value()) << "cancelled";
  // On the main thread nobody else could serve the dialog, so the call returns without an answer
  // instead of hanging.
  EXPECT_FALSE(file_dialog_blocking(*shell_, {}).has_value()) << "the main thread never waits for itself";
}

TEST_F(GuiTest, ClipboardRoundTripsWithoutBlocking) {
  ASSERT_TRUE(shell_->set_clipboard_text("transcript excerpt"));
  std::optional<std::string> read;
  bool done = false;
  // The text arrives through a callback, possibly after this call has returned, so the test turns
  // the loop until the flag is set.
  shell_->clipboard_text([&](std::optional<std::string> text) {
    read = std::move(text);
    done = true;
  });
  ASSERT_TRUE(pump_until([&] { return done; }));
  EXPECT_EQ(read, "transcript excerpt");
}

TEST_F(GuiTest, ThemeChangesReachThePageAndTheContentPolicyHolds) {
  open("main");
  // The listener is registered before the theme changes, or the event could be missed. The inner
  // eval is the browser's own; the try turns its refusal by the policy into false.
  eval(
      "__PARVOLEN__.listen('window:theme-changed', e => report('theme-event', e.payload));"
      "let evalAllowed; try { eval('1'); evalAllowed = true; } catch (e) { evalAllowed = false; }"
      "report('initial', [await __PARVOLEN__.invoke('plugin:window|theme'), evalAllowed]);");
  EXPECT_EQ(wait_report("initial").value, Json::array({"light", false}))
      << "the page runs under the content policy, which has no 'unsafe-eval'";
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
  EXPECT_EQ(wait_report("theme-event").value, "dark");
  // GTK settings belong to the whole process, so the theme is put back for the tests that follow.
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", FALSE, nullptr);
}

struct SidecarCase {
  std::string_view name;
  // Whether a helper manager exists before the shell starts, which adds two lines to the expected
  // log.
  bool sidecar_running;
  std::vector<std::string> lines;
};
// GuiTest already is a gtest Test, so the parameter comes in through the interface class;
// TestWithParam would bring a second Test base.
class ExitCleanUp : public GuiTest, public ::testing::WithParamInterface<SidecarCase> {};

TEST_P(ExitCleanUp, RunsInOrder) {
  namespace client = summary::summary_engine::client;
  if (GetParam().sidecar_running) {
    // Any existing file passes for the helper: the manager starts no process until a generation asks.
    ::setenv(summary::summary_engine::kHelperVariable, "/bin/true", 1);
    // This call creates the manager, so the variable has to be set around it and can be removed
    // straight after.
    ASSERT_TRUE(client::sidecar());
    ::unsetenv(summary::summary_engine::kHelperVariable);
  }
  core::log::CaptureSink logs;
  core::Runtime runtime(2);
  app::AppHandle app(*shell_, runtime);
  shell_->set_run_event_handler([&](RunEvent& e) {
    // Asks for the exit as soon as the loop is ready, so run() returns by itself. The event still
    // goes on to the application's handler.
    if (e.kind == RunEventKind::ready) shell_->request_exit(0);
    assembly::handle_run_event(app, e);
  });
  WindowOptions main;
  main.label = "main";
  ASSERT_TRUE(shell_->create_window(main));
  // Returns the code passed to request_exit, once the exit events have been handled.
  EXPECT_EQ(shell_->run(), 0);

  std::vector<std::string> lines;
  for (auto& r : logs.records())
    if (r.target.starts_with("app_lib") && r.target != "app_lib::shell" && r.level >= core::log::Level::info)
      lines.push_back(r.message);
  // The whole list is compared, so a missing, extra or reordered clean-up step fails. The shell's
  // own messages and those below info are filtered out above.
  EXPECT_EQ(lines, GetParam().lines);
  EXPECT_FALSE(client::current_sidecar()) << "the slot is empty after the exit";
}

INSTANTIATE_TEST_SUITE_P(
    Gui, ExitCleanUp,
    ::testing::Values(SidecarCase{"first_launch_no_model",
                                  false,
                                  {"Application exiting, cleaning up resources...",
                                   "AppState not available for database cleanup (likely first launch)",
                                   "Cleaning up sidecar...", "Application cleanup complete"}},
                      SidecarCase{"first_launch_model_running",
                                  true,
                                  {"Application exiting, cleaning up resources...",
                                   "AppState not available for database cleanup (likely first launch)",
                                   "Cleaning up sidecar...", "Force shutting down sidecar for app exit",
                                   "Sidecar shutdown complete", "Application cleanup complete"}}),
    [](const auto& info) { return std::string(info.param.name); });

// One half of the restart check, run as a process of its own by WebStorageSurvivesARestart.
TEST_F(GuiTest, StoragePhase) {
  // The variable selects the half to run; in an ordinary run of the suite it is absent and the
  // test skips itself.
  const char* phase = std::getenv("PVLN_GTK_STORAGE_PHASE");
  if (!phase) GTEST_SKIP() << "run by WebStorageSurvivesARestart";
  open("main");
  // Shared opening of the database. The upgrade step runs when the database is new, so if the data
  // were lost, the read phase would get an empty store and report null instead of hanging.
  const std::string idb =
      "const db = await new Promise((ok, no) => { const r = indexedDB.open('ParvolenLogRecoveryDB', 1);"
      " r.onupgradeneeded = () => r.result.createObjectStore('items', {keyPath: 'id'});"
      " r.onsuccess = () => ok(r.result); r.onerror = () => no(String(r.error)); });";
  if (std::string(phase) == "write") {
    // Reports after the transaction's oncomplete, so the record is committed before the process
    // ends. Session storage is checked within this phase, since it is not meant to outlive it.
    eval(idb +
         "await new Promise((ok, no) => { const t = db.transaction('items', 'readwrite');"
         " t.objectStore('items').put({id: 1, text: 'kept in indexeddb'}); t.oncomplete = ok; t.onerror = no; });"
         "localStorage.setItem('pvln-test', 'kept in localStorage');"
         "sessionStorage.setItem('pvln-session', 'works');"
         "report('written', sessionStorage.getItem('pvln-session'));");
    EXPECT_EQ(wait_report("written").value, "works");
  } else {
    eval(idb +
         "const item = await new Promise((ok, no) => { const r = db.transaction('items').objectStore('items').get(1);"
         " r.onsuccess = () => ok(r.result ? r.result.text : null); r.onerror = no; });"
         "report('read', [localStorage.getItem('pvln-test'), item]);");
    EXPECT_EQ(wait_report("read").value, Json::array({"kept in localStorage", "kept in indexeddb"}));
  }
  // Asked for before the loop starts, so run() returns at once with a regular shutdown.
  shell_->request_exit(0);
  EXPECT_EQ(shell_->run(), 0);
}

// A plain TEST, because this process only starts the two phases and needs no shell of its own.
TEST(GuiRestart, WebStorageSurvivesARestart) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display: run tests/platform/shell/gtk/run_gui_tests.sh";
  const auto home = std::filesystem::temp_directory_path() / ("pvln-gtk-restart-" + std::to_string(::getpid()));
  std::filesystem::remove_all(home);
  const auto self = std::filesystem::read_symlink("/proc/self/exe").string();
  // Two separate processes over the same home: what the second one reads can only have come from
  // disk.
  for (const char* phase : {"write", "read"}) {
    core::ProcessOptions options;
    options.extra_env = {{"PVLN_GTK_STORAGE_PHASE", phase}, {"PVLN_GTK_TEST_HOME", home.string()}};
    auto result = core::run_process({self, "--gtest_filter=GuiTest.StoragePhase"}, options, 90s);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->exit_code, 0) << phase << " phase:\n" << result->stdout_text << result->stderr_text;
    // A skipped test also exits with 0, so the printed count is checked to make sure the phase
    // really ran.
    EXPECT_NE(result->stdout_text.find("[  PASSED  ] 1 test"), std::string::npos) << result->stdout_text;
  }
  std::filesystem::remove_all(home);
}

}  // namespace
}  // namespace platform::shell

namespace platform::shell {
namespace {

// Two seconds of silent 8 kHz mono 16-bit PCM.
void write_silent_wav(const std::filesystem::path& path) {
  // 16000 samples at 8000 per second last 2 seconds, and at 2 bytes each they take 32000 bytes.
  const std::uint32_t rate = 8000, samples = 16000, data_bytes = samples * 2;
  std::ofstream out(path, std::ios::binary);
  // Writes the bytes in the machine's own order, which is what WAV expects on a little-endian
  // machine.
  const auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  const auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  out << "RIFF";
  // The size in a RIFF header leaves out the first 8 bytes: 36 + 32000 = 32036, for a file of
  // 32044 bytes, the total the range check below expects.
  u32(36 + data_bytes);
  out << "WAVEfmt ";
  // The format chunk: its length, the PCM tag, one channel, the sample rate, bytes per second
  // (8000 * 2 = 16000), bytes per frame and bits per sample.
  u32(16);
  u16(1);
  u16(1);
  u32(rate);
  u32(rate * 2);
  u16(2);
  u16(16);
  out << "data";
  u32(data_bytes);
  out << std::string(data_bytes, '\0');
}

// The window's media engine refuses app:// and blob: addresses, so the page's player streams from the loopback
// address the shell hands it; that address answers only with its secret, and only files the core admits.
TEST_F(GuiTest, MeetingAudioPlaysFromTheLoopbackAddressThatOnlyAnswersWithItsSecret) {
  const auto folder = home_ / "meeting";
  std::filesystem::create_directories(folder);
  write_silent_wav(folder / "audio.wav");
  // This file exists, so its 404 below comes from the admission rule and not from a missing file.
  std::ofstream(home_ / "outside.wav") << "not a meeting's";
  // The rule compares path text, so the folder is resolved first; a symbolic link in the temporary
  // path would otherwise make equal folders look different.
  const auto known = std::filesystem::canonical(folder);
  media::set_admission([known](const std::filesystem::path& file) { return file.parent_path() == known; });
  open("main");
  const std::string wav = httplib::detail::encode_query_param((folder / "audio.wav").string());
  // The first of playing, error or a refused play() settles the promise and later ones are
  // ignored. The report therefore carries the reason when playback fails.
  eval("const player = new Audio(__PARVOLEN__.media + '/media/audio?path=" + wav + "');" +
       "const state = await new Promise((resolve) => {"
       "  player.addEventListener('playing', () => resolve({playing: true, readyState: player.readyState,"
       "    duration: player.duration}));"
       "  player.addEventListener('error', () => resolve({error: player.error && player.error.code}));"
       "  player.play().catch((e) => resolve({refused: String(e)}));"
       "});"
       "player.pause();"
       "report('audio', {state, media: __PARVOLEN__.media});");
  const auto& answer = wait_report("audio");
  ASSERT_TRUE(answer.value.is_object()) << answer.value.dump();
  const auto& state = answer.value["state"];
  EXPECT_EQ(state.value("playing", false), true) << state.dump();
  // A ready state of 2 means that data for the current position is loaded.
  EXPECT_GE(state.value("readyState", 0), 2) << state.dump();
  EXPECT_DOUBLE_EQ(state.value("duration", 0.0), 2.0) << state.dump();

  // "http://127.0.0.1:PORT/SECRET"
  const std::string base = answer.value.value("media", "");
  // Splits the address into the port and the secret, the latter with its leading slash. Without a
  // match the result is empty, and the size check stops the test with the address in its message.
  const std::smatch parts = [&] {
    std::smatch m;
    std::regex_match(base, m, std::regex(R"(http://127\.0\.0\.1:(\d+)(/[0-9a-f]{48}))"));
    return m;
  }();
  ASSERT_EQ(parts.size(), 3u) << base;
  httplib::Client client("127.0.0.1", std::stoi(parts[1]));
  const std::string secret = parts[2];
  const auto address = [](const std::filesystem::path& file) {
    return "/media/audio?path=" + httplib::detail::encode_query_param(file.string());
  };
  // Range ends are inclusive, so 0-3 is four bytes, the "RIFF" at the start. The request blocks
  // this thread and with it the GTK loop, so the answer has to come from another thread.
  auto part = client.Get((secret + address(folder / "audio.wav")).c_str(), {{"Range", "bytes=0-3"}});
  ASSERT_TRUE(part);
  EXPECT_EQ(part->status, 206);
  EXPECT_EQ(part->body, "RIFF");
  EXPECT_EQ(part->get_header_value("Content-Range"), "bytes 0-3/32044");
  EXPECT_EQ(part->get_header_value("Content-Type"), "audio/wav");

  struct Refusal {
    std::string name;
    std::string target;
    httplib::Headers headers;
    int status;
  };
  // The secret's slash is not counted, so this is 48 letters: the right length and valid hex
  // digits, but another value.
  const std::string other_secret(secret.size() - 1, 'a');
  // The cases vary the accepted request by its secret, host, origin, path or file. A wrong address
  // or caller gets 403, a file the core does not admit gets 404.
  const std::vector<Refusal> refusals = {
      {"no secret", address(folder / "audio.wav"), {}, 403},
      {"another secret", "/" + other_secret + address(folder / "audio.wav"), {}, 403},
      {"another name for the host", secret + address(folder / "audio.wav"), {{"Host", "media.example:80"}}, 403},
      {"a page of another site", secret + address(folder / "audio.wav"), {{"Origin", "https://example.com"}}, 403},
      {"another path under the secret", secret + "/ipc/invoke", {}, 403},
      {"a file outside the meeting folders", secret + address(home_ / "outside.wav"), {}, 404},
  };
  for (const auto& refusal : refusals) {
    auto got = client.Get(refusal.target.c_str(), refusal.headers);
    ASSERT_TRUE(got) << refusal.name;
    EXPECT_EQ(got->status, refusal.status) << refusal.name;
    // A refusal must not carry the audio in its body, whatever its status says.
    EXPECT_EQ(got->body.find("RIFF"), std::string::npos) << refusal.name;
  }
  // The rule is held outside the fixture, so it is cleared here and does not carry over to a later
  // test.
  media::set_admission(nullptr);
}

}  // namespace
}  // namespace platform::shell
