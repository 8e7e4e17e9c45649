/*
 * Checks how audio devices are named, classified, listed and looked up, using simulated hosts in
 * place of real hardware. Name parsing and output classification work on text alone, driven by
 * tables of cases. The other tests write a short tone into a temporary folder, build a virtual
 * host whose devices refer to it, query that host and then delete the folder. Error texts and JSON
 * are compared as whole strings, so a changed word or key order fails a test.
 */
#include <gtest/gtest.h>

#include "audio/devices/configuration.h"
#include "audio/devices/device_detection.h"
#include "audio/devices/discovery.h"
#include "audio/devices/playback_monitor.h"
#include "platform/audio_io/audio_test_files.h"
#include "platform/audio_io/virtual_host.h"

namespace audio::devices {
namespace {
namespace aio = platform::audio_io;

// An empty `device` means the text must be rejected; only then is `error` compared.
struct ParseCase {
  std::string text;
  std::optional<AudioDevice> device;
  std::string error;
};

class ParseName : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseName, ReadsTheTextForm) {
  auto parsed = AudioDevice::from_name(GetParam().text);
  if (GetParam().device) {
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(*parsed, *GetParam().device);
  } else {
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error(), GetParam().error);
  }
}

// The suffix picks the direction in either case, but only the lowercase form is cut from the name:
// "Mic (INPUT)" is an input still called "Mic (INPUT)". Repeated suffixes all go, so "Mic
// (input)(input)" becomes "Mic". A space after the closing bracket hides the suffix and parsing
// fails. "  (output)" is accepted with an empty name, while text of spaces alone is an error.
INSTANTIATE_TEST_SUITE_P(
    Texts, ParseName,
    ::testing::Values(ParseCase{"Jabra Evolve (input)", AudioDevice{"Jabra Evolve", DeviceType::Input}, ""},
                      ParseCase{"  (output)", AudioDevice{"", DeviceType::Output}, ""},
                      ParseCase{"Mic (INPUT)", AudioDevice{"Mic (INPUT)", DeviceType::Input}, ""},
                      ParseCase{"Mic (input)(input)", AudioDevice{"Mic", DeviceType::Input}, ""},
                      ParseCase{"Mic (input) ", std::nullopt, "Device type (input/output) not specified in the name"},
                      ParseCase{"   ", std::nullopt, "Device name cannot be empty"},
                      ParseCase{"Speaker", std::nullopt, "Device type (input/output) not specified in the name"}));

TEST(AudioDeviceText, RoundTripsAndSerialises) {
  AudioDevice d{"USB Mic", DeviceType::Input};
  EXPECT_EQ(d.to_text(), "USB Mic (input)");
  EXPECT_EQ(*AudioDevice::from_name(d.to_text()), d);
  // JSON spells the direction with a capital, "Output", unlike the lowercase suffix of the text
  // form.
  EXPECT_EQ(to_json(AudioDevice{"Out", DeviceType::Output}).dump(), R"({"name":"Out","device_type":"Output"})");
}

// `buffer` divided by `rate` gives the buffer's length in seconds, which decides the kind when
// nothing stronger does; the cases with 0 for both leave the name to decide.
struct KindCase {
  std::string name;
  std::uint32_t buffer;
  std::uint32_t rate;
  InputDeviceKind kind;
};

class DetectKind : public ::testing::TestWithParam<KindCase> {};

TEST_P(DetectKind, FollowsTheRulesInOrder) {
  // A host that knows one USB device named like AirPods: the transport wins over the name.
  auto folder = audio_test::temp_folder("detect");
  auto wav = audio_test::tone(folder, "t.wav", 0.1);
  // Only these two names have a bus to report. Other names in the table are unknown to the host,
  // so their kind must come from the name or the buffer.
  auto host =
      aio::VirtualHost::make({{.name = "AirPods USB Dongle", .file = wav, .properties = {{"device.bus", "usb"}}},
                              {.name = "Headset BT", .file = wav, .properties = {{"device.bus", "bluetooth"}}}});
  EXPECT_EQ(detect_input_device_kind(host.get(), GetParam().name, GetParam().buffer, GetParam().rate), GetParam().kind);
  std::filesystem::remove_all(folder);
}

// "Desk Mic" gives no hint, so it shows the buffer limits at 48000 Hz: 2400 frames are exactly 50
// ms and stay Unknown, 2401 become Bluetooth; 960 are exactly 20 ms and stay Unknown, 959 become
// Wired. The Sony case has 512 frames, about 10.7 ms, which would mean Wired, so its Bluetooth
// result shows that the name is consulted before the buffer.
INSTANTIATE_TEST_SUITE_P(Rules, DetectKind,
                         ::testing::Values(KindCase{"AirPods USB Dongle", 512, 48000, InputDeviceKind::Wired},
                                           KindCase{"Headset BT", 512, 48000, InputDeviceKind::Bluetooth},
                                           KindCase{"My AirPods Pro", 512, 48000, InputDeviceKind::Bluetooth},
                                           KindCase{"Bluetooth Virtual Cable", 0, 0, InputDeviceKind::Bluetooth},
                                           KindCase{"Monitor of Null Output", 0, 0, InputDeviceKind::Wired},
                                           KindCase{"Desk Mic", 0, 0, InputDeviceKind::Unknown},
                                           KindCase{"Desk Mic", 2400, 48000, InputDeviceKind::Unknown},
                                           KindCase{"Desk Mic", 2401, 48000, InputDeviceKind::Bluetooth},
                                           KindCase{"Desk Mic", 960, 48000, InputDeviceKind::Unknown},
                                           KindCase{"Desk Mic", 959, 48000, InputDeviceKind::Wired},
                                           KindCase{"Desk Mic", 512, 48000, InputDeviceKind::Wired},
                                           KindCase{"Sony WH-1000XM4", 512, 48000, InputDeviceKind::Bluetooth},
                                           KindCase{"Logi wireless", 512, 48000, InputDeviceKind::Bluetooth}));

