/*
 * Keeps the progress of the first-run setup as one JSON value in a key-value store. Loading always
 * yields a usable status, falling back to defaults when the store, the value or its format fails,
 * whereas saving and resetting report their errors to the caller. to_json and status_from_json
 * have to agree on field names, since what one writes the other must accept at the next load.
 */
#include "settings/onboarding.h"

#include "core/log.h"
#include "core/time.h"
#include "platform/kv_store/kv_store.h"

namespace onboarding {
namespace {

using core::Json;
constexpr const char* kTarget = "app_lib::onboarding";

// Tells an absent field from one of the wrong type, so the warning logged on load names the cause.
// A null value counts as present and fails as a wrong type.
std::expected<std::string, std::string> required_text(const Json& value, const char* key) {
  if (!value.contains(key)) return std::unexpected(std::string("missing field `") + key + "`");
  if (!value[key].is_string())
    return std::unexpected(std::string("invalid type: ") + value[key].type_name() + ", expected a string");
  return value[key].get<std::string>();
}

}  // namespace

// The remaining fields keep the initial values of OnboardingStatus; only the time has to be filled
// in at run time.
OnboardingStatus default_status() {
  OnboardingStatus status;
  status.last_updated = core::time::rfc3339_utc_now();
  return status;
}

core::OrderedJson to_json(const OnboardingStatus& status) {
  return {{"version", status.version},
          {"completed", status.completed},
          {"current_step", status.current_step},
          {"model_status", {{"parakeet", status.model_status.parakeet}, {"summary", status.model_status.summary}}},
          {"last_updated", status.last_updated},
          {"hosted", status.hosted}};
}

// Stops at the first problem and returns no partly filled status. Fields it does not know are
// ignored.
std::expected<OnboardingStatus, std::string> status_from_json(const Json& value) {
  if (!value.is_object()) return std::unexpected("invalid type: expected struct OnboardingStatus");
  OnboardingStatus status;
  auto version = required_text(value, "version");
  if (!version) return std::unexpected(version.error());
  status.version = *version;
  if (!value.contains("completed")) return std::unexpected("missing field `completed`");
  if (!value["completed"].is_boolean()) return std::unexpected("invalid type for `completed`, expected a boolean");
  status.completed = value["completed"].get<bool>();
  if (!value.contains("current_step")) return std::unexpected("missing field `current_step`");
  const Json& step = value["current_step"];
  // The range is checked on the wide type before narrowing: 255 passes, while 256 would wrap to 0
  // in a uint8_t. A fraction such as 3.0 is refused because it is not stored as an integer.
  if (!step.is_number_integer() || step.get<std::int64_t>() < 0 || step.get<std::int64_t>() > 255)
    return std::unexpected("invalid value for `current_step`, expected u8");
  status.current_step = static_cast<std::uint8_t>(step.get<std::int64_t>());
  if (!value.contains("model_status")) return std::unexpected("missing field `model_status`");
  const Json& models = value["model_status"];
  if (!models.is_object()) return std::unexpected("invalid type for `model_status`, expected struct ModelStatus");
  auto parakeet = required_text(models, "parakeet");
  if (!parakeet) return std::unexpected(parakeet.error());
  auto summary = required_text(models, "summary");
  if (!summary) return std::unexpected(summary.error());
  status.model_status = {*parakeet, *summary};
  auto updated = required_text(value, "last_updated");
  if (!updated) return std::unexpected(updated.error());
  status.last_updated = *updated;
  // The one optional field: a record without it still loads and keeps the struct's initial value,
  // but a wrong type is an error as elsewhere.
  if (value.contains("hosted")) {
    if (!value["hosted"].is_boolean()) return std::unexpected("invalid type for `hosted`, expected a boolean");
    status.hosted = value["hosted"].get<bool>();
  }
  return status;
}

// The defaults returned on failure are not written back, so an unreadable record stays in the
// store until the next save or reset.
OnboardingStatus load_onboarding_status(app::AppHandle&) {
  auto store = platform::kv_store::open(kStoreFile);
  if (!store) {
    core::log::warn(kTarget, "Failed to access onboarding store: {}, using defaults", store.error());
    return default_status();
  }
  auto value = (*store)->get(kStatusKey);
  if (!value) {
    core::log::info(kTarget, "No stored onboarding status found, using defaults");
    return default_status();
  }
  auto status = status_from_json(*value);
  if (!status) {
    core::log::warn(kTarget, "Failed to deserialize onboarding status: {}, using defaults", status.error());
    return default_status();
  }
  core::log::info(kTarget, "Loaded onboarding status from store - Step: {}, Completed: {}", status->current_step,
                  status->completed);
  return *status;
}

std::expected<void, std::string> save_onboarding_status(app::AppHandle&, const OnboardingStatus& status) {
  core::log::info(kTarget, "Saving onboarding status: step={}, completed={}", status.current_step, status.completed);
  auto store = platform::kv_store::open(kStoreFile);
  if (!store) return std::unexpected("Failed to access onboarding store: " + store.error());
  // Works on a copy so that the caller's status stays as it was; whatever time it carried is
  // replaced by the moment of saving. The ordered JSON is then turned into the store's Json type
  // by way of its text.
  OnboardingStatus stamped = status;
  stamped.last_updated = core::time::rfc3339_utc_now();
  (*store)->set(kStatusKey, Json::parse(to_json(stamped).dump()));
  // set() alone does not finish the job: save() writes the store to disk, and its failure is
  // returned so the caller does not take the progress as kept.
  if (auto saved = (*store)->save(); !saved)
    return std::unexpected("Failed to save onboarding store to disk: " + saved.error());
  core::log::info(kTarget, "Successfully persisted onboarding status to disk");
  return {};
}

// Removes the value instead of storing defaults, so the next load finds nothing and starts with a
// fresh default status.
std::expected<void, std::string> reset_onboarding_status(app::AppHandle&) {
  core::log::info(kTarget, "Resetting onboarding status");
  auto store = platform::kv_store::open(kStoreFile);
  if (!store) return std::unexpected("Failed to access onboarding store: " + store.error());
  (*store)->remove(kStatusKey);
  // As when saving, the removal has to be written to disk before the reset counts as done.
  if (auto saved = (*store)->save(); !saved)
    return std::unexpected("Failed to save onboarding store after reset: " + saved.error());
  core::log::info(kTarget, "Successfully reset onboarding status");
  return {};
}

}  // namespace onboarding
