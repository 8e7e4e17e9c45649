#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "core/json.h"

namespace app {
class AppHandle;
}

// The core's only way into the native dictation module: one JSON request, carried to the main thread,
// answered with the module's reply object or a failure text (a reply's string "error").
namespace dictation::native {

using Result = std::expected<core::Json, std::string>;

// Sends the request and waits for the answer. Call it from a task that may wait (a command body or the
// blocking pool); on the main thread itself the module is called directly.
Result call(app::AppHandle& app, core::Json request);

// What call() does on the main thread: writes the request, calls the module, copies the reply (invalid
// UTF-8 replaced), frees it at once, and reads it. The two functions are the module's pair.
using ModuleCall = char* (*)(const char*);
using ModuleFree = void (*)(char*);
Result exchange(const core::Json& request, ModuleCall module_call, ModuleFree module_free);

// Replaces how requests reach the module (tests record them and answer from a script); null restores
// the main-thread job.
using Transport = std::function<Result(app::AppHandle& app, const core::Json& request)>;
void set_transport(Transport transport);

// The application that receives dictated text.
struct Target {
  std::uint64_t id = 0;  // process id; 0 = no target
  std::string name;
  std::string bundle;
  std::uint32_t process_id = 0;
  friend bool operator==(const Target&, const Target&) = default;
};

// The Target a "target" reply describes; the all-default one when a key has the wrong type.
Target read_target(const core::Json& reply);

using Sleep = std::function<void(std::chrono::milliseconds)>;
// Captures the frontmost application and its focused field, looking for the field again up to three
// times 50 ms apart when the module asks for it. Never fails: an unreachable module gives an empty Target.
Target target(app::AppHandle& app, const Sleep& sleep = {});

// The desktop's on-device recogniser on 16 kHz samples, through a temporary WAV file that is gone when this
// returns: polled every 200 ms for about a minute, until it answers or the dictation generation moves on.
std::expected<std::string, std::string> apple_transcribe(app::AppHandle& app, const std::vector<float>& samples,
                                                         const std::string& language,
                                                         const std::vector<std::string>& vocabulary,
                                                         std::uint64_t generation);

}  // namespace dictation::native
