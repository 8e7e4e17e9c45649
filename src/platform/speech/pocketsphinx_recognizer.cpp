/*
 * Turns recorded WAV files into text with PocketSphinx in the background. recognize() queues a job
 * for a single process-wide worker thread and returns; that thread reads the file, runs the shared
 * decoder and passes the outcome to the callback. The job and the returned task share one atomic
 * flag, which is how a cancel reaches a job that is waiting or being decoded. Worker and decoder
 * are created on first use, and failures such as an unreadable file arrive through the callback as
 * a Result with an error.
 */
#include "platform/speech/pocketsphinx_recognizer.h"

#include <pocketsphinx.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stop_token>
#include <thread>

#include "platform/speech/locale.h"

namespace platform::speech {
namespace {

constexpr const char* kModelDir = "/usr/share/pocketsphinx/model/en-us";

// Reads a little-endian number: the bytes 80 3E 00 00 give 0x3E80, which is 16000. Each char goes
// through uint8_t first, since a signed char of 0x80 or more would spread its sign over the higher
// bits.
std::uint32_t le32(const char* p) {
  return static_cast<std::uint8_t>(p[0]) | static_cast<std::uint8_t>(p[1]) << 8 |
         static_cast<std::uint8_t>(p[2]) << 16 | static_cast<std::uint32_t>(static_cast<std::uint8_t>(p[3])) << 24;
}
std::uint16_t le16(const char* p) {
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(p[0]) | static_cast<std::uint8_t>(p[1]) << 8);
}

// The samples of a 16 kHz mono 16-bit PCM WAV file, the form dictation records; anything else is refused.
std::expected<std::vector<std::int16_t>, std::string> read_wav(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected("The audio file could not be opened: " + path);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0)
    return std::unexpected("The audio file is not a WAV file: " + path);
  bool format_ok = false;
  // Chunks start after the 12 bytes of "RIFF", size and "WAVE"; each has a 4-byte name, a 4-byte
  // size and its body. Unknown chunks are skipped.
  for (std::size_t at = 12; at + 8 <= bytes.size();) {
    const std::string id = bytes.substr(at, 4);
    const std::size_t size = le32(bytes.data() + at + 4);
    const std::size_t body = at + 8;
    // A chunk that runs past the end of the file ends the search, except "data": its samples are
    // taken as far as they go.
    if (body + size > bytes.size() && id != "data") break;
    if (id == "fmt " && size >= 16) {
      // The fields are format tag 1 (PCM) at offset 0, one channel at 2, the sample rate at 4 and
      // the bits per sample at 14.
      format_ok = le16(bytes.data() + body) == 1 && le16(bytes.data() + body + 2) == 1 &&
                  le32(bytes.data() + body + 4) == 16000 && le16(bytes.data() + body + 14) == 16;
    } else if (id == "data") {
      // The format has to be known before the samples, so a "data" chunk ahead of a matching "fmt
      // " is refused.
      if (!format_ok) break;
      // Takes the smaller of the declared and the present size and drops an odd last byte: 1001
      // bytes give 500 samples.
      const std::size_t n = std::min(size, bytes.size() - body) / 2;
      std::vector<std::int16_t> samples(n);
      std::memcpy(samples.data(), bytes.data() + body, n * 2);
      return samples;
    }
    // RIFF pads chunks to an even length, so a 5-byte body is followed by one filler byte that the
    // size does not count.
    at = body + size + (size & 1);
  }
  return std::unexpected("The audio file is not 16 kHz mono 16-bit PCM: " + path);
}

// One decoder for the process, loaded on first use (the model takes a moment to read).
class Decoder {
 public:
  std::expected<std::string, std::string> decode(const std::vector<std::int16_t>& samples,
                                                 const std::atomic<bool>& cancelled) {
    // Held for the whole decode, as the decoder carries the state of one utterance at a time;
    // loading is covered by the same lock.
    std::lock_guard lock(mutex_);
    if (!decoder_) load();
    if (!decoder_) return std::unexpected(std::string("The speech model could not be loaded"));
    if (ps_start_utt(decoder_) < 0) return std::unexpected(std::string("Speech recognition could not start"));
    // The recording is whole: one pass normalises it over all of it, so the answer never depends on
    // the files decoded before.
    if (!cancelled) ps_process_raw(decoder_, samples.data(), samples.size(), FALSE, TRUE);
    // Runs even when the pass was skipped by a cancel, because an utterance left open would keep
    // the next ps_start_utt from succeeding.
    ps_end_utt(decoder_);
    std::int32_t score = 0;
    // Null means nothing was recognised, which is an empty text and not an error. The text belongs
    // to the decoder, so it is copied while the lock is still held.
    const char* hyp = ps_get_hyp(decoder_, &score);
    return std::string(hyp ? hyp : "");
  }
  ~Decoder() {
    if (decoder_) ps_free(decoder_);
    if (config_) cmd_ln_free_r(config_);
  }

