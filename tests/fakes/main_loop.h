#pragma once

#include <glib.h>

#include <chrono>
#include <functional>

// Waiting on the test's own thread while the GLib default main context keeps running on it: the shell, the
// clipboard and accessibility events are served there, so a wait must never block it.
namespace pvln::testing {

using namespace std::chrono_literals;

// Runs the default main context until `done` says so or `limit` passes; false on time-out.
inline bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 15s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // A tick wakes the context to look at `done` again when nothing else arrives.
  const guint tick = g_timeout_add(
      2, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  bool met = false;
  while (!(met = done()) && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
  g_source_remove(tick);
  return met;
}

// Runs the default main context until a timer of `delay` fires there: every earlier timer has run.
inline void run_past(std::chrono::milliseconds delay) {
  bool fired = false;
  g_timeout_add(
      static_cast<guint>(delay.count()),
      [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &fired);
  while (!fired) g_main_context_iteration(nullptr, TRUE);
}

}  // namespace pvln::testing
