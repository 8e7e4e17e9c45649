// On-device speech through the native module with the real PocketSphinx recogniser: a spoken file gives
// what Debian's own PocketSphinx batch decoder hears in it, other languages are unavailable, and files it
// cannot read fail on the poll.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "core/child_process.h"
#include "fakes/temp_home.h"
#include "module_fixture.h"
#include "platform/speech/recognizer.h"

namespace native_dictation::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kModel = "/usr/share/pocketsphinx/model/en-us";

// The real recogniser, telling the test when it has answered (the answer then waits on the desktop's queue).
class Signalling final : public platform::speech::Recognizer {
 public:
  explicit Signalling(std::unique_ptr<platform::speech::Recognizer> real) : real_(std::move(real)) {}
  platform::speech::Authorization authorization() override { return real_->authorization(); }
  void request_authorization(std::function<void(platform::speech::Authorization)> done) override {
    real_->request_authorization(std::move(done));
  }
  std::string current_locale() override { return real_->current_locale(); }
  bool supports(std::string_view locale) override { return real_->supports(locale); }
  std::unique_ptr<platform::speech::Task> recognize(const std::string& path, const std::string& locale,
                                                    std::vector<std::string> hints,
                                                    std::function<void(platform::speech::Result)> on_result) override {
    return real_->recognize(path, locale, std::move(hints), [this, on_result](platform::speech::Result result) {
      on_result(std::move(result));
      std::lock_guard lock(mutex_);
      ++answers_;
      answered_.notify_all();
    });
  }
  bool wait_for_answer(int count) {
    std::unique_lock lock(mutex_);
    return answered_.wait_for(lock, std::chrono::minutes(2), [&] { return answers_ >= count; });
  }

 private:
  std::unique_ptr<platform::speech::Recognizer> real_;
  std::mutex mutex_;
  std::condition_variable answered_;
  int answers_ = 0;
};

class PocketSphinx : public ModuleTest {
 protected:
  void SetUp() override {
    if (!fs::exists(kModel)) GTEST_SKIP() << "pocketsphinx-en-us is not installed";
    ModuleTest::SetUp();
    auto desktop = std::make_unique<platform::input::FakeDesktop>();
    desktop_ = desktop.get();
    auto speech = std::make_unique<Signalling>(platform::speech::make_recognizer());
    recogniser_ = speech.get();
    install(std::move(desktop), std::move(speech));
    dir_ = fakes::make_temp_home("pocketsphinx", {});
  }
  void TearDown() override {
    ModuleTest::TearDown();
    fakes::remove_temp_home(dir_);
  }

  // A 16 kHz mono recording of `words` spoken by espeak-ng.
  fs::path speak(const std::string& words) {
    const fs::path voice = dir_ / "voice.wav", out = dir_ / "speech.wav";
    auto spoken = core::run_process({"espeak-ng", "-s", "140", "-w", voice.string(), words});
    EXPECT_TRUE(spoken && spoken->exit_code == 0);
    auto converted =
        core::run_process({"sox", voice.string(), "-r", "16000", "-c", "1", "-b", "16", "-e", "signed", out.string()});
    EXPECT_TRUE(converted && converted->exit_code == 0);
    return out;
  }

  // What pocketsphinx_batch hears in the whole file, with the model the recogniser uses.
  std::string batch_hypothesis(const fs::path& wav) {
    const fs::path ctl = dir_ / "files.ctl", hyp = dir_ / "files.hyp";
    std::ofstream(ctl) << wav.stem().string() << "\n";
    const std::string model = kModel;
    auto run = core::run_process({"pocketsphinx_batch", "-adcin", "yes", "-adchdr", "44", "-cepdir",
                                  wav.parent_path().string(), "-cepext", ".wav", "-ctl", ctl.string(), "-hyp",
                                  hyp.string(), "-hmm", model + "/en-us", "-lm", model + "/en-us.lm.bin", "-dict",
                                  model + "/cmudict-en-us.dict"});
    EXPECT_TRUE(run && run->exit_code == 0);
    std::ifstream in(hyp);
    std::string line;
    std::getline(in, line);
    return line.substr(0, line.rfind(" ("));  // "words (name score)"
  }

  // The poll's answer once the recognition has ended.
  Json recognise(const std::string& path, const std::string& language = "en") {
    EXPECT_EQ(op("speechStart", {{"id", "s"}, {"path", path}, {"language", language}}), Json::object());
    // Starting waits for the permission answer on the main loop; the answer comes from the worker.
    desktop_->run_due();
    EXPECT_TRUE(recogniser_->wait_for_answer(++started_)) << "the recogniser never answered";
    desktop_->run_due();
    const Json reply = op("speechPoll");
    return reply;
  }

  fs::path dir_;
  Signalling* recogniser_ = nullptr;
  int started_ = 0;
};

TEST_F(PocketSphinx, ASpokenFileGivesTheBatchDecodersHypothesis) {
  const fs::path wav = speak("open the door please");
  const std::string expected = batch_hypothesis(wav);
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(recognise(wav.string()), (Json{{"text", expected}}));
}

TEST_F(PocketSphinx, OnlyEnglishIsAvailable) {
  EXPECT_EQ(op("appleAvailable", {{"language", "en"}}),
            (Json{{"available", true}, {"authorized", true}, {"denied", false}}));
  EXPECT_EQ(op("appleAvailable", {{"language", "de"}}),
            (Json{{"available", false}, {"authorized", true}, {"denied", false}}));
}

TEST_F(PocketSphinx, AnUnreadableFileIsAnErrorOnThePoll) {
  const fs::path text = dir_ / "notes.wav";
  std::ofstream(text) << "not audio";
  for (const fs::path& path : {text, dir_ / "missing.wav"}) {
    const Json reply = recognise(path.string());
    ASSERT_TRUE(reply.contains("error")) << path << ": " << reply.dump();
    EXPECT_NE(reply["error"].get<std::string>().find(path.string()), std::string::npos) << reply.dump();
  }
}

}  // namespace
}  // namespace native_dictation::testing
