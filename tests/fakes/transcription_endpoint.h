#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fakes/loopback_server.h"

// An OpenAI-style transcription endpoint on 127.0.0.1: POST <prefix>/audio/transcriptions with a multipart
// form whose "file" part is a 16 kHz mono 16-bit WAV. It answers {"text": answer(samples)} and keeps what
// each request carried, so a test can check both the requests and what the client made of the answers.
namespace fakes {

class TranscriptionEndpoint {
 public:
  struct Request {
    std::vector<float> samples;  // the decoded "file" part
    std::string file_name;
    std::string file_content_type;
    std::string response_format;
    std::optional<std::string> model;
    std::optional<std::string> language;
    std::optional<std::string> authorization;

    double seconds() const { return static_cast<double>(samples.size()) / 16000.0; }
  };
  using Answer = std::function<std::string(const Request&)>;

  explicit TranscriptionEndpoint(Answer answer, std::string prefix = "");

  // What a client is configured with: the base URL without the "/audio/transcriptions" path.
  std::string endpoint() const { return server_.url(prefix_); }
  std::vector<Request> requests() const;

 private:
  Answer answer_;
  std::string prefix_;
  mutable std::mutex mutex_;
  std::vector<Request> requests_;
  LoopbackServer server_;
};

// The samples of a 16-bit PCM WAV held in memory; nullopt when the bytes are not such a file.
std::optional<std::vector<float>> decode_pcm16_wav(const std::string& bytes);

}  // namespace fakes
