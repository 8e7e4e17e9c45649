/*
 * Runs prompts and token counts on the built-in model in a child process that the whole
 * application shares. A request first gets a validated model path from the cache, then the manager
 * from the slot, then a turn; under that turn it starts the process with the right file and
 * exchanges one message. The slot and the path cache are process-wide and have separate locks. The
 * shutdown functions empty the slot first, so the next request creates a new manager while older
 * requests keep theirs through their own shared_ptr.
 */
#include "llm/builtin/client.h"

#include <array>
#include <fstream>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "core/log.h"
#include "core/runtime.h"
#include "llm/builtin/models.h"
#include "llm/builtin/protocol.h"
#include "llm/builtin/reasoning.h"

namespace summary::summary_engine::client {
namespace fs = std::filesystem;
namespace {

constexpr const char* kTarget = "app_lib::summary::summary_engine::client";
constexpr std::chrono::seconds kReplyLimit{900};
constexpr std::chrono::seconds kTokenizeLimit{120};
constexpr std::int32_t kMaxTokens = 4096;

// The mutex guards both manager and options. Callers copy the shared_ptr out and release the lock,
// so a long generation does not block access to the slot.
struct Slot {
  std::mutex mutex;
  std::shared_ptr<SidecarManager> manager;
  SidecarOptions options;
};

// A function-local static is built on first use, and the language makes that safe when several
// threads arrive at once.
Slot& sidecar_slot() {
  static Slot slot;
  return slot;
}

// A validated file, with the size and time it had then: a file that changed since (a download still writing
// to it, a copy put in its place) is validated again before it is used.
struct CachedFile {
  fs::path path;
  std::uintmax_t size = 0;
  fs::file_time_type modified;
};

struct PathCache {
  std::shared_mutex lock;
  // std::less<> lets find take a string_view without building a std::string for each lookup.
  std::map<std::string, CachedFile, std::less<>> entries;
};

PathCache& model_path_cache() {
  static PathCache cache;
  return cache;
}

// Uses the error_code overloads, so a file that is missing or vanishes between the two calls gives
// nullopt instead of an exception.
std::optional<CachedFile> stamp_of(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec) return std::nullopt;
  const auto modified = fs::last_write_time(path, ec);
  if (ec) return std::nullopt;
  return CachedFile{path, size, modified};
}

// The caller must hold the cache lock; a shared one is enough, as nothing is changed. A stale
// entry is only passed over here and is replaced once the file has been validated again.
std::optional<fs::path> still_valid(const PathCache& cache, std::string_view name) {
  auto it = cache.entries.find(name);
  if (it == cache.entries.end()) return std::nullopt;
  auto now = stamp_of(it->second.path);
  if (!now || now->size != it->second.size || now->modified != it->second.modified) return std::nullopt;
  return it->second.path;
}

// The lock is held while the manager is created, so two first requests end up with the same one.
// If creation fails the slot stays empty and the next call tries again.
std::expected<std::shared_ptr<SidecarManager>, std::string> take_or_create() {
  auto& slot = sidecar_slot();
  std::lock_guard lock(slot.mutex);
  if (slot.manager) return slot.manager;
  core::log::info(kTarget, "Initializing sidecar manager");
  auto created = SidecarManager::create(slot.options);
  if (!created) return std::unexpected(created.error());
  slot.manager = *created;
  return slot.manager;
}

// Only empties the slot. The caller stops the manager after the lock is released, so others can
// use the slot while a shutdown blocks.
std::shared_ptr<SidecarManager> take_out() {
  auto& slot = sidecar_slot();
  std::lock_guard lock(slot.mutex);
  return std::exchange(slot.manager, nullptr);
}

}  // namespace

