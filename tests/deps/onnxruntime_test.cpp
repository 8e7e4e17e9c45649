// ONNX Runtime from deps/ loads, reports its version and runs the real Silero VAD v5 model on a real
// speech recording.

#include <gtest/gtest.h>
#include <onnxruntime_cxx_api.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr int kSampleRate = 16000;
// A window is 512 / 16000 = 32 ms of audio; samples that don't fill a last window are never
// scored.
constexpr size_t kWindow = 512;

std::string resource(const char* name) { return std::string(PVLN_TEST_RESOURCES_DIR) + "/" + name; }

// Assembles a little-endian unsigned value: the bytes 80 3E give 0x80 | 0x3E << 8 = 16000. The
// width may be at most 4, the size of the result, and a read past the end of the buffer throws.
uint32_t read_le(const std::vector<char>& bytes, size_t at, size_t width) {
  if (at + width > bytes.size()) throw std::runtime_error("truncated WAV");
  uint32_t value = 0;
  // The cast to uint8_t comes first because char may be signed: a byte such as 0x80 would
  // otherwise sign-extend and set all the higher bits.
  for (size_t i = 0; i < width; ++i) value |= uint32_t(uint8_t(bytes[at + i])) << (8 * i);
  return value;
}

// 16-bit PCM mono WAV to floats in [-1, 1). Chunks other than "fmt " and "data" (LIST, fact...) are skipped.
std::vector<float> read_wav_mono16k(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The size is tested first so that both memcmp calls stay inside the buffer. Bytes 4 to 7, the
  // RIFF length, are not looked at.
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0)
    throw std::runtime_error("not a RIFF/WAVE file: " + path);
  bool format_ok = false;
  for (size_t at = 12; at + 8 <= bytes.size();) {
    const std::string id(bytes.data() + at, 4);
    const size_t size = read_le(bytes, at + 4, 4);
    const size_t body = at + 8;
    if (id == "fmt ") {
      // Offsets within the chunk body: 0 is the format tag (1 means PCM), 2 the channel count, 4
      // the sample rate and 14 the bits per sample.
      format_ok = read_le(bytes, body, 2) == 1 && read_le(bytes, body + 2, 2) == 1 &&
                  read_le(bytes, body + 4, 4) == kSampleRate && read_le(bytes, body + 14, 2) == 16;
    } else if (id == "data") {
      if (!format_ok) throw std::runtime_error("expected 16 kHz mono 16-bit PCM before the data chunk");
      if (body + size > bytes.size()) throw std::runtime_error("truncated data chunk");
      std::vector<float> samples(size / 2);
      // Going through int16_t restores the sign: 0x8000 becomes -32768 and so -1.0, while 0x7FFF
      // becomes 32767 / 32768, just under 1.
      for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = float(int16_t(read_le(bytes, body + 2 * i, 2))) / 32768.0f;
      return samples;
    }
    at = body + size + (size & 1);  // chunks are padded to even sizes
  }
  throw std::runtime_error("no data chunk in " + path);
}

std::vector<std::string> names(const Ort::Session& session, bool inputs) {
  Ort::AllocatorWithDefaultOptions allocator;
  std::vector<std::string> out;
  const size_t count = inputs ? session.GetInputCount() : session.GetOutputCount();
  // The runtime hands out each name as an owning pointer that is freed at the end of the
  // statement, so the text is copied into a std::string here.
  for (size_t i = 0; i < count; ++i)
    out.emplace_back(inputs ? session.GetInputNameAllocated(i, allocator).get()
                            : session.GetOutputNameAllocated(i, allocator).get());
  return out;
}

class SileroVad : public ::testing::Test {
 protected:
  // Loading the model once serves all tests of the suite. Sharing the session is possible because
  // the recurrent state is passed in and out by the caller, not kept in the session.
  static void SetUpTestSuite() {
    env_ = std::make_unique<Ort::Env>(ORT_LOGGING_LEVEL_WARNING, "onnxruntime_test");
    Ort::SessionOptions options;
    options.SetIntraOpNumThreads(1);
    options.SetGraphOptimizationLevel(GraphOptimizationLevel::ORT_ENABLE_ALL);
    session_ = std::make_unique<Ort::Session>(*env_, resource("silero_vad_v5.onnx").c_str(), options);
  }
  static void TearDownTestSuite() {
    // The session goes first, as the environment it was created with has to outlive it.
    session_.reset();
    env_.reset();
  }