 private:
  void load() {
    const std::string dir = kModelDir;
    config_ =
        cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", (dir + "/en-us").c_str(), "-lm", (dir + "/en-us.lm.bin").c_str(),
                    "-dict", (dir + "/cmudict-en-us.dict").c_str(), "-logfn", "/dev/null", nullptr);
    // Either step may fail and leave decoder_ null, which decode() reports as a model that could
    // not be loaded.
    if (config_) decoder_ = ps_init(config_);
  }
  std::mutex mutex_;
  cmd_ln_t* config_ = nullptr;
  ps_decoder_t* decoder_ = nullptr;
};

Decoder& decoder() {
  static Decoder instance;
  return instance;
}

using Flag = std::shared_ptr<std::atomic<bool>>;

void deliver(const Flag& cancelled, const std::function<void(Result)>& on_result, Result result) {
  if (!*cancelled) on_result(std::move(result));
}

// One thread decodes the queued recordings in turn. A decode runs to its end once begun (the file is
// normalised as a whole), so cancelling only drops its answer: nobody waits for it.
class Worker {
 public:
  struct Job {
    std::string path;
    Flag cancelled;
    std::function<void(Result)> on_result;
  };
  void submit(Job job) {
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
  }

 private:
  void run(std::stop_token stop) {
    while (true) {
      Job job;
      {
        std::unique_lock lock(mutex_);
        // The wait gives false only when a stop was requested and the queue is empty, so jobs
        // still queued at that point are worked off before the thread ends.
        if (!wake_.wait(lock, stop, [&] { return !jobs_.empty(); })) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      // A job cancelled while it waited costs neither the file read nor a decode.
      if (*job.cancelled) continue;
      auto samples = read_wav(job.path);
      if (!samples) {
        deliver(job.cancelled, job.on_result, Result{std::nullopt, true, samples.error()});
        continue;
      }
      auto text = decoder().decode(*samples, *job.cancelled);
      deliver(job.cancelled, job.on_result,
              text ? Result{*text, true, std::nullopt} : Result{std::nullopt, true, text.error()});
    }
  }
  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::deque<Job> jobs_;
  std::jthread thread_{[this](std::stop_token stop) { run(stop); }};  // last: starts after what it uses
};

Worker& worker() {
  static Worker instance;
  return instance;
}

class SphinxTask final : public Task {
 public:
  explicit SphinxTask(Flag cancelled) : cancelled_(std::move(cancelled)) {}
  // Dropping the task cancels it, so the caller has to keep it for as long as it wants the answer.
  ~SphinxTask() override { cancel(); }
  void cancel() override { *cancelled_ = true; }

 private:
  Flag cancelled_;
};

}  // namespace

// Tests for a single file of the acoustic model; other missing model files show up only when the
// decoder is loaded.
bool pocketsphinx_installed() { return std::filesystem::exists(std::string(kModelDir) + "/en-us/mdef"); }

Authorization PocketSphinxRecognizer::authorization() { return Authorization::authorized; }

void PocketSphinxRecognizer::request_authorization(std::function<void(Authorization)> done) {
  done(Authorization::authorized);
}

std::string PocketSphinxRecognizer::current_locale() { return user_locale(); }

bool PocketSphinxRecognizer::supports(std::string_view locale) {
  return language_of(locale) == "en" && pocketsphinx_installed();
}

std::unique_ptr<Task> PocketSphinxRecognizer::recognize(const std::string& path, const std::string&,
                                                        std::vector<std::string>,
                                                        std::function<void(Result)> on_result) {
  // One flag with two owners: the job may outlive the task and the task may outlive the job. The
  // locale and the hints are ignored, so callers check supports() beforehand.
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  worker().submit({path, cancelled, std::move(on_result)});
  return std::make_unique<SphinxTask>(cancelled);
}

std::unique_ptr<Recognizer> make_recognizer() { return std::make_unique<PocketSphinxRecognizer>(); }

}  // namespace platform::speech
