/*
 * Runs the cloud transcription provider against a real HTTP server on the loopback address and
 * checks both what it sends and what it makes of the answer. A test sets the reply with answer(),
 * builds a provider from config(), calls transcribe() and then looks at the recorded requests
 * through seen(). The server handles requests on its own threads, so the reply and the records are
 * shared under mutex_. The tests at the end need no server: they check the WAV bytes, the model
 * and language rules, and the error texts.
 */
#include "audio/transcription/cloud_provider.h"

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>

#include "core/log.h"
#include "fakes/loopback_server.h"

namespace live_test {
namespace {

namespace cp = audio::transcription::cloud_provider;
using audio::transcription::TranscriptionError;

// One request as the server received it. The headers are kept as a list of pairs, so a name sent
// twice is still there twice.
struct Seen {
  std::string method;
  std::string path;
  std::string query;  // the raw text after '?'
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::vector<httplib::MultipartFormData> parts;  // in the order sent

  // Header names are compared without regard to case, as HTTP requires.
  std::size_t header_count(const std::string& name) const {
    std::size_t n = 0;
    for (const auto& [k, v] : headers) n += (strcasecmp(k.c_str(), name.c_str()) == 0);
    return n;
  }
  // With a repeated name the first one in the list wins; use header_count() to notice the others.
  std::optional<std::string> header(const std::string& name) const {
    for (const auto& [k, v] : headers)
      if (strcasecmp(k.c_str(), name.c_str()) == 0) return v;
    return std::nullopt;
  }
};

// A transcription endpoint on 127.0.0.1 that records each request and answers with a set status and body.
class CloudEndpoint : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<fakes::LoopbackServer>([this](httplib::Server& server) {
      // One handler takes POST requests for all paths, so a wrong path is recorded and shows up in
      // a comparison instead of ending as a 404.
      server.Post(".*",
                  [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
                    // The query is cut from the raw target because the tests compare the order of
                    // its parameters and their exact spelling.
                    Seen seen{req.method, req.path, raw_query(req.target), {}, {}, {}};
                    for (const auto& [k, v] : req.headers) seen.headers.emplace_back(k, v);
                    if (req.is_multipart_form_data()) {
                      reader(
                          [&](const httplib::MultipartFormData& file) {
                            // The reader announces a part here before it delivers the part's
                            // content, so back() in the next callback is the part being read.
                            // Content can come in several blocks and is therefore appended.
                            seen.parts.push_back(file);
                            return true;
                          },
                          [&](const char* data, std::size_t length) {
                            seen.parts.back().content.append(data, length);
                            return true;
                          });
                    } else {
                      reader([&](const char* data, std::size_t length) {
                        seen.body.append(data, length);
                        return true;
                      });
                    }
                    // The lock is taken after the body has been read, so a slow upload does not
                    // block the test thread. The request is stored before the reply goes out, so a
                    // test that has its answer will find the request in seen().
                    std::lock_guard lock(mutex_);
                    seen_.push_back(std::move(seen));
                    res.status = status_;
                    res.set_content(answer_, "application/json");
                  });
    });
  }

  static std::string raw_query(const std::string& target) {
    auto q = target.find('?');
    return q == std::string::npos ? std::string() : target.substr(q + 1);
  }

  // Set the reply before calling transcribe(); it stays in force for later requests until it is
  // changed.
  void answer(int status, std::string body) {
    std::lock_guard lock(mutex_);
    status_ = status;
    answer_ = std::move(body);
  }
  // Returns a copy, so the caller can examine it without holding the lock. References into it last
  // only as long as that copy, which is why tests keep it in a local variable.
  std::vector<Seen> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

  // The path is added to the base URL as given, stray slashes included, because tidying it up is
  // part of what is tested.
  database::repositories::CustomTranscriptConfig config(std::string protocol, std::string path = "") {
    database::repositories::CustomTranscriptConfig c;
    c.endpoint = server_->base_url() + path;
    c.protocol = std::move(protocol);
    return c;
  }

  // A single sample in the middle carries the peak and the others are zero. That is enough to get
  // past a check on the loudest sample, and 16,000 samples are one second at 16 kHz.
  static std::vector<float> speech(std::size_t n = 16000, float peak = 0.5f) {
    std::vector<float> samples(n, 0.0f);
    samples[n / 2] = peak;
    return samples;
  }

  std::unique_ptr<fakes::LoopbackServer> server_;
  std::mutex mutex_;
  std::vector<Seen> seen_;
  int status_ = 200;
  std::string answer_ = R"({"text":" hello "})";
};

