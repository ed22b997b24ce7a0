// Speech synthesis with espeak-ng and the language by writing system.
#include <espeak-ng/speak_lib.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "base/runtime/thread_name.hpp"
#include "platform/linux/linux_speech.hpp"
#include "voxquill/script.hpp"
#include "voxquill/unicode.hpp"

namespace platform {
namespace {

// ---- synthesizer ------------------------------------------------------------------------------------------

// The rendering in progress, reached from the library's callback (which has no context of its own but the
// user data of the events it passes).
struct Rendering {
  SpeechBufferSink sink;
  PcmFormat format;
  bool ended = false;
  // The synthesizer's cancel count, and its value when this utterance was asked for: once they differ the
  // library is told to stop at its next buffer.
  const std::atomic<uint64_t>* cancels = nullptr;
  uint64_t asked_at = 0;
  bool cancelled() const { return cancels && cancels->load() != asked_at; }
};

int on_synth(short* wav, int numsamples, espeak_EVENT* events) {
  auto* r = events ? static_cast<Rendering*>(events->user_data) : nullptr;
  if (!r || r->ended) return 0;
  if (!wav) {
    // The library's end of the utterance.
    r->ended = true;
    r->sink(SpeechBuffer{true, r->format, 0, {}});
    return 0;
  }
  if (r->cancelled()) return 1;   // the library's own way to stop a synchronous synthesis
  if (numsamples <= 0) return 0;  // an empty buffer in the middle, not the end
  const auto* bytes = reinterpret_cast<const uint8_t*>(wav);
  r->sink(SpeechBuffer{true, r->format, static_cast<uint32_t>(numsamples),
                       std::span<const uint8_t>(bytes, static_cast<size_t>(numsamples) * sizeof(short))});
  return 0;
}

// The text as the library reads it: valid UTF-8 with every control character a space (it stops at the first
// NUL, and reads other control bytes as commands).
std::string speakable(std::string_view raw) {
  std::string text = vq::unicode::to_valid_utf8(raw);
  for (char& c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) c = ' ';
  }
  return text;
}

// The library has one global state per process: a second synthesizer in one process would share it and
// never finish tearing it down, so the platform makes one and keeps it.
class LinuxSynthesizer final : public Synthesizer {
 public:
  ~LinuxSynthesizer() override {
    {
      std::lock_guard g(mu_);
      quit_ = true;
    }
    cv_.notify_all();
    if (worker_.joinable()) worker_.join();
  }

  std::optional<std::string> voice_for(std::string_view tag) override { return espeak_voice_for(tag); }
  void cancel() override { cancels_.fetch_add(1); }

 protected:
  void do_write(Utterance utterance, SpeechBufferSink sink) override {
    std::lock_guard g(mu_);
    jobs_.push_back(Job{std::move(utterance), std::move(sink), cancels_.load()});
    if (!worker_.joinable()) worker_ = runtime::named_thread("speech-out", [this] { run(); });
    cv_.notify_all();
  }

 private:
  void run() {
    // The library's one global state belongs to this thread from here on.
    const int rate = espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, nullptr, espeakINITIALIZE_DONT_EXIT);
    if (rate > 0) espeak_SetSynthCallback(on_synth);
    for (;;) {
      Job job;
      {
        std::unique_lock l(mu_);
        cv_.wait(l, [&] { return quit_ || !jobs_.empty(); });
        if (quit_) break;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      Rendering r{job.sink, PcmFormat{static_cast<uint32_t>(rate > 0 ? rate : 22050), 1, SampleType::Int16},
                  false, &cancels_, job.asked_at};
      // One cancelled while it waited renders nothing.
      // (`espeak_Cancel` is no use here: in synchronous mode it waits for the library's asynchronous
      // queue, which never answers, and blocks for good. The callback's abort is the way.)
      if (rate > 0 && !r.cancelled()) render(job.utterance, r);
      // Whatever happened, the utterance ends exactly once.
      if (!r.ended) r.sink(SpeechBuffer{true, r.format, 0, {}});
    }
    if (rate > 0) espeak_Terminate();
  }

  void render(const Utterance& u, Rendering& r) {
    // Loading a voice reads its files: only a change of voice does it again.
    const std::string voice = u.voice.value_or("en-us");
    if (voice != voice_) {
      if (espeak_SetVoiceByName(voice.c_str()) != EE_OK) espeak_SetVoiceByName("en-us");
      voice_ = voice;
    }
    espeak_SetParameter(espeakRATE, words_per_minute(u.rate_factor), 0);
    const std::string text = speakable(u.text);
    espeak_Synth(text.c_str(), text.size() + 1, 0, POS_CHARACTER, 0, espeakCHARS_UTF8, nullptr, &r);
  }

  std::mutex mu_;
  std::condition_variable cv_;
  struct Job {
    Utterance utterance;
    SpeechBufferSink sink;
    uint64_t asked_at = 0;
  };
  std::deque<Job> jobs_;
  std::atomic<uint64_t> cancels_{0};
  bool quit_ = false;
  std::string voice_;  // the voice last loaded, on the worker
  std::thread worker_;
};

// ---- language recognizer ----------------------------------------------------------------------------------

class LinuxLanguageRecognizer final : public LanguageRecognizer {
 public:
  std::optional<std::string> dominant_language(std::string_view text) override {
    bool letters = false;
    for (char32_t c : vq::unicode::decode(text)) {
      if (vq::unicode::is_alphabetic(c)) {
        letters = true;
        break;
      }
    }
    if (!letters) return std::nullopt;
    switch (script::dominant_script(text)) {
      case script::Script::Kana:
        return "ja";
      case script::Script::Hangul:
        return "ko";
      case script::Script::Han:
        return "zh";
      case script::Script::Latin:
        return "en";
      case script::Script::Cyrillic:
        break;
    }
    return std::nullopt;
  }
};

}  // namespace

std::optional<std::string> espeak_voice_for(std::string_view tag) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 8> VOICES{{
      {"zh-CN", "cmn"},
      {"zh-TW", "cmn"},
      {"en-US", "en-us"},
      {"ja-JP", "ja"},
      {"ko-KR", "ko"},
      {"fr-FR", "fr"},
      {"de-DE", "de"},
      {"es-ES", "es"},
  }};
  for (const auto& [t, v] : VOICES) {
    if (t == tag) return std::string(v);
  }
  return std::nullopt;
}

std::unique_ptr<Synthesizer> make_linux_synthesizer() { return std::make_unique<LinuxSynthesizer>(); }
std::unique_ptr<LanguageRecognizer> make_linux_language_recognizer() {
  return std::make_unique<LinuxLanguageRecognizer>();
}

}  // namespace platform
