/*
 * Sends one speech segment to a configured HTTP endpoint and turns the JSON reply into a
 * transcript. transcribe rejects short or silent audio, encodes the rest as a WAV in memory, and
 * hands it to one of two request builders chosen by the configured protocol. Both builders pass
 * their request through exchange, which folds transport, status and parse failures into one kind
 * of error. They differ in how they carry the audio, the options and the key, and in where they
 * look for the text.
 */
#include "audio/transcription/cloud_provider.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "core/http_client.h"
#include "core/http_status.h"
#include "core/json.h"
#include "core/log.h"
#include "core/text.h"

namespace audio::transcription::cloud_provider {
namespace {

constexpr const char* kTarget = "app_lib::audio::transcription::cloud_provider";
constexpr std::chrono::seconds kRequestTimeout{120};
constexpr std::size_t kErrorBodyChars = 300;

// A blank setting counts as absent, so an empty model or key field adds nothing to a request.
std::optional<std::string> given(const std::optional<std::string>& value) {
  if (!value || core::text::is_blank(*value)) return std::nullopt;
  return value;
}

std::string strip_trailing_slashes(std::string text) {
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

void put_u32(std::string& out, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}
void put_u16(std::string& out, std::size_t at, std::uint16_t value) {
  out[at] = static_cast<char>(value & 0xFF);
  out[at + 1] = static_cast<char>((value >> 8) & 0xFF);
}

// The first `count` UTF-8 characters of a body, never cutting one in half.
std::string first_chars(const std::string& text, std::size_t count) {
  // n counts characters while i counts bytes: a lead byte is taken first, then its continuation
  // bytes (10xxxxxx). A two-byte "é" therefore uses up one of count but moves i by two.
  std::size_t i = 0;
  for (std::size_t n = 0; i < text.size() && n < count; ++n) {
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
  }
  return text.substr(0, i);
}

TranscriptionError failed(std::string message) { return TranscriptionError::engine_failed(std::move(message)); }

// Sends the request and reads the JSON body; any failure is the engine failure the caller logs.
std::expected<core::Json, TranscriptionError> exchange(const core::http::Request& request) {
  auto response = core::http::send(request);
  if (!response) return std::unexpected(failed(fmt::format("Request failed: {}", response.error().message)));
  // Redirect codes that reach this point are failures too. Only the start of the body goes into
  // the message, so a long error page does not flood the log.
  if (response->status < 200 || response->status > 299)
    return std::unexpected(failed(fmt::format("HTTP {} from {}: {}", core::http::status_text(response->status),
                                              request.url, first_chars(response->body, kErrorBodyChars))));
  // parse reports bad JSON by throwing; catching it here keeps the callers on std::expected alone.
  try {
    return core::Json::parse(response->body);
  } catch (const core::Json::exception& error) {
    return std::unexpected(failed(fmt::format("Invalid JSON response: {}", error.what())));
  }
}

}  // namespace

std::string encode_wav(const std::vector<float>& samples) {
  const std::size_t n = samples.size();
  // The whole buffer is sized and zeroed first, because the put helpers and memcpy write at fixed
  // offsets and do not grow it. One second of audio, 16000 samples, takes 32044 bytes.
  std::string wav(44 + 2 * n, '\0');
  std::memcpy(wav.data(), "RIFF", 4);
  put_u32(wav, 4, static_cast<std::uint32_t>(36 + 2 * n));
  std::memcpy(wav.data() + 8, "WAVEfmt ", 8);
  put_u32(wav, 16, 16);
  put_u16(wav, 20, 1);
  put_u16(wav, 22, 1);
  put_u32(wav, 24, 16000);
  put_u32(wav, 28, 32000);
  put_u16(wav, 32, 2);
  put_u16(wav, 34, 16);
  std::memcpy(wav.data() + 36, "data", 4);
  put_u32(wav, 40, static_cast<std::uint32_t>(2 * n));
  for (std::size_t i = 0; i < n; ++i) {
    float s = samples[i];
    // clamp lets NaN through, and converting NaN to an integer is undefined behaviour, so it
    // becomes silence first.
    if (std::isnan(s)) s = 0.0f;
    s = std::clamp(s, -1.0f, 1.0f);
    const auto value = static_cast<std::int16_t>(s * 32767.0f);
    // The unsigned cast keeps the two's complement bits: -1 becomes 0xFFFF and is stored as FF FF.
    put_u16(wav, 44 + 2 * i, static_cast<std::uint16_t>(value));
  }
  return wav;
}

std::optional<std::string> normalize_language(const std::optional<std::string>& language) {
  if (!language) return std::nullopt;
  std::string code(core::text::trim(*language));
  // The length is checked after trimming: " EN " passes and ends as "en", while "auto" and "en-US"
  // are too long and give none.
  if (code.size() < 2 || code.size() > 3) return std::nullopt;
  for (char& c : code) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return std::nullopt;
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return code;
}

CloudTranscriptionProvider::CloudTranscriptionProvider(CustomTranscriptConfig config) : config_(std::move(config)) {}

std::optional<std::string> CloudTranscriptionProvider::get_current_model() { return given(config_.model); }

std::expected<TranscriptResult, TranscriptionError> CloudTranscriptionProvider::transcribe(
    std::vector<float> audio, std::optional<std::string> language) {
  const std::size_t n = audio.size();
  if (n < kMinSamples) return std::unexpected(TranscriptionError::audio_too_short(n, kMinSamples));
  // The peak is the largest absolute value, so a loud negative swing counts as sound. NaN samples
  // are passed over; a segment of nothing else keeps peak 0 and is treated as silent.
  float peak = 0.0f;
  for (float s : audio)
    if (!std::isnan(s)) peak = std::max(peak, std::fabs(s));
  if (peak < kSilencePeak) {
    core::log::info(kTarget,
                    "☁️ Skipping silent segment ({} samples, peak {:.5f}) — cloud endpoints reject empty audio",
                    n, peak);
    // Silence is reported as the same error as a short segment, with the real sample count, so n
    // here can be well above kMinSamples.
    return std::unexpected(TranscriptionError::audio_too_short(n, kMinSamples));
  }
  std::string wav = encode_wav(audio);
  core::log::info(kTarget, "☁️ Cloud transcription: {} samples ({} KB wav) via '{}' protocol", n, wav.size() / 1024,
                  config_.protocol);
  const auto code = normalize_language(language);
  // Only the exact text "deepgram" selects the raw form; any other protocol text, including an
  // unknown one, takes the multipart form.
  auto result = config_.protocol == "deepgram" ? transcribe_deepgram(std::move(wav), code)
                                               : transcribe_openai(std::move(wav), code);
  if (!result) core::log::warn(kTarget, "☁️ Cloud transcription failed: {}", result.error().display());
  return result;
}

std::expected<TranscriptResult, TranscriptionError> CloudTranscriptionProvider::transcribe_openai(
    std::string wav, const std::optional<std::string>& language) {
  core::http::Request request;
  request.method = "POST";
  // Trailing slashes are stripped first, so an endpoint ending in "/v1/" gives
  // "/v1/audio/transcriptions" without a double slash.
  request.url = strip_trailing_slashes(config_.endpoint) + "/audio/transcriptions";
  request.timeout = kRequestTimeout;
  request.multipart.push_back({"file", std::move(wav), std::nullopt, "audio.wav", "audio/wav"});
  request.multipart.push_back({"response_format", "json", std::nullopt, std::nullopt, std::nullopt});
  if (auto model = given(config_.model))
    request.multipart.push_back({"model", *model, std::nullopt, std::nullopt, std::nullopt});
  // With no usable code the field is left out altogether instead of being sent empty.
  if (language) request.multipart.push_back({"language", *language, std::nullopt, std::nullopt, std::nullopt});
  if (auto key = given(config_.api_key)) request.headers.push_back({"Authorization", "Bearer " + *key});
  // Runs after the other headers are in place, so apply_extra_headers sees the Authorization
  // header already set.
  database::repositories::apply_extra_headers(config_, request);

  auto body = exchange(request);
  if (!body) return std::unexpected(body.error());
  TranscriptResult result;
  // A valid JSON reply without a string "text" is still a success and leaves the result's text at
  // its default.
  if (body->is_object()) {
    auto text = body->find("text");
    if (text != body->end() && text->is_string()) result.text = text->get<std::string>();
  }
  return result;
}

std::expected<TranscriptResult, TranscriptionError> CloudTranscriptionProvider::transcribe_deepgram(
    std::string wav, const std::optional<std::string>& language) {
  std::string base = strip_trailing_slashes(config_.endpoint);
  // "/listen" anywhere in the endpoint means it already names the path. A bare host gets
  // "/v1/listen" added, while one ending in "/v1/listen" is used as it stands.
  if (base.find("/listen") == std::string::npos) base += "/v1/listen";
  std::string query = "smart_format=true";
  if (auto model = given(config_.model)) query += "&model=" + *model;
  if (language) query += "&language=" + *language;

  core::http::Request request;
  request.method = "POST";
  request.url = base + "?" + query;
  request.timeout = kRequestTimeout;
  request.headers.push_back({"Content-Type", "audio/wav"});
  // The WAV is the whole body here, which is why the model and language travel in the query
  // string.
  request.body = std::move(wav);
  if (auto key = given(config_.api_key)) request.headers.push_back({"Authorization", "Token " + *key});
  database::repositories::apply_extra_headers(config_, request);

  auto body = exchange(request);
  if (!body) return std::unexpected(body.error());
  TranscriptResult result;
  const core::Json::json_pointer pointer("/results/channels/0/alternatives/0");
  // at() throws on a path that is not there, so contains is asked first; a reply without this path
  // becomes null and gives a result with nothing filled in.
  const core::Json node = body->contains(pointer) ? body->at(pointer) : core::Json(nullptr);
  if (node.is_object()) {
    auto text = node.find("transcript");
    if (text != node.end() && text->is_string()) result.text = text->get<std::string>();
    auto confidence = node.find("confidence");
    // A confidence that is missing or not a number leaves the field at its default; a number
    // outside 0 to 1 is pulled to the nearer end.
    if (confidence != node.end() && confidence->is_number())
      result.confidence = static_cast<float>(std::clamp(confidence->get<double>(), 0.0, 1.0));
  }
  return result;
}

}  // namespace audio::transcription::cloud_provider