std::expected<fs::path, std::string> get_cached_model_path(const fs::path& app_data_dir, std::string_view name) {
  auto& cache = model_path_cache();
  {
    // The usual case needs only a shared lock, so requests for validated models do not hold each
    // other up here.
    std::shared_lock lock(cache.lock);
    if (auto path = still_valid(cache, name)) return *path;
  }
  std::unique_lock lock(cache.lock);
  // Looked up again because another thread may have validated the file between the release of the
  // shared lock and this exclusive one. Validation stays under the exclusive lock, so the same
  // file is not checked twice in parallel.
  if (auto path = still_valid(cache, name)) return *path;

  auto path = models::get_model_path(app_data_dir, name);
  if (!path) return std::unexpected(path.error());
  const std::string shown = path->string();
  const std::string model(name);
  if (!stamp_of(*path))
    return std::unexpected("Model file not found: " + shown + ". Please download the model '" + model + "' first.");
  // The stamp is taken before the header is read. If the file is written to after this point, its
  // size or time no longer fits the stored stamp and the next call validates it again.
  auto stamp = stamp_of(*path);
  if (!stamp) return std::unexpected("Cannot read model file: " + shown);
  // Shifting by 20 gives whole MiB, rounded down, so any file below 1 MiB becomes 0 and is
  // refused.
  const std::uint64_t size_mb = stamp->size >> 20;
  if (size_mb == 0)
    return std::unexpected("Model file '" + model + "' appears corrupted (only " + std::to_string(stamp->size) +
                           " bytes). Please re-download the model.");
  if (auto def = models::get_model_by_name(name)) {
    // Allows a file to be a tenth smaller than the catalogue says. For a listed size of 2489 the
    // minimum is 2240 (2240.1 cut off): 2240 passes and 2239 is refused.
    const auto minimum = static_cast<std::uint64_t>(static_cast<double>(def->size_mb) * 0.9);
    if (size_mb < minimum)
      return std::unexpected("Model file '" + model + "' appears incomplete (" + std::to_string(size_mb) +
                             " MB, expected ~" + std::to_string(def->size_mb) +
                             " MB). The download may have been interrupted. Please delete and re-download the model.");
  }
  std::ifstream file(*path, std::ios::binary);
  if (!file) return std::unexpected("Cannot open model file: " + shown);
  std::array<char, 4> magic{};
  // A file shorter than four bytes fails here, so the comparison below sees a complete magic
  // number.
  if (!file.read(magic.data(), magic.size())) return std::unexpected(std::string("Cannot read model file header"));
  const std::string_view head(magic.data(), magic.size());
  if (head != "GGUF" && head != "ggla" && head != "ggml" && head != "ggjt")
    return std::unexpected("Model file '" + model +
                           "' is not a valid GGUF model (invalid header). Please delete and re-download the model.");
  // Only a file that passed every check gets here, so failures are not cached and are checked
  // afresh on the next call. An older entry of the same name is overwritten.
  cache.entries.insert_or_assign(model, *stamp);
  return *path;
}

std::expected<std::string, std::string> generate_with_builtin(const fs::path& app_data_dir, std::string_view model_name,
                                                              std::string_view system_prompt,
                                                              std::string_view user_prompt,
                                                              std::optional<core::CancellationToken> token) {
  if (token && token->is_cancelled()) return std::unexpected(std::string("Generation cancelled before starting"));
  core::log::info(kTarget, "Built-in AI generation request");
  core::log::info(kTarget, "Model: {}", model_name);
  // Name, file and prompt are settled before the manager is touched, so a request that cannot
  // succeed neither creates one nor waits for a turn.
  auto def = models::get_model_by_name(model_name);
  if (!def) return std::unexpected("Unknown model: " + std::string(model_name));
  auto path = get_cached_model_path(app_data_dir, model_name);
  if (!path) return std::unexpected(path.error());
  auto prompt = models::format_prompt(def->template_id, system_prompt, user_prompt);
  if (!prompt) return std::unexpected(prompt.error());
  auto manager = take_or_create();
  if (!manager) return std::unexpected(manager.error());
  // Points into the by-value parameter, which lives until the function returns; null means that
  // nobody can cancel.
  const core::CancellationToken* watched = token ? &*token : nullptr;
  // A request for another model waits here until the running one has answered: the helper is switched only
  // between exchanges, so no answer is lost to a switch.
  auto turn = (*manager)->take_turn(watched);
  // The turn is a local that lasts until the return, so startup and exchange happen under the same
  // one. It is declared after manager and therefore destroyed before this reference to the manager
  // goes.
  if (!turn) {
    core::log::info(kTarget, "Generation cancelled by user while waiting for the built-in model");
    return std::unexpected(turn.error().text);
  }
  if (auto running = (*manager)->ensure_running(*turn, *path); !running) return std::unexpected(running.error());
  // Starting the process can take a while, so the token is checked again before the prompt is
  // sent.
  if (token && token->is_cancelled())
    return std::unexpected(std::string("Generation cancelled during sidecar startup"));

  protocol::Request request;
  request.prompt = std::move(*prompt);
  request.max_tokens = kMaxTokens;
  request.context_size = def->context_size;
  request.model_path = path->string();
  request.temperature = def->sampling.temperature;
  request.top_k = def->sampling.top_k;
  request.top_p = def->sampling.top_p;
  request.stop_tokens = def->sampling.stop_tokens;
  core::log::info(kTarget, "Sending generation request to sidecar");
  auto reply = (*manager)->send_request(*turn, protocol::encode(request), kReplyLimit, watched);
  if (!reply) {
    using Kind = SidecarManager::Failure::Kind;
    // On cancellation the process is stopped as well, so it does not go on generating an answer
    // nobody wants. The slot is not emptied here.
    if (reply.error().kind == Kind::cancelled) {
      core::log::warn(kTarget, "Generation cancelled by user, shutting down sidecar");
      (*manager)->shutdown();
      return std::unexpected(std::string("Generation cancelled by user"));
    }
    const std::string& text = reply.error().text;
    // A damaged model file could be behind a crash, so its cache entry is dropped and the next
    // request checks the file in full, even if size and time are unchanged. Other failures leave
    // the entry in place.
    if (reply.error().kind == Kind::crashed) {
      core::log::warn(kTarget, "Sidecar crashed \u2014 invalidating model path cache for '{}'", model_name);
      auto& cache = model_path_cache();
      std::unique_lock lock(cache.lock);
      if (auto it = cache.entries.find(model_name); it != cache.entries.end()) cache.entries.erase(it);
    }
    return std::unexpected(text);
  }
  // A token that fired while the reply was arriving still wins: the finished answer is dropped.
  if (token && token->is_cancelled()) return std::unexpected(std::string("Generation cancelled"));
  auto parsed = protocol::parse_response(*reply);
  if (!parsed) return std::unexpected("Failed to parse response: " + *reply);
  // There are two kinds of failure in a readable reply: one that is an error message as a whole,
  // and one that carries an error beside its text. Both must be ruled out before the text is used.
  if (parsed->is_error) return std::unexpected("Sidecar error: " + parsed->text);
  if (parsed->error) return std::unexpected("Generation failed: " + *parsed->error);
  core::log::info(kTarget, "Generation completed: {} chars", parsed->text.size());
  return strip_thought_channel(parsed->text);
}