TEST_F(CloudEndpoint, OpenAIStyleMultipartRequest) {
  // The extra slashes must go before the route is added: "/v1///" becomes
  // "/v1/audio/transcriptions".
  auto c = config("openai", "/v1///");
  c.model = " whisper-1 ";
  c.api_key = "sk-test";
  // The header whose name is just a space must not make the request fail.
  c.extra_headers = std::map<std::string, std::string>{{"Authorization", "Extra"}, {"X-Team", "blue"}, {" ", "skip"}};
  cp::CloudTranscriptionProvider provider(c);
  auto result = provider.transcribe(speech(), "EN ");
  ASSERT_TRUE(result) << result.error().display();
  // The spaces around the text in the default reply are kept; the provider does not trim what it
  // received.
  EXPECT_EQ(result->text, " hello ");
  EXPECT_EQ(result->confidence, std::nullopt);
  EXPECT_FALSE(result->is_partial);
  EXPECT_TRUE(result->words.empty());

  auto requests = seen();
  ASSERT_EQ(requests.size(), 1u);
  const auto& r = requests[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.path, "/v1/audio/transcriptions");
  ASSERT_EQ(r.parts.size(), 4u);
  EXPECT_EQ(r.parts[0].name, "file");
  EXPECT_EQ(r.parts[0].filename, "audio.wav");
  EXPECT_EQ(r.parts[0].content_type, "audio/wav");
  // A 44-byte WAV header and 16,000 samples of two bytes make 32,044 bytes.
  EXPECT_EQ(r.parts[0].content.size(), 44u + 2 * 16000);
  EXPECT_EQ(r.parts[1].name, "response_format");
  EXPECT_EQ(r.parts[1].content, "json");
  EXPECT_EQ(r.parts[2].name, "model");
  // The model name is sent with its spaces, whereas the language "EN " is trimmed and put in lower
  // case.
  EXPECT_EQ(r.parts[2].content, " whisper-1 ");
  EXPECT_EQ(r.parts[3].name, "language");
  EXPECT_EQ(r.parts[3].content, "en");
  EXPECT_EQ(r.header_count("Authorization"), 2u);  // the extra header is added beside the key's
  EXPECT_EQ(r.header("Authorization"), "Bearer sk-test");
  EXPECT_EQ(r.header("X-Team"), "blue");
}

TEST_F(CloudEndpoint, BlankModelAndKeyAndAutoLanguageAreNotSent) {
  auto c = config("openai");
  c.model = "   ";
  c.api_key = "  ";
  cp::CloudTranscriptionProvider provider(c);
  ASSERT_TRUE(provider.transcribe(speech(), "auto"));
  // A tag with a region is dropped like "auto", not shortened to "en", so the request has just its
  // file and response_format parts.
  ASSERT_TRUE(provider.transcribe(speech(), "en-US"));
  ASSERT_TRUE(provider.transcribe(speech(), std::nullopt));
  for (const auto& r : seen()) {
    ASSERT_EQ(r.parts.size(), 2u);
    EXPECT_EQ(r.header_count("Authorization"), 0u);
  }
  EXPECT_EQ(provider.get_current_model(), std::nullopt);
}

TEST_F(CloudEndpoint, DeepgramStyleRawUpload) {
  // The confidence is written as the integer 1 here, and it must still be read as a float.
  answer(200, R"({"results":{"channels":[{"alternatives":[{"transcript":"guten tag","confidence":1}]}]}})");
  auto c = config("deepgram", "/listen/");
  c.model = "nova-2";
  c.api_key = "dg";
  cp::CloudTranscriptionProvider provider(c);
  auto result = provider.transcribe(speech(), "deu");
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(result->text, "guten tag");
  EXPECT_EQ(result->confidence, 1.0f);

  auto requests = seen();
  ASSERT_EQ(requests.size(), 1u);
  const auto& r = requests[0];
  // The path already ends in "listen", so just the trailing slash is removed and no second route
  // is added.
  EXPECT_EQ(r.path, "/listen");
  EXPECT_EQ(r.query, "smart_format=true&model=nova-2&language=deu");
  EXPECT_EQ(r.header("Content-Type"), "audio/wav");
  EXPECT_EQ(r.header("Authorization"), "Token dg");
  // The body is the bare WAV file without any multipart wrapping, so it can be compared byte for
  // byte with a fresh encoding of the same samples.
  EXPECT_EQ(r.body, cp::encode_wav(speech()));
}

