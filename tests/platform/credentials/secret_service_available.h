#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/credentials/secret_service_store.h"

// Tests that need a real, unlocked Secret Service skip without one, unless PVLN_REQUIRE_SECRET_SERVICE=1
// (set by the CI services script), where a missing keyring is a failure rather than a silent skip.
namespace test_support {

inline std::string secret_service_problem() {
  platform::credentials::SecretServiceStore store(std::chrono::seconds(5));
  const std::string account = "test.probe." + std::to_string(::getpid());
  if (auto r = store.set(platform::credentials::kService, account, "probe"); !r) return r.error().detail;
  if (auto r = store.remove(platform::credentials::kService, account); !r) return r.error().detail;
  return {};
}

inline bool secret_service_required() {
  const char* value = std::getenv("PVLN_REQUIRE_SECRET_SERVICE");
  return value && std::string(value) == "1";
}

}  // namespace test_support

#define PVLN_REQUIRE_SECRET_SERVICE()                                                     \
  do {                                                                                    \
    if (std::string problem = test_support::secret_service_problem(); !problem.empty()) { \
      if (test_support::secret_service_required()) FAIL() << problem;                     \
      GTEST_SKIP() << "No unlocked Secret Service: " << problem;                          \
    }                                                                                     \
  } while (false)
