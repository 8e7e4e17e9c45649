#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "platform/audio_io/audio_io.h"

// The applications that use the sound server right now: its playing streams (sink inputs) and its
// capturing streams (source outputs), each with the identity its client gave. This stands in for the
// per-process "running input / running output" lists of other systems.
namespace platform::audio_io {

struct StreamClient {
  std::string application_name;  // "application.name"
  std::string application_id;    // "application.id" (reverse-DNS, e.g. from Flatpak); often empty
  std::string binary;            // "application.process.binary"
  std::int32_t pid = 0;          // "application.process.id"; 0 when the client does not say
  bool corked = false;           // paused by its client: not using the device at the moment
  std::string device;            // server name of the sink (playing) or source (capturing)
  bool from_monitor = false;     // capturing a sink's monitor (what plays), not a microphone
};

struct StreamClients {
  std::vector<StreamClient> playing;
  std::vector<StreamClient> capturing;
  std::string default_sink;  // server name; empty when there is none
};

// True when a stream that is not corked plays to the default sink.
bool default_output_running(const StreamClients& clients);

class StreamClientSource {
 public:
  virtual ~StreamClientSource() = default;
  virtual std::expected<StreamClients, std::string> list() = 0;
  // Called on the source's own thread after a stream appears, changes or goes, or the default sink
  // changes. The callback must hand work elsewhere: list() is refused on that thread.
  virtual Subscription on_change(ChangeCallback callback) = 0;
};

// Reads the streams over the process's connection to the sound server (PulseLoop), connecting when there is none.
class PulseStreamClients final : public StreamClientSource {
 public:
  static std::expected<std::shared_ptr<PulseStreamClients>, std::string> connect();
  ~PulseStreamClients() override;
  PulseStreamClients(const PulseStreamClients&) = delete;
  PulseStreamClients& operator=(const PulseStreamClients&) = delete;

  std::expected<StreamClients, std::string> list() override;
  Subscription on_change(ChangeCallback callback) override;

  struct Impl;

 private:
  PulseStreamClients() = default;
  std::unique_ptr<Impl> impl_;
};

// Test back end: answers what it was given; set() notifies the listeners on the caller's thread.
class ScriptedStreamClients final : public StreamClientSource {
 public:
  std::expected<StreamClients, std::string> list() override;
  Subscription on_change(ChangeCallback callback) override;

  void set(StreamClients clients);
  // Makes list() fail with `text` (empty: works again).
  void fail(std::string text);

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_ = make_shared();
  static std::shared_ptr<Shared> make_shared();
};

// The process's source: a scripted (empty) one when PARVOLEN_AUDIO=virtual, otherwise PulseAudio.
// A failed connection is not kept, so a later call tries again.
std::expected<std::shared_ptr<StreamClientSource>, std::string> default_stream_clients();
// Replaces the process's source (tests; null chooses again on the next call).
void set_default_stream_clients(std::shared_ptr<StreamClientSource> source);

}  // namespace platform::audio_io