TEST_F(CloudEndpoint, DeepgramWithoutListenGetsItsPathAndMissingResultsGiveEmptyText) {
  // Valid JSON without "results" counts as an answer with no speech, not as a failure.
  answer(200, R"({"metadata":{}})");
  cp::CloudTranscriptionProvider provider(config("deepgram", "/"));
  auto result = provider.transcribe(speech(), std::nullopt);
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(result->text, "");
  EXPECT_EQ(result->confidence, std::nullopt);
  ASSERT_EQ(seen().size(), 1u);
  EXPECT_EQ(seen()[0].path, "/v1/listen");
  EXPECT_EQ(seen()[0].query, "smart_format=true");
}

TEST_F(CloudEndpoint, ProtocolSpelledWithCapitalIsTheOpenAIRequest) {
  // The protocol name is matched with its case: "Deepgram" is not "deepgram" and gets the OpenAI
  // route.
  cp::CloudTranscriptionProvider provider(config("Deepgram"));
  ASSERT_TRUE(provider.transcribe(speech(), std::nullopt));
  EXPECT_EQ(seen().at(0).path, "/audio/transcriptions");
}

TEST_F(CloudEndpoint, ErrorStatusNamesStatusUrlAndStartOfBody) {
  // The body changes letter after 300 characters, so an error text that quoted more or less than
  // the first 300 would not match.
  const std::string body = std::string(300, 'a') + std::string(700, 'b');
  answer(500, body);
  auto c = config("deepgram");
  cp::CloudTranscriptionProvider provider(c);
  auto result = provider.transcribe(speech(), "de");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(), "Transcription engine failed: HTTP 500 Internal Server Error from " +
                                          server_->base_url() +
                                          "/v1/listen?smart_format=true&language=de: " + std::string(300, 'a'));
}

TEST_F(CloudEndpoint, InvalidJsonAndUnreachableEndpointAreEngineFailures) {
  answer(200, "not json");
  cp::CloudTranscriptionProvider provider(config("openai"));
  auto bad = provider.transcribe(speech(), std::nullopt);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().display().starts_with("Transcription engine failed: Invalid JSON response: "))
      << bad.error().display();

  auto c = config("openai");
  // Port 1 is used on the expectation that nothing listens there, so the connection itself fails
  // and no HTTP status is involved.
  c.endpoint = "http://127.0.0.1:1";
  core::log::CaptureSink logs;
  auto unreachable = cp::CloudTranscriptionProvider(c).transcribe(speech(), std::nullopt);
  ASSERT_FALSE(unreachable);
  EXPECT_TRUE(unreachable.error().display().starts_with("Transcription engine failed: Request failed: "));
  EXPECT_TRUE(
      logs.contains(core::log::Level::warn, "☁️ Cloud transcription failed: Transcription engine failed: "));
}

TEST_F(CloudEndpoint, HeaderWithLineBreakFailsTheRequestInsteadOfSmugglingAnother) {
  auto c = config("openai");
  // Written out as it is, this value would end its header line and start another. The request has
  // to fail before it is sent, which the empty record below confirms.
  c.extra_headers = std::map<std::string, std::string>{{"X-Team", "blue\r\nX-Injected: 1"}};
  auto result = cp::CloudTranscriptionProvider(c).transcribe(speech(), std::nullopt);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().display().starts_with("Transcription engine failed: Request failed: "))
      << result.error().display();
  EXPECT_TRUE(seen().empty());
}

TEST_F(CloudEndpoint, ShortAndSilentAudioNeverReachTheNetwork) {
  cp::CloudTranscriptionProvider provider(config("openai"));
  // 4,800 samples are 0.3 seconds at 16 kHz, and this is one sample fewer.
  auto short_audio = provider.transcribe(speech(4799), std::nullopt);
  ASSERT_FALSE(short_audio);
  EXPECT_EQ(short_audio.error().display(), "Audio too short: 4799 samples (minimum 4800)");

  core::log::CaptureSink logs;
  auto silent = provider.transcribe(speech(16000, 0.0019f), std::nullopt);
  ASSERT_FALSE(silent);
  // Silence is reported with the same error as short audio, though 16,000 is above the minimum
  // named in the text. The log line is what tells the two cases apart.
  EXPECT_EQ(silent.error().display(), "Audio too short: 16000 samples (minimum 4800)");
  EXPECT_TRUE(logs.contains("☁️ Skipping silent segment (16000 samples, peak 0.00190)"));
  EXPECT_TRUE(seen().empty());

  // A peak of 0.002 is just loud enough, while 0.0019 above was not. The NaN at the front must not
  // spoil the search for the peak, or this audio would be skipped too.
  std::vector<float> nan_and_quiet = speech(16000, 0.002f);
  nan_and_quiet[0] = std::nanf("");
  EXPECT_TRUE(provider.transcribe(nan_and_quiet, std::nullopt));
  EXPECT_EQ(seen().size(), 1u);
}

