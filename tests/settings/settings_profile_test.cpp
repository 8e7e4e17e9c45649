/*
 * Runs the profile commands and the connection probes against a small HTTP server inside the test.
 * Each block sets the status and the reply, calls a command, and compares its answer with what the
 * server recorded of the request. The server is stopped before the last block, which needs the
 * port to be closed.
 */
#include <httplib.h>

#include <thread>

#include "settings/settings_fixture.h"

namespace settings_test {
namespace {

// The legacy profile backend listens on a fixed port, so every case runs in this one test, one after the other.
TEST_F(SettingsTest, ProfileBackendCommands) {
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> requests;  // path, body
  std::optional<std::string> authorization;
  // Status and reply are captured by reference and carry over from block to block until one sets
  // them anew.
  int status = 200;
  std::string reply;
  httplib::Server server;
  const auto handle = [&](const httplib::Request& request, httplib::Response& response) {
    // The library runs handlers on worker threads, so the lock keeps two of them from writing the
    // records at once.
    std::lock_guard lock(mutex);
    requests.emplace_back(request.path, request.body);
    // Overwritten on each request, with nullopt when the header is missing, so a token from an
    // earlier call cannot satisfy a later check.
    authorization =
        request.has_header("Authorization") ? std::optional(request.get_header_value("Authorization")) : std::nullopt;
    response.status = status;
    response.set_content(reply, "application/json");
  };
  server.Post(R"(/.*)", handle);
  server.Get(R"(/.*)", handle);
  // Binding is checked before the thread exists: leaving the test by ASSERT with a joinable thread
  // would end the whole process. For the same reason the blocks up to join() use EXPECT.
  ASSERT_TRUE(server.bind_to_port("127.0.0.1", 5167)) << "port 5167 is taken";
  std::thread serving([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));

  {
    SCOPED_TRACE("profile read with optional fields absent");
    reply = R"({"id":"p1","name":null,"email":"a@b.c","created_at":"c","updated_at":"u","extra":1})";
    // Absent fields are filled in as null, like a name that is null already, and the unknown
    // "extra" is dropped.
    EXPECT_EQ(ok("api_get_profile", {{"email", "a@b.c"}, {"authToken", "tok"}}), (Json{{"id", "p1"},
                                                                                       {"name", nullptr},
                                                                                       {"email", "a@b.c"},
                                                                                       {"company", nullptr},
                                                                                       {"position", nullptr},
                                                                                       {"created_at", "c"},
                                                                                       {"updated_at", "u"}}));
    // The token travels in the header and stays out of the body.
    EXPECT_EQ(requests.back(), (std::pair<std::string, std::string>{"/get-profile", R"({"email":"a@b.c"})"}));
    EXPECT_EQ(authorization, "Bearer tok");
  }
  {
    SCOPED_TRACE("reply without id: the read fails, the save answers it unchanged");
    reply = R"({"email":"a@b.c"})";
    EXPECT_EQ(failure("api_get_profile", {{"email", "a@b.c"}}), "Failed to parse JSON: missing field `id`");
    EXPECT_EQ(authorization, std::nullopt);
    // The save passes on whatever JSON it gets, so the reply that was unfit for a profile is fine
    // here.
    EXPECT_EQ(ok("api_save_profile", {{"id", "p1"}, {"email", "a@b.c"}}), (Json{{"email", "a@b.c"}}));
    EXPECT_EQ(requests.back().second, R"({"id":"p1","email":"a@b.c"})");
  }
  {
    SCOPED_TRACE("text after the value");
    // The reply starts with a complete value, so the parser has to read on to the end to notice
    // the rest.
    reply = R"({"a":1} x)";
    EXPECT_TRUE(failure("api_update_profile", {{"email", "e"}, {"company", "c"}, {"position", "p"}})
                    .starts_with("Failed to parse JSON: "));
    EXPECT_EQ(requests.back(), (std::pair<std::string, std::string>{"/update-profile",
                                                                    R"({"email":"e","company":"c","position":"p"})"}));
  }
  {
    SCOPED_TRACE("error status");
    status = 500;
    reply = "boom";
    EXPECT_EQ(failure("api_save_profile", {{"id", "p1"}, {"email", "a@b.c"}}), "HTTP 500 Internal Server Error: boom");
  }
  {
    SCOPED_TRACE("probes count any reply as reachable");
    status = 404;
    // A 404 still proves that something answered, which is all the probes ask; the same status
    // class is an error for the other commands' purposes only if they treat it so.
    EXPECT_EQ(ok("debug_backend_connection"),
              Json("Backend connection successful! Status: 404 Not Found, URL: http://localhost:5167/docs"));
    EXPECT_EQ(ok("test_backend_connection", {{"authToken", "t"}}), Json("Backend is reachable. Status: 404 Not Found"));
    EXPECT_EQ(authorization, "Bearer t");
  }
  // Makes the listening call return, without which join() would wait for ever.
  server.stop();
  serving.join();
  {
    SCOPED_TRACE("nothing listening");
    // Each command has its own prefix; the rest comes from the failed connection, so it is not
    // compared.
    EXPECT_TRUE(failure("test_backend_connection").starts_with("Failed to connect to backend: "));
    EXPECT_TRUE(failure("debug_backend_connection").starts_with("Backend connection failed: "));
    EXPECT_TRUE(failure("api_get_profile", {{"email", "e"}}).starts_with("Request failed: "));
  }
}

}  // namespace
}  // namespace settings_test
