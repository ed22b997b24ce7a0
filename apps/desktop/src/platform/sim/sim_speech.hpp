// The simulated speech-output roles: synthesizer, speech player, output volume and language recognizer.
// Tests drive them by hand: they deliver a request's buffers (any format, end markers late, twice or never),
// make the engine start fail, release playback completions, move the output volume and script languages.
// Thread rules: every call from any thread; callbacks (the synthesizer's sink, completions) run on the
// thread of the test call that releases them.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/language_recognizer.hpp"
#include "platform/output_volume.hpp"
#include "platform/speech_player.hpp"
#include "platform/synthesizer.hpp"

namespace platform {

// 16-bit mono at 22,050 Hz, the Linux synthesizer's format.
inline constexpr PcmFormat SIM_SPEECH_FORMAT{22050, 1, SampleType::Int16};

class SimSynthesizer final : public Synthesizer {
 public:
  std::optional<std::string> voice_for(std::string_view bcp47_tag) override;

  // The voices the system has, by tag (initially "zh-CN", "zh-TW", "en-US", "ja-JP", "ko-KR").
  void set_voices(std::map<std::string, std::string, std::less<>> voices);
  // Every utterance asked for, in order.
  std::vector<Utterance> requests() const;
  size_t request_count() const;
  // Delivers to request `i` a PCM buffer of `frames` frames (zero frames: the end marker), or a buffer that
  // is not PCM.
  void deliver(size_t i, uint32_t frames, PcmFormat format = SIM_SPEECH_FORMAT);
  void deliver_other(size_t i);
  void end(size_t i, PcmFormat format = SIM_SPEECH_FORMAT) { deliver(i, 0, format); }
  // Records the call (the test delivers what a cancelled request still sends).
  void cancel() override;
  // How many requests had been made at each cancel, in order.
  std::vector<size_t> cancels() const;

 protected:
  void do_write(Utterance utterance, SpeechBufferSink sink) override;

 private:
  SpeechBufferSink sink_of(size_t i) const;
  mutable std::mutex mu_;
  std::map<std::string, std::string, std::less<>> voices_{
      {"zh-CN", "cmn"}, {"zh-TW", "cmn"}, {"en-US", "en-us"}, {"ja-JP", "ja"}, {"ko-KR", "ko"}};
  std::vector<std::pair<Utterance, SpeechBufferSink>> requests_;
  std::vector<size_t> cancels_;
};

class SimSpeechPlayer final : public SpeechPlayer {
 public:
  struct Scheduled {
    std::vector<PcmBuffer> buffers;
    std::function<void()> played_back;
    bool dropped = false;  // a later stop_player or stop dropped it
  };

  void connect(const PcmFormat& format) override;
  bool running() override;
  vq::Result<void> start() override;
  void stop() override;
  void stop_player() override;
  void play() override;

  // While set, every start fails with this description.
  void fail_start(std::optional<std::string> error);
  // Runs the completion of the `i`-th utterance scheduled (also one that was dropped: a completion that
  // was already on its way); each runs at most once.
  void complete(size_t i);
  size_t scheduled_count() const;
  Scheduled scheduled(size_t i) const;
  // Formats connected, in order; counts of engine starts and stops and of player stops; whether it plays.
  std::vector<PcmFormat> connects() const;
  int starts() const;
  int stops() const;
  int player_stops() const;
  bool playing() const;

 protected:
  void do_schedule(std::vector<PcmBuffer> buffers, std::function<void()> played_back) override;

 private:
  void drop_all();
  mutable std::mutex mu_;
  std::optional<std::string> start_error_;
  bool running_ = false, playing_ = false;
  int starts_ = 0, stops_ = 0, player_stops_ = 0;
  std::vector<PcmFormat> connects_;
  std::vector<Scheduled> scheduled_;
};

class SimOutputVolume final : public OutputVolume {
 public:
  std::optional<uint32_t> default_device() override;
  std::optional<float> volume(uint32_t device) override;
  float max_volume() const override { return 1.5f; }

  // The default device (nothing: none), whether it has a volume control, and its volume (the user's hand).
  void set_device(std::optional<uint32_t> id);
  void set_has_control(bool has);
  void set_level(float v);
  float level() const;
  // The values written, in order.
  std::vector<float> writes() const;

 protected:
  vq::Result<void> do_set_volume(uint32_t device, float value) override;

 private:
  mutable std::mutex mu_;
  std::optional<uint32_t> device_ = 3;
  bool has_control_ = true;
  float level_ = 0.5f;
  std::vector<float> writes_;
};

class SimLanguageRecognizer final : public LanguageRecognizer {
 public:
  std::optional<std::string> dominant_language(std::string_view text) override;
  // The answer for one text, and for every other text (initially nothing).
  void set_answer(std::string text, std::optional<std::string> language);
  void set_default(std::optional<std::string> language);

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::optional<std::string>, std::less<>> answers_;
  std::optional<std::string> default_;
};

}  // namespace platform
