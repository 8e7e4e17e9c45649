#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/audio_io/audio_io.h"

// File-backed devices for tests. A JSON manifest names the devices:
//   {"devices": [{"name": "Desk Mic", "direction": "input" | "output" | "both", "file": "mic.wav",
//                 "block_frames": 512, "pace": "realtime" | "fast" | 20, "format": "I16", "loop": false,
//                 "unplug_after_ms": 1500, "properties": {"device.bus": "usb"},
//                 "port": {"name": "analog-output-headphones", "type": "headphones", "available": true}}],
//    "default_input": "Desk Mic", "default_output": "Null Speaker"}
// A number as the pace plays that many times faster than real time, still block by block at an even pace, so a
// long recording can be made in minutes without flooding what takes the blocks. Relative file paths are read
// beside the manifest. Capturing an output device plays its file (its
// monitor). A scripted unplug happens once the stream has delivered that much audio: the device leaves
// the list, the stream pauses and its error callback receives the device-loss error.
namespace platform::audio_io {

struct VirtualDeviceSpec {
  std::string name;
  bool input = true;
  bool output = false;
  std::filesystem::path file;
  std::uint32_t block_frames = 480;
  bool realtime = true;
  double speed = 1.0;  // times real time, for a realtime device
  bool loop = false;
  std::optional<SampleFormat> format;  // the WAV's own format when absent
  std::optional<std::uint32_t> unplug_after_ms;
  std::map<std::string, std::string> properties;
  std::optional<OutputPort> active_port;
};

class VirtualHost final : public Host, public std::enable_shared_from_this<VirtualHost> {
 public:
  static std::expected<std::shared_ptr<VirtualHost>, std::string> from_manifest(const std::filesystem::path& path);
  static std::shared_ptr<VirtualHost> make(std::vector<VirtualDeviceSpec> devices, std::string default_input = {},
                                           std::string default_output = {});

  std::string_view name() const override { return "virtual"; }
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
  // A stream on the default output's file that moves to the new default's file when set_default_output()
  // names another device.
  std::expected<std::unique_ptr<InputStream>, std::string> build_default_output_stream(
      const StreamConfig& config, DataCallback on_data, ErrorCallback on_error,
      std::uint32_t block_frames = 0) override;
  std::expected<bool, std::string> output_muted() override { return false; }
  Subscription on_change(ChangeCallback callback) override;

  // Takes a device away (or brings it back) as a hot-plug would; running streams on it see the loss.
  void unplug(const std::string& name);
  void plug(const std::string& name);
  // Changes what an output device plays through (its properties and active port), as plugging headphones
  // into it or pairing it would, and tells the listeners.
  void set_route(const std::string& name, std::map<std::string, std::string> properties,
                 std::optional<OutputPort> active_port);
  // Makes another device the default output and tells the listeners.
  void set_default_output(const std::string& name);
  // Makes every later call of devices() fail with `text` (empty: works again).
  void fail_listing(std::string text);

  struct Shared;

 private:
  explicit VirtualHost(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  std::shared_ptr<Shared> shared_;
};

}  // namespace platform::audio_io