  // One speech probability per 512-sample window, the recurrent state carried from window to window.
  static std::vector<float> probabilities(const std::vector<float>& samples) {
    const auto memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
    const std::vector<std::string> in = names(*session_, true);
    const std::vector<std::string> out = names(*session_, false);
    // Filled in the model's own input order, so that in_names[i] and values[i] below describe the
    // same input. The pointers refer to the strings in "in", which must stay alive and unchanged
    // until the last Run.
    std::array<const char*, 3> in_names{};
    for (const char* wanted : {"input", "state", "sr"}) {
      const auto found = std::find(in.begin(), in.end(), wanted);
      if (found == in.end()) throw std::runtime_error(std::string("model lacks input ") + wanted);
      in_names[size_t(found - in.begin())] = found->c_str();
    }
    const std::array<const char*, 2> out_names{"output", "stateN"};

    // Each call starts from a zero state, which makes separate calls independent of each other.
    std::vector<float> state(2 * 1 * 128, 0.0f);
    int64_t sample_rate = kSampleRate;
    std::vector<float> result;
    for (size_t start = 0; start + kWindow <= samples.size(); start += kWindow) {
      // The tensors wrap the caller's buffers without copying them, so window, state and
      // sample_rate must all outlive Run. The copy also supplies the mutable pointer that
      // CreateTensor takes, which the const samples cannot.
      std::vector<float> window(samples.begin() + long(start), samples.begin() + long(start + kWindow));
      const std::array<int64_t, 2> window_shape{1, int64_t(kWindow)};
      const std::array<int64_t, 3> state_shape{2, 1, 128};
      std::array<Ort::Value, 3> values{Ort::Value(nullptr), Ort::Value(nullptr), Ort::Value(nullptr)};
      // The sample rate is passed with no shape and zero dimensions, which makes it a scalar
      // tensor.
      for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] == "input")
          values[i] = Ort::Value::CreateTensor<float>(memory, window.data(), window.size(), window_shape.data(), 2);
        else if (in[i] == "state")
          values[i] = Ort::Value::CreateTensor<float>(memory, state.data(), state.size(), state_shape.data(), 3);
        else
          values[i] = Ort::Value::CreateTensor<int64_t>(memory, &sample_rate, 1, nullptr, 0);
      }
      auto outputs = session_->Run(Ort::RunOptions{nullptr}, in_names.data(), values.data(), values.size(),
                                   out_names.data(), out_names.size());
      result.push_back(outputs[0].GetTensorData<float>()[0]);
      const float* next = outputs[1].GetTensorData<float>();
      // The new state overwrites the buffer in place for the next window, before outputs is
      // destroyed at the end of this pass.
      std::copy(next, next + state.size(), state.begin());
    }
    return result;
  }

  static inline std::unique_ptr<Ort::Env> env_;
  static inline std::unique_ptr<Ort::Session> session_;
};

TEST(OnnxRuntime, ReportsVersion129) {
  const std::string version = OrtGetApiBase()->GetVersionString();
  std::printf("ONNX Runtime %s\n", version.c_str());
  EXPECT_TRUE(version.starts_with("1.29.")) << version;
  // GetApi returns null if the loaded library is too old for the API version of the headers
  // compiled against.
  EXPECT_NE(OrtGetApiBase()->GetApi(ORT_API_VERSION), nullptr);
}

TEST_F(SileroVad, DeclaresRecurrentInterface) {
  const std::vector<std::string> in = names(*session_, true);
  const std::vector<std::string> out = names(*session_, false);
  EXPECT_EQ(in.size(), 3u);
  for (const char* name : {"input", "state", "sr"}) EXPECT_NE(std::find(in.begin(), in.end(), name), in.end()) << name;
  EXPECT_EQ(out, (std::vector<std::string>{"output", "stateN"}));

  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] != "state") continue;
    const auto shape = session_->GetInputTypeInfo(i).GetTensorTypeAndShapeInfo().GetShape();
    ASSERT_EQ(shape.size(), 3u);
    EXPECT_EQ(shape[0], 2);
    EXPECT_EQ(shape[2], 128);
  }
}

TEST_F(SileroVad, FindsSpeechInRecordingButNotInLeadingSilence) {
  const std::vector<float> samples = read_wav_mono16k(resource("jfk.wav"));
  ASSERT_EQ(samples.size(), size_t(11 * kSampleRate));
  const std::vector<float> p = probabilities(samples);
  // 176000 samples / 512 = 343.75, so 343 windows.
  ASSERT_EQ(p.size(), samples.size() / kWindow);

  const auto speech = std::count_if(p.begin(), p.end(), [](float v) { return v > 0.5f; });
  EXPECT_GT(speech, long(p.size() / 3)) << "speech windows: " << speech << " of " << p.size();
  EXPECT_GT(*std::max_element(p.begin(), p.end()), 0.9f);

  // The recording opens with about 0.3 s of room noise.
  const size_t lead = size_t(0.2 * kSampleRate) / kWindow;
  // lead is 3200 / 512 = 6 windows, the first 0.192 s.
  EXPECT_LT(*std::max_element(p.begin(), p.begin() + long(lead)), 0.5f);
  // ...and a pause of more than a second after "my fellow Americans".
  EXPECT_LT(*std::min_element(p.begin() + long(lead), p.end()), 0.05f);
  // Written as a positive range test so that a NaN fails too.
  for (float v : p) ASSERT_TRUE(v >= 0.0f && v <= 1.0f) << v;
}

TEST_F(SileroVad, SilenceStaysBelowThreshold) {
  const std::vector<float> p = probabilities(std::vector<float>(kSampleRate, 0.0f));
  EXPECT_LT(*std::max_element(p.begin(), p.end()), 0.2f);
}

TEST_F(SileroVad, RepeatsExactlyWithFreshState) {
  // Nothing of one run's recurrent state may leak into the next one.
  const std::vector<float> samples = read_wav_mono16k(resource("jfk.wav"));
  const std::vector<float> head(samples.begin(), samples.begin() + 2 * kSampleRate);
  EXPECT_EQ(probabilities(head), probabilities(head));
}

}  // namespace
