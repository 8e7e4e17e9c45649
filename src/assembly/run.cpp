#include "assembly/run.h"

#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <vector>

#include "app/app_handle.h"
#include "app/dispatcher.h"
#include "assembly/command_list.h"
#include "assembly/context.h"
#include "assembly/exit_signals.h"
#include "assembly/setup.h"
#include "assembly/single_instance.h"
#include "assembly/window_events.h"
#include "assembly/wiring.h"
#include "audio/watchers/system_audio_detector_slot.h"
#include "core/json_reader.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/runtime.h"
#include "llm/builtin/model_manager_state.h"
#include "menu/app_menu.h"
#include "notifications/notification_manager_slot.h"
#include "platform/shell/choice/back_end.h"
#include "platform/shell/shell.h"
#include "tray/focus.h"
#include "whisper_engine/parallel_processor_state.h"

namespace assembly {
namespace {

constexpr const char* kTarget = "app_lib";

// Commands are answered only once the setup step has finished, as they are where the window's own loop
// delivers them: a command that raced the database start-up (a first-launch import, say) would migrate the
// same file at the same time. Calls that arrive earlier are held and dispatched in arrival order.
class SetupGate {
 public:
  // Runs `dispatch` now when the setup is done, else keeps it for `open`.
  void pass(std::function<void()> dispatch) {
    {
      std::lock_guard lock(mutex_);
      if (!open_) {
        held_.push_back(std::move(dispatch));
        return;
      }
    }
    dispatch();
  }
  void open() {
    std::vector<std::function<void()>> held;
    {
      std::lock_guard lock(mutex_);
      open_ = true;
      held.swap(held_);
    }
    for (auto& dispatch : held) dispatch();
  }

 private:
  std::mutex mutex_;
  bool open_ = false;
  std::vector<std::function<void()>> held_;
};
constexpr std::size_t kContextStack = 8 * 1024 * 1024;

// The generated context is large; it is built on a thread with a big stack, as the main thread waits.
std::expected<Context, std::string> build_context_on_big_stack() {
  struct Job {
    std::expected<Context, std::string> result = std::unexpected(std::string("not built"));
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t thread;
  const int rc = pthread_create(
      &thread, &attr,
      [](void* p) -> void* {
        static_cast<Job*>(p)->result = build_context();
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::fputs("unable to create thread with 8MiB stack\n", stderr);
    std::abort();
  }
  pthread_join(thread, nullptr);
  return std::move(job.result);
}

void register_plugins(platform::shell::Shell& shell) {
  for (const char* name : {"single-instance", "notification", "store", "dialog", "updater", "process",
                           "global-shortcut", "clipboard-manager", "autostart"})
    shell.register_plugin(name);
}

void register_shared_states(app::StateRegistry& states) {
  states.manage(std::make_shared<whisper_engine::ParallelProcessorState>(), "ParallelProcessorState");
  states.manage(std::make_shared<notifications::NotificationManagerSlot>(), "NotificationManagerSlot");
  states.manage(std::make_shared<audio::watchers::SystemAudioDetectorSlot>(), "SystemAudioDetectorSlot");
  states.manage(std::make_shared<summary::summary_engine::ModelManagerState>(), "ModelManagerState");
}

std::string current_dir() {
  std::error_code ec;
  auto dir = std::filesystem::current_path(ec);
  return ec ? std::string() : dir.string();
}

}  // namespace

void on_second_instance(app::AppHandle& app, const std::vector<std::string>& args, const std::string& cwd) {
  core::log::info(kTarget, "Second app instance requested (args: {}, cwd: {}); restoring main window",
                  core::json_reader::quoted_list(args), core::json_reader::quoted(cwd));
  tray::focus_main_window(app);
}

[[noreturn]] void run(const std::vector<std::string>& args) {
  core::log::set_max_level(core::log::Level::info);

  std::atomic<platform::shell::Shell*> shell_ptr{nullptr};
  ExitSignals exit_signals([&shell_ptr](int signal) {
    if (auto* shell = shell_ptr.load())
      shell->request_exit(0);
    else
      std::_Exit(128 + signal);  // nothing to clean up before the shell exists
  });

  // The single-instance socket and the page address live there: a folder another account could reach is
  // refused before anything starts.
  auto runtime_dir = core::paths::runtime_dir();
  if (!runtime_dir) {
    std::fprintf(stderr, "Cannot start: %s\n", runtime_dir.error().c_str());
    std::fflush(stderr);
    std::_Exit(EXIT_FAILURE);
  }

  // A second launch only hands over to the running one, before anything else is started.
  std::atomic<app::AppHandle*> app_ptr{nullptr};
  SingleInstance::Role role = SingleInstance::Role::primary;
  auto single_instance = SingleInstance::acquire(
      *runtime_dir / "single-instance.sock", args, current_dir(),
      [&app_ptr](std::vector<std::string> second_args, std::string cwd) {
        if (app::AppHandle* app = app_ptr.load()) on_second_instance(*app, second_args, cwd);
      },
      role);
  if (role == SingleInstance::Role::secondary) std::_Exit(0);

  // Built before the shell, whose back end opens its window or server as it is created.
  auto context = build_context_on_big_stack();
  if (!context) {
    std::fprintf(stderr, "failed to build the generated application context: %s\n", context.error().c_str());
    std::fflush(stderr);
    std::_Exit(101);
  }

  core::Runtime runtime;
  core::set_runtime(&runtime);
  std::unique_ptr<platform::shell::Shell> shell;
  try {
    shell = platform::shell::make_shell(platform::shell::choose_back_end());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Cannot start: %s\n", e.what());
    std::fflush(stderr);
    std::_Exit(EXIT_FAILURE);
  }
  app::AppHandle app(*shell, runtime);

  register_plugins(*shell);
  shell->set_app_menu(menu::app_menu::build(app),
                      [&app](const std::string& item_id) { menu::app_menu::handle_event(app, item_id); });
  register_shared_states(app.states());
  connect_subsystems(app);

  app::Dispatcher dispatcher(app, [&runtime](std::function<void()> task) { runtime.spawn_blocking(std::move(task)); });
  register_all_commands(dispatcher);
  SetupGate setup_gate;
  shell->set_invoke_handler([&dispatcher, &setup_gate](platform::shell::Invoke call) {
    setup_gate.pass([&dispatcher, call = std::move(call)]() mutable {
      const std::string name = call.command;
      auto respond = call.respond;
      if (!dispatcher.dispatch_command(std::move(call))) respond(std::unexpected(app::not_found_text(name)));
    });
  });
  shell->set_window_event_handler([&app](platform::shell::WindowEvent& event) { handle_window_event(app, event); });
  shell->set_run_event_handler([&app](platform::shell::RunEvent& event) { handle_run_event(app, event); });

  if (auto created = shell->create_window(context->main_window); !created) {
    std::fprintf(stderr, "error while building the application: %s\n", created.error().c_str());
    std::abort();
  }
  app_ptr.store(&app);
  shell_ptr.store(shell.get());
  shell->post([&app, &setup_gate] { setup_app(app, [&setup_gate] { setup_gate.open(); }); });
  const int status = shell->run();
  // The exit clean-up has run inside the loop. Tasks still on the runtime (a recording waiting on its
  // queue, a download) must not hold the process open, so it ends here, as the shell's loop would.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

}  // namespace assembly