struct OutputCase {
  std::string name;
  bool bluetooth;
  std::string type;
};

class DescribeOutput : public ::testing::TestWithParam<OutputCase> {};

TEST_P(DescribeOutput, ClassifiesByName) {
  auto info = describe_output(GetParam().name, 48000);
  EXPECT_EQ(info.is_bluetooth, GetParam().bluetooth);
  EXPECT_EQ(info.device_type, GetParam().type);
}

// A name with both words, "Speaker and Headphone Jack", counts as a Speaker, so the speaker match
// takes precedence over the headphone one.
INSTANTIATE_TEST_SUITE_P(Names, DescribeOutput,
                         ::testing::Values(OutputCase{"LG Display Audio", false, "Speaker"},
                                           OutputCase{"Bose QC Headphones", true, "Headphones"},
                                           OutputCase{"Speaker and Headphone Jack", false, "Speaker"},
                                           OutputCase{"Monitor of Null Output", false, "Unknown"}));

TEST(ActiveOutput, AnswersTheDefaultOutputsRateAndJson) {
  auto folder = audio_test::temp_folder("active");
  auto wav = audio_test::tone(folder, "t.wav", 0.1, 44100, 2);
  // The last two arguments name the default input, empty here, and the default output. The
  // expected 44100 is the rate of the tone file, and with no bus property set, the Bluetooth flag
  // rests on the name.
  auto host =
      aio::VirtualHost::make({{.name = "JBL Speaker", .input = false, .output = true, .file = wav}}, "", "JBL Speaker");
  auto info = get_active_audio_output(*host);
  ASSERT_TRUE(info);
  EXPECT_EQ(to_json(*info).dump(),
            R"({"device_name":"JBL Speaker","is_bluetooth":true,"sample_rate":44100,"device_type":"Speaker"})");
  auto empty = aio::VirtualHost::make({});
  EXPECT_EQ(get_active_audio_output(*empty).error(), "No default output device found");
  std::filesystem::remove_all(folder);
}

TEST(DeviceLists, OutputsNamedSpeakersComeLastAndBothDirectionsTwice) {
  auto folder = audio_test::temp_folder("lists");
  auto wav = audio_test::tone(folder, "t.wav", 0.1);
  // "MacBook Speakers" is declared before "HDMI" so that the expected list, where it follows
  // "HDMI", proves a reordering and not just the host's own order. A device without direction
  // flags, such as "Mic", is an input only.
  auto host = aio::VirtualHost::make({{.name = "Headset", .input = true, .output = true, .file = wav},
                                      {.name = "MacBook Speakers", .input = false, .output = true, .file = wav},
                                      {.name = "Mic", .file = wav},
                                      {.name = "HDMI", .input = false, .output = true, .file = wav}});
  auto direction = configure_linux_audio(*host);
  ASSERT_TRUE(direction);
  std::vector<std::string> texts;
  auto full = list_audio_devices(*host);
  ASSERT_TRUE(full);
  for (auto& d : *full) texts.push_back(d.to_text());
  EXPECT_EQ(texts, (std::vector<std::string>{"Headset (input)", "Mic (input)", "Headset (output)", "HDMI (output)",
                                             "MacBook Speakers (output)"}));
  // The two listings differ for the same host: four entries here, five in the full list, where
  // "Headset" appears once per direction.
  EXPECT_EQ(direction->size(), 4u);
  auto resolved = get_device_and_config(*host, {"Nope", DeviceType::Input});
  EXPECT_EQ(resolved.error(), "Device not found: Nope");
  // An empty name is looked up like any other and fails; it does not fall back to the default
  // device.
  EXPECT_EQ(get_device_and_config(*host, {"", DeviceType::Output}).error(), "Device not found: ");
  EXPECT_TRUE(get_device_and_config(*host, {"HDMI", DeviceType::Output}));
  // Comes after the successful queries because it makes listing on this host fail; the host's text
  // must then reach the caller unchanged.
  host->fail_listing("bus error");
  EXPECT_EQ(list_audio_devices(*host).error(), "bus error");
  std::filesystem::remove_all(folder);
}

// A host without devices gives a plain false, with no error text to inspect.
TEST(MicrophonePermission, TrueWhenTheDefaultMicrophoneStartsFalseWithoutOne) {
  auto folder = audio_test::temp_folder("perm");
  auto wav = audio_test::tone(folder, "t.wav", 1.0);
  auto host = aio::VirtualHost::make({{.name = "Mic", .file = wav}}, "Mic");
  EXPECT_TRUE(trigger_audio_permission(*host));
  auto none = aio::VirtualHost::make({});
  EXPECT_FALSE(trigger_audio_permission(*none));
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace audio::devices
