// A small tool for the Secret Service tests: runs one credential-store call in its own process (so the
// test picks the D-Bus session it talks to), or plays a Secret Service that never answers.
#include <gio/gio.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>

#include "platform/credentials/secret_service_store.h"

namespace creds = platform::credentials;

namespace {

const char* code_name(creds::Errc code) {
  switch (code) {
    case creds::Errc::not_found:
      return "not_found";
    case creds::Errc::locked:
      return "locked";
    case creds::Errc::unavailable:
      return "unavailable";
    case creds::Errc::timed_out:
      return "timed_out";
    case creds::Errc::failed:
      break;
  }
  return "failed";
}

// Owns org.freedesktop.secrets and drops every call made to it, like a keyring stuck on a prompt.
int silent_service() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    std::cerr << "no session bus: " << error->message << "\n";
    return 2;
  }
  g_dbus_connection_add_filter(
      bus,
      [](GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer) -> GDBusMessage* {
        if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
          g_object_unref(message);
          return nullptr;
        }
        return message;
      },
      nullptr, nullptr);
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", "org.freedesktop.secrets", 4u), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  if (!reply) {
    std::cerr << "cannot own the name: " << error->message << "\n";
    return 2;
  }
  g_variant_unref(reply);
  std::cout << "ready" << std::endl;
  for (;;) pause();  // until the test's script kills it
}

}  // namespace

// credential_probe (set ACCOUNT SECRET | get ACCOUNT | remove ACCOUNT) TIMEOUT_MS
// credential_probe silent-service
int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "silent-service") return silent_service();
  if (argc < 4) return 64;
  const std::string op = argv[1], account = argv[2];
  creds::SecretServiceStore store(std::chrono::milliseconds(std::stoi(argv[argc - 1])));

  std::optional<creds::Error> failure;
  std::string value;
  if (op == "set" && argc == 5) {
    if (auto r = store.set(creds::kService, account, argv[3]); !r) failure = r.error();
  } else if (op == "get") {
    if (auto r = store.get(creds::kService, account); r)
      value = *r;
    else
      failure = r.error();
  } else if (op == "remove") {
    if (auto r = store.remove(creds::kService, account); !r) failure = r.error();
  } else {
    return 64;
  }
  if (failure) {
    std::cout << "error " << code_name(failure->code) << " " << failure->detail << std::endl;
    return 1;
  }
  std::cout << "ok " << value << std::endl;
  return 0;
}