// Follows the path of generate_with_builtin without a prompt template or a token: the wait for the
// turn cannot be cancelled, and neither can the exchange, which ends by reply, failure or time
// limit.
std::expected<std::vector<std::size_t>, std::string> tokenize_with_builtin(const fs::path& app_data_dir,
                                                                            std::string_view model_name,
                                                                            std::string_view text) {
  auto path = get_cached_model_path(app_data_dir, model_name);
  if (!path) return std::unexpected(path.error());
  auto manager = take_or_create();
  if (!manager) return std::unexpected(manager.error());
  auto turn = (*manager)->take_turn(nullptr);
  if (!turn) return std::unexpected(turn.error().text);
  if (auto running = (*manager)->ensure_running(*turn, *path); !running) return std::unexpected(running.error());
  auto reply = (*manager)->send_request(*turn, protocol::encode_tokenize(text, path->string()), kTokenizeLimit, nullptr);
  if (!reply) return std::unexpected(reply.error().text);
  auto starts = protocol::parse_tokens(*reply);
  if (!starts) return std::unexpected("Sidecar error: " + starts.error());
  core::log::info(kTarget, "Counted {} tokens in {} bytes with the model's tokenizer", starts->size(), text.size());
  return starts;
}

void force_shutdown_sidecar() {
  // Emptying the slot before the shutdown keeps later callers from picking up a manager that is
  // being stopped.
  auto manager = take_out();
  if (!manager) return;
  core::log::info(kTarget, "Force shutting down sidecar for app exit");
  manager->shutdown();
}

void shutdown_sidecar_gracefully(core::Runtime& runtime) {
  auto manager = take_out();
  if (!manager) return;
  core::log::info(kTarget, "Detaching sidecar manager for graceful shutdown");
  // The task takes over this reference and so keeps the manager alive until its requests have
  // ended. The lambda is mutable because reset changes the captured pointer.
  runtime.spawn_blocking([manager = std::move(manager)]() mutable {
    manager->shutdown_gracefully();
    manager.reset();
  });
}

std::expected<std::shared_ptr<SidecarManager>, std::string> sidecar() { return take_or_create(); }

void set_sidecar_options(SidecarOptions options) {
  auto& slot = sidecar_slot();
  std::lock_guard lock(slot.mutex);
  // Affects only managers created from now on; one already in the slot keeps the options it was
  // created with.
  slot.options = std::move(options);
}

// Unlike sidecar, this never creates a manager and returns null for an empty slot.
std::shared_ptr<SidecarManager> current_sidecar() {
  auto& slot = sidecar_slot();
  std::lock_guard lock(slot.mutex);
  return slot.manager;
}

}  // namespace summary::summary_engine::client
