#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/app_handle.h"
#include "app/dispatcher.h"
#include "app/stub_shell.h"
#include "core/runtime.h"

// The application a command test drives: a shell, a runtime, the handle over both and a real dispatcher.
// Commands go through the dispatcher's argument taking exactly as the interface's calls do. A fixture adds
// it beside ::testing::Test (or its own test base) and registers its commands on `dispatcher_`.
namespace fakes {

// Where the dispatcher runs the commands that may block.
enum class Tasks {
  // Queued and run on the test's thread before call() returns, so every answer is there at once.
  queued,
  // On the runtime's blocking pool, as the application does; call() waits up to a minute for the answer.
  runtime,
};

template <class Shell = app::testing::StubShell>
class CommandApp {
 protected:
  template <class... ShellArgs>
  explicit CommandApp(Tasks tasks = Tasks::queued, unsigned threads = 2, ShellArgs&&... shell_args)
      : shell_(std::forward<ShellArgs>(shell_args)...), runtime_(threads), task_mode_(tasks) {}

  // A body that hands its answer on (a network wait) answers from another thread: call() waits for it then.
  app::CommandResult call(const std::string& name, core::Json args = core::Json::object()) {
    if (task_mode_ == Tasks::runtime) return call_on_runtime(name, std::move(args));
    auto answer = std::make_shared<std::promise<app::CommandResult>>();
    auto future = answer->get_future();
    platform::shell::Invoke invoke{name, std::move(args), "main",
                                   [answer](app::CommandResult result) { answer->set_value(std::move(result)); }};
    EXPECT_TRUE(dispatcher_.dispatch_command(std::move(invoke))) << name;
    while (!tasks_.empty()) {
      auto task = std::move(tasks_.front());
      tasks_.pop_front();
      task();
    }
    const bool answered = future.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    EXPECT_TRUE(answered) << name;
    return answered ? future.get() : std::unexpected(std::string("no answer"));
  }

  // The answer of a command that must succeed.
  core::Json ok(const std::string& name, core::Json args = core::Json::object()) {
    auto answer = call(name, std::move(args));
    EXPECT_TRUE(answer.has_value()) << name << ": " << (answer ? "" : answer.error());
    return answer.value_or(core::Json("failed"));
  }

  // The error text of a command that must fail.
  std::string failure(const std::string& name, core::Json args = core::Json::object()) {
    auto answer = call(name, std::move(args));
    EXPECT_FALSE(answer.has_value()) << name << " answered " << answer->dump();
    return answer ? std::string() : answer.error();
  }

  Shell shell_;
  core::Runtime runtime_;
  app::AppHandle app_{shell_, runtime_};
  std::deque<std::function<void()>> tasks_;
  app::Dispatcher dispatcher_{app_, [this](std::function<void()> task) {
                                if (task_mode_ == Tasks::runtime)
                                  runtime_.spawn_blocking(std::move(task));
                                else
                                  tasks_.push_back(std::move(task));
                              }};

 private:
  app::CommandResult call_on_runtime(const std::string& name, core::Json args) {
    auto answer = std::make_shared<std::promise<app::CommandResult>>();
    auto future = answer->get_future();
    platform::shell::Invoke invoke{name, std::move(args), "main",
                                   [answer](app::CommandResult result) { answer->set_value(std::move(result)); }};
    EXPECT_TRUE(dispatcher_.dispatch_command(std::move(invoke))) << name;
    if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
      return std::unexpected(std::string("no answer"));
    return future.get();
  }

  Tasks task_mode_;
};

}  // namespace fakes
