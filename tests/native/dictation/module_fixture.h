/*
 * Installs a fresh fake desktop and recogniser in the module before each test and removes them
 * afterwards. Tests send requests through call() or op() and reach the fakes through the raw
 * pointers desktop_ and speech_.
 */
#pragma once

#include <gtest/gtest.h>

#include "core/log.h"
#include "module.h"
#include "platform/input/fake_desktop.h"
#include "platform/speech/fake_recognizer.h"

// The native dictation module on the scripted desktop and recogniser. Requests go through the module's
// text entry, as the core sends them.
namespace native_dictation::testing {

class ModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto desktop = std::make_unique<platform::input::FakeDesktop>();
    auto speech = std::make_unique<platform::speech::FakeRecognizer>();
    // The pointers are taken before the move, which empties the unique_ptrs. Ownership passes to
    // install(), so a test that installs another desktop must set desktop_ again before using it.
    desktop_ = desktop.get();
    speech_ = speech.get();
    install(std::move(desktop), std::move(speech));
    desktop_->own_pid_ = 1;
    desktop_->add_app(42, "Notes", "notes.Notes");
    desktop_->front = 42;
    desktop_->windows[42] = 100;
    desktop_->fields[7] = {std::string(""), std::string(""), platform::input::TextRange{0, 0}};
    desktop_->focus[42] = 7;
  }
  void TearDown() override { install(nullptr, nullptr); }

  Json call(const Json& request) {
    char* reply = dictation_call(request.dump().c_str());
    Json parsed = Json::parse(reply);
    // The reply is parsed into its own Json first, because the buffer goes back to the module
    // here.
    dictation_free(reply);
    return parsed;
  }
  Json op(const char* name, Json extra = Json::object()) {
    extra["op"] = name;
    return call(extra);
  }

  platform::input::FakeDesktop* desktop_ = nullptr;
  platform::speech::FakeRecognizer* speech_ = nullptr;
  core::log::CaptureSink log_;
};

}  // namespace native_dictation::testing
