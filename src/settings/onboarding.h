#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>

#include "core/json.h"

namespace app {
class AppHandle;
class CommandRegistry;
}  // namespace app

// The first-run onboarding's progress, kept in "onboarding-status.json" under "status", and its completion.
namespace onboarding {

inline constexpr const char* kStoreFile = "onboarding-status.json";
inline constexpr const char* kStatusKey = "status";

struct ModelStatus {
  std::string parakeet = "not_downloaded";
  std::string summary = "not_downloaded";
};

struct OnboardingStatus {
  std::string version = "1.0";
  bool completed = false;
  std::uint8_t current_step = 1;
  ModelStatus model_status;
  std::string last_updated;  // RFC 3339, UTC
  bool hosted = false;
};

// The default record, stamped now.
OnboardingStatus default_status();
core::OrderedJson to_json(const OnboardingStatus& status);
// Keys match exactly; all but "hosted" are required ("missing field `version`").
std::expected<OnboardingStatus, std::string> status_from_json(const core::Json& value);

// Never fails: an unusable store, key or value gives the default record.
OnboardingStatus load_onboarding_status(app::AppHandle& app);
std::expected<void, std::string> save_onboarding_status(app::AppHandle& app, const OnboardingStatus& status);
std::expected<void, std::string> reset_onboarding_status(app::AppHandle& app);

// Whether the user has switched dictation on and tried it, which a dictation-only setup needs. Dictation
// lives above onboarding, so the assembly hands it down; unset, no dictation was tried.
using DictationTried = std::function<bool(app::AppHandle&)>;
void set_dictation_tried(DictationTried tried);

// Binds the four onboarding commands and the OnboardingStatus record reader.
void register_onboarding_commands(app::CommandRegistry& registry);

}  // namespace onboarding
