/*
 * Asks the PulseAudio server whether its default source is muted. A private main loop is driven by
 * hand through three steps: connecting, learning the default source's name and looking that source
 * up. Callbacks leave their results in one local struct, and a failure in the first two steps
 * skips the rest and leaves the answer empty.
 */
#include "platform/input/pulse_mute.h"

#include <pulse/pulseaudio.h>

#include <chrono>
#include <string>

namespace platform::input {

std::optional<int> default_source_muted() {
  struct Query {
    bool ready = false, failed = false, done = false;
    std::string source;
    std::optional<int> muted;
  } query;
  pa_mainloop* loop = pa_mainloop_new();
  pa_context* context = pa_context_new(pa_mainloop_get_api(loop), "parvolen log");
  pa_context_set_state_callback(
      context,
      [](pa_context* c, void* q) {
        auto* query = static_cast<Query*>(q);
        const pa_context_state_t state = pa_context_get_state(c);
        if (state == PA_CONTEXT_READY) query->ready = true;
        if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) query->failed = true;
      },
      &query);
  // One deadline covers all three steps: if connecting takes 400 ms, 100 ms remain for both
  // lookups.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  const auto run_until = [&](auto done) {
    while (!done() && !query.failed && std::chrono::steady_clock::now() < deadline)
      pa_mainloop_iterate(loop, 0, nullptr);
    return done() && !query.failed;
  };
  if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0 &&
      run_until([&] { return query.ready; })) {
    pa_operation_unref(pa_context_get_server_info(
        context,
        [](pa_context*, const pa_server_info* info, void* q) {
          auto* query = static_cast<Query*>(q);
          // The info belongs to the library and lasts only for the callback, so the name is
          // copied.
          if (info && info->default_source_name) query->source = info->default_source_name;
          query->done = true;
        },
        &query));
    if (run_until([&] { return query.done; }) && !query.source.empty()) {
      // The flag is reused; left set, the next run_until would return before the reply.
      query.done = false;
      pa_operation_unref(pa_context_get_source_info_by_name(
          context, query.source.c_str(),
          [](pa_context*, const pa_source_info* info, int eol, void* q) {
            auto* query = static_cast<Query*>(q);
            // The list ends with a call that has no info and a non-zero eol, which must not touch
            // the answer.
            if (info) query->muted = info->mute ? 1 : 0;
            if (eol) query->done = true;
          },
          &query));
      run_until([&] { return query.done; });
    }
  }
  pa_context_disconnect(context);
  pa_context_unref(context);
  pa_mainloop_free(loop);
  return query.muted;
}

}  // namespace platform::input
