#pragma once

#include <gtest/gtest.h>

#include <string>

#include "core/json.h"

// How the bridge tests read an answer of POST /ipc/invoke: a wrong kind of answer is a test failure that shows
// the whole answer, never an exception out of the test.
namespace testing_app {

// The value of an {"ok": true} answer.
inline core::Json value_of(const core::Json& answer) {
  if (!answer.is_object()) {
    ADD_FAILURE() << "the bridge gave no answer in time";
    return core::Json();
  }
  EXPECT_EQ(answer.value("ok", false), true) << answer.dump();
  return answer.value("value", core::Json());
}

// The text of an {"ok": false} answer.
inline std::string error_of(const core::Json& answer) {
  if (!answer.is_object()) {
    ADD_FAILURE() << "the bridge gave no answer in time";
    return {};
  }
  EXPECT_EQ(answer.value("ok", true), false) << answer.dump();
  return answer.value("error", std::string());
}

}  // namespace testing_app
