/*
 * Serves the transcription route by decoding the uploaded WAV, asking answer_ for the text and
 * keeping the request for the test to read. The constructor installs the handler through server_,
 * and requests() hands out copies under the mutex_ the handler also takes. Uploads that do not
 * decode get a 400, and neither reach answer_ nor appear in requests().
 */
#include "fakes/transcription_endpoint.h"

#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>

namespace fakes {
namespace {

// memcpy because a field may lie at an unaligned offset. The caller checks that the bytes are
// there.
std::uint32_t le32(const std::string& bytes, std::size_t at) {
  std::uint32_t v;
  std::memcpy(&v, bytes.data() + at, 4);
  return v;
}

std::uint16_t le16(const std::string& bytes, std::size_t at) {
  std::uint16_t v;
  std::memcpy(&v, bytes.data() + at, 2);
  return v;
}

}  // namespace

// Walks the chunks from offset 12 and accepts only mono 16-bit PCM, with "fmt " ahead of "data";
// the sample rate is not checked. With a 16-byte "fmt " the next chunk starts at 12 + 8 + 16 = 36
// and, if that is "data", its samples at 44.
std::optional<std::vector<float>> decode_pcm16_wav(const std::string& bytes) {
  if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) return std::nullopt;
  bool pcm16 = false;
  for (std::size_t at = 12; at + 8 <= bytes.size();) {
    const std::uint32_t size = le32(bytes, at + 4);
    if (bytes.compare(at, 4, "fmt ") == 0 && at + 24 <= bytes.size())
      pcm16 = le16(bytes, at + 8) == 1 && le16(bytes, at + 10) == 1 && le16(bytes, at + 22) == 16;
    if (bytes.compare(at, 4, "data") == 0) {
      if (!pcm16 || at + 8 + size > bytes.size()) return std::nullopt;
      // An odd last byte is dropped, and an empty data chunk gives an empty vector, not nullopt.
      std::vector<float> samples(size / 2);
      for (std::size_t i = 0; i < samples.size(); ++i) {
        std::int16_t s;
        std::memcpy(&s, bytes.data() + at + 8 + 2 * i, 2);
        // 32767 becomes exactly 1.0, so -32768 lands slightly below -1.
        samples[i] = static_cast<float>(s) / 32767.0f;
      }
      return samples;
    }
    // Chunks are padded to even sizes: one of size 5 moves on by 8 + 5 + 1 = 14.
    at += 8 + size + (size & 1);
  }
  return std::nullopt;
}

TranscriptionEndpoint::TranscriptionEndpoint(Answer answer, std::string prefix)
    : answer_(std::move(answer)), prefix_(std::move(prefix)), server_([this](httplib::Server& server) {
        server.Post(prefix_ + "/audio/transcriptions", [this](const httplib::Request& rq, httplib::Response& rs) {
          Request request;
          auto samples = rq.has_file("file") ? decode_pcm16_wav(rq.get_file_value("file").content) : std::nullopt;
          if (!samples) {
            rs.status = 400;
            rs.set_content(R"({"error":{"message":"file must be a 16-bit PCM WAV"}})", "application/json");
            return;
          }
          request.samples = std::move(*samples);
          request.file_name = rq.get_file_value("file").filename;
          request.file_content_type = rq.get_file_value("file").content_type;
          if (rq.has_file("response_format")) request.response_format = rq.get_file_value("response_format").content;
          if (rq.has_file("model")) request.model = rq.get_file_value("model").content;
          if (rq.has_file("language")) request.language = rq.get_file_value("language").content;
          if (rq.has_header("Authorization")) request.authorization = rq.get_header_value("Authorization");
          // Runs before the request is moved into requests_ and outside mutex_, so the callback
          // may call requests(), which does not hold this one yet.
          const std::string text = answer_(request);
          {
            std::lock_guard lock(mutex_);
            requests_.push_back(std::move(request));
          }
          rs.set_content(nlohmann::json{{"text", text}}.dump(), "application/json");
        });
      }) {}

std::vector<TranscriptionEndpoint::Request> TranscriptionEndpoint::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

}  // namespace fakes
