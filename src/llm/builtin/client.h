#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/cancellation.h"
#include "llm/builtin/sidecar.h"

namespace core {
class Runtime;
}

// Generation with the built-in model: the process-wide child-process manager (SIDECAR_MANAGER), the cache of
// validated model files (MODEL_PATH_CACHE) and the one call the chat request makes.
namespace summary::summary_engine::client {

// The cleaned reply of the built-in model for a system and a user prompt, or one failure text. Validates
// the model file (once per model name, again whenever its size or time changed), waits its turn behind the
// requests before it (a fired `token` ends that wait at once), makes sure llama-helper runs with the file,
// and waits at most 900 s for the reply while watching `token`.
std::expected<std::string, std::string> generate_with_builtin(const std::filesystem::path& app_data_dir,
                                                              std::string_view model_name,
                                                              std::string_view system_prompt,
                                                              std::string_view user_prompt,
                                                              std::optional<core::CancellationToken> token = {});

// Where the tokens of `text` start (byte offsets) in the built-in model's own tokenizer: the same file, turn
// and process as generate_with_builtin, waiting at most 120 s for the reply.
std::expected<std::vector<std::size_t>, std::string> tokenize_with_builtin(const std::filesystem::path& app_data_dir,
                                                                            std::string_view model_name,
                                                                            std::string_view text);

// The validated path of a catalogue model's file under <data dir>/models/summary. Blocking.
std::expected<std::filesystem::path, std::string> get_cached_model_path(const std::filesystem::path& app_data_dir,
                                                                        std::string_view model_name);

// For the exit: takes the manager out of the slot and stops its process. Blocks until it has ended; nothing
// happens while the slot is empty.
void force_shutdown_sidecar();
// For a change of settings: empties the slot at once; the old process stops on `runtime` after its requests
// in flight have ended (at most 600 s). The next generation starts a fresh manager and process.
void shutdown_sidecar_gracefully(core::Runtime& runtime);

// The manager in the slot, created (without starting a process) when the slot is empty.
std::expected<std::shared_ptr<SidecarManager>, std::string> sidecar();

// How the managers that the slot creates wait and tick (tests put a ManualClock and hand-driven loops here).
void set_sidecar_options(SidecarOptions options);
// The manager in the slot, if any (tests).
std::shared_ptr<SidecarManager> current_sidecar();

}  // namespace summary::summary_engine::client
