/*
 * Passes log lines through one process-wide level check and then to the sinks in one shared list.
 * A line that passes becomes a spdlog message and is handed to the sinks in turn while the list's
 * mutex is held. Capture sinks join that list when constructed and leave it when destroyed, and
 * guard their collected records with a separate mutex. Until init_from_env has run, the list holds
 * no standard-error sink, so lines reach only the capture sinks alive at that moment.
 */
#include "core/log.h"

#include <spdlog/details/log_msg.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>

#include "core/text.h"

namespace core::log {
namespace {

spdlog::level::level_enum to_spdlog(Level level) {
  switch (level) {
    case Level::trace:
      return spdlog::level::trace;
    case Level::debug:
      return spdlog::level::debug;
    case Level::info:
      return spdlog::level::info;
    case Level::warn:
      return spdlog::level::warn;
    case Level::error:
      return spdlog::level::err;
    case Level::off:
      return spdlog::level::off;
  }
  return spdlog::level::info;
}

struct Sinks {
  std::mutex mutex;
  std::vector<std::shared_ptr<spdlog::sinks::sink>> sinks;
};

// Built on first use, so a line written or a sink registered during static initialization still
// finds a constructed list.
Sinks& sinks() {
  static Sinks instance;
  return instance;
}

std::atomic<Level> g_max_level{Level::info};

}  // namespace

struct CaptureSink::Impl : spdlog::sinks::base_sink<std::mutex> {
  std::vector<Record> records;
  // The base class's own mutex covers only log and flush calls. Readers such as records() do not
  // take it, so the vector needs this one.
  std::mutex records_mutex;

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    Level level = Level::info;
    switch (msg.level) {
      case spdlog::level::trace:
        level = Level::trace;
        break;
      case spdlog::level::debug:
        level = Level::debug;
        break;
      case spdlog::level::warn:
        level = Level::warn;
        break;
      // Level has no critical, so both collapse into error; info needs no case, since it is the
      // starting value.
      case spdlog::level::err:
      case spdlog::level::critical:
        level = Level::error;
        break;
      default:
        break;
    }
    std::lock_guard lock(records_mutex);
    // The message holds only views into the writer's text, so both strings are copied to outlive
    // the call.
    records.push_back({level, std::string(msg.logger_name.data(), msg.logger_name.size()),
                       std::string(msg.payload.data(), msg.payload.size())});
  }
  void flush_() override {}
};

Level parse_level(std::string_view text) {
  const std::string lower = core::text::ascii_lower(text);
  if (lower == "trace") return Level::trace;
  if (lower == "debug") return Level::debug;
  if (lower == "warn" || lower == "warning") return Level::warn;
  if (lower == "error") return Level::error;
  if (lower == "off") return Level::off;
  return Level::info;
}

// Each call appends another sink, so a second call would print every line twice.
void init_from_env() {
  const char* value = std::getenv(kLevelVariable);
  set_max_level(value ? parse_level(value) : Level::info);
  auto sink = std::make_shared<spdlog::sinks::stderr_sink_mt>();
  sink->set_formatter(
      std::make_unique<spdlog::pattern_formatter>("%Y-%m-%dT%H:%M:%S.%fZ %l %n: %v", spdlog::pattern_time_type::utc));
  std::lock_guard lock(sinks().mutex);
  sinks().sinks.push_back(std::move(sink));
}

void set_max_level(Level level) { g_max_level.store(level); }
Level max_level() { return g_max_level.load(); }

bool enabled(Level level) {
  const Level max = g_max_level.load();
  // Relies on the enumerators running from trace up to off: with a maximum of warn (3), error (4)
  // passes and info (2) does not. Off ranks highest, so without its own test a line at level off
  // would pass.
  return max != Level::off && level != Level::off && static_cast<int>(level) >= static_cast<int>(max);
}

std::string show(const std::optional<std::string>& value) {
  return value ? fmt::format("Some(\"{}\")", *value) : std::string("None");
}

std::string size_of(std::string_view text) { return fmt::format("{} bytes", text.size()); }

void write(Level level, std::string_view target, std::string_view message) {
  // The templates test the level before formatting to save that work; direct callers are filtered
  // only here.
  if (!enabled(level)) return;
  spdlog::details::log_msg msg(spdlog::string_view_t(target.data(), target.size()), to_spdlog(level),
                               spdlog::string_view_t(message.data(), message.size()));
  // Held through delivery, so a capture sink cannot leave the list halfway through a line. A sink
  // must not call write itself, as the mutex is not recursive.
  std::lock_guard lock(sinks().mutex);
  for (auto& sink : sinks().sinks) sink->log(msg);
}

CaptureSink::CaptureSink() : impl_(std::make_shared<Impl>()) {
  std::lock_guard lock(sinks().mutex);
  sinks().sinks.push_back(impl_);
}

CaptureSink::~CaptureSink() {
  std::lock_guard lock(sinks().mutex);
  auto& list = sinks().sinks;
  // Compares pointers, so only this object's entry goes and other capture sinks stay.
  list.erase(std::remove(list.begin(), list.end(), std::static_pointer_cast<spdlog::sinks::sink>(impl_)), list.end());
}

std::vector<Record> CaptureSink::records() const {
  std::lock_guard lock(impl_->records_mutex);
  return impl_->records;
}

bool CaptureSink::contains(std::string_view part) const {
  std::lock_guard lock(impl_->records_mutex);
  return std::any_of(impl_->records.begin(), impl_->records.end(),
                     [&](const Record& r) { return r.message.find(part) != std::string::npos; });
}

bool CaptureSink::contains(Level level, std::string_view part) const {
  std::lock_guard lock(impl_->records_mutex);
  return std::any_of(impl_->records.begin(), impl_->records.end(),
                     [&](const Record& r) { return r.level == level && r.message.find(part) != std::string::npos; });
}

void CaptureSink::clear() {
  std::lock_guard lock(impl_->records_mutex);
  impl_->records.clear();
}

}  // namespace core::log