TEST(CloudWav, HeaderAndSampleEncoding) {
  const std::string wav = cp::encode_wav({1.5f, -1.5f, 0.5f, 0.0f});
  ASSERT_EQ(wav.size(), 44u + 8);
  // The fields are copied out with memcpy because a position in a string need not be aligned for
  // the type. They are read in the byte order of the host, so the checks expect a little-endian
  // machine.
  auto u32 = [&](std::size_t at) {
    std::uint32_t v;
    std::memcpy(&v, wav.data() + at, 4);
    return v;
  };
  auto i16 = [&](std::size_t at) {
    std::int16_t v;
    std::memcpy(&v, wav.data() + at, 2);
    return v;
  };
  EXPECT_EQ(wav.substr(0, 4), "RIFF");
  // The RIFF size leaves out the first eight bytes: 52 - 8 = 44, which is the other 36 header
  // bytes and 8 of samples.
  EXPECT_EQ(u32(4), 36u + 8);
  EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(u32(16), 16u);
  EXPECT_EQ(i16(20), 1);
  EXPECT_EQ(i16(22), 1);
  EXPECT_EQ(u32(24), 16000u);
  // Bytes per second: 16,000 samples of two bytes on one channel.
  EXPECT_EQ(u32(28), 32000u);
  EXPECT_EQ(i16(32), 2);
  EXPECT_EQ(i16(34), 16);
  EXPECT_EQ(wav.substr(36, 4), "data");
  EXPECT_EQ(u32(40), 8u);
  // Samples are limited to the range -1 to 1 and scaled by 32,767, so the lowest value is -32,767
  // and not -32,768.
  EXPECT_EQ(i16(44), 32767);
  EXPECT_EQ(i16(46), -32767);
  // 0.5 * 32,767 is 16,383.5, and the fraction is cut off, not rounded up.
  EXPECT_EQ(i16(48), 16383);
  EXPECT_EQ(i16(50), 0);
}

TEST(CloudProvider, ModelAndLanguageRules) {
  database::repositories::CustomTranscriptConfig c;
  c.model = " m ";
  EXPECT_EQ(cp::CloudTranscriptionProvider(c).get_current_model(), " m ");
  c.model = "";
  EXPECT_EQ(cp::CloudTranscriptionProvider(c).get_current_model(), std::nullopt);
  // This holds even with an empty model name and no endpoint set, so it says nothing about whether
  // a request would succeed.
  EXPECT_TRUE(cp::CloudTranscriptionProvider(c).is_model_loaded());
  EXPECT_STREQ(cp::CloudTranscriptionProvider(c).provider_name(), "Custom endpoint");
  EXPECT_EQ(cp::normalize_language("EN "), "en");
  EXPECT_EQ(cp::normalize_language("deu"), "deu");
  EXPECT_EQ(cp::normalize_language("auto"), std::nullopt);
  EXPECT_EQ(cp::normalize_language("pt-BR"), std::nullopt);
  // Length alone is not enough: "e1" has two characters like "en", but the digit rules it out.
  EXPECT_EQ(cp::normalize_language("e1"), std::nullopt);
  EXPECT_EQ(cp::normalize_language(""), std::nullopt);
}

TEST(TranscriptionErrorText, DisplayTexts) {
  EXPECT_EQ(TranscriptionError::no_model_loaded().display(), "No transcription model is loaded");
  // The minimum is an argument of the error, not a constant in its text; the provider above passes
  // 4800.
  EXPECT_EQ(TranscriptionError::audio_too_short(0, 1600).display(), "Audio too short: 0 samples (minimum 1600)");
  EXPECT_EQ(TranscriptionError::engine_failed("x").display(), "Transcription engine failed: x");
  EXPECT_EQ(TranscriptionError::unsupported_language("xx").display(),
            "Language 'xx' is not supported by this provider");
}

}  // namespace
}  // namespace live_test
