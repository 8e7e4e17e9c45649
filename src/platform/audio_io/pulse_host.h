#pragma once

#include <chrono>
#include <memory>
#include <mutex>

#include "platform/audio_io/audio_io.h"

// PulseAudio (also served by PipeWire): sources are inputs, sinks outputs; a sink's monitor source
// carries what it plays, so the default sink's monitor is the system audio. A stream on a chosen device
// never moves to another one: when its device goes away it fails, which is the device-loss signal; the
// default output's stream moves with the default. Every stream waits for a sound server that went away
// (see StreamError) and opens again on its source when the server is back.
namespace platform::audio_io {

class ChangeListeners;
class PulseLoop;

// How long a stream waits for a sound server that went away before it ends with ServerGone (15 s unless set;
// tests shorten it).
void set_sound_server_wait(std::chrono::milliseconds wait);

class PulseHost final : public Host {
 public:
  // Joins the process's connection to the sound server (PulseLoop), connecting when there is none.
  static std::expected<std::shared_ptr<PulseHost>, std::string> connect();
  ~PulseHost() override;
  PulseHost(const PulseHost&) = delete;
  PulseHost& operator=(const PulseHost&) = delete;

  std::string_view name() const override { return "pulseaudio"; }
  std::expected<std::vector<DeviceInfo>, std::string> devices() override;
  std::expected<std::optional<DeviceInfo>, std::string> default_input_device() override;
  std::expected<std::optional<DeviceInfo>, std::string> default_output_device() override;
  std::expected<StreamConfig, std::string> default_input_config(const DeviceInfo& device) override;
  std::expected<StreamConfig, std::string> default_output_config(const DeviceInfo& device) override;
  std::expected<std::unique_ptr<InputStream>, std::string> build_input_stream(const DeviceInfo& device,
                                                                              const StreamConfig& config,
                                                                              DataCallback on_data,
                                                                              ErrorCallback on_error,
                                                                              std::uint32_t block_frames = 0) override;
  std::expected<std::unique_ptr<InputStream>, std::string> build_default_output_stream(
      const StreamConfig& config, DataCallback on_data, ErrorCallback on_error,
      std::uint32_t block_frames = 0) override;
  std::expected<bool, std::string> output_muted() override;
  Subscription on_change(ChangeCallback callback) override;

 private:
  PulseHost() = default;
  struct Snapshot;
  std::expected<Snapshot, std::string> snapshot();
  std::expected<StreamConfig, std::string> config_of(const DeviceInfo& device, bool output);

  std::shared_ptr<PulseLoop> pulse_;
  std::shared_ptr<ChangeListeners> listeners_;
};

}  // namespace platform::audio_io
