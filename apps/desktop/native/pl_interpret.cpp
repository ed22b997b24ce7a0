#include "pl_interpret.hpp"

#include <cmath>
#include <future>
#include <mutex>

#include "native_diag.hpp"
#include "pl_interpret_testing.hpp"
#include "platform/platform.hpp"
#include "voxquill/unicode.hpp"
#include "voxquill_native.h"

namespace native {

// One rendering: the buffers the synthesizer delivered (on its thread) and whether its end was handled.
struct PlInterpret::Rendering {
  int64_t epoch = 0;
  uint64_t id = 0;
  std::mutex mu;
  std::vector<platform::PcmBuffer> buffers;  // under `mu`
  bool done = false;                         // on the queue
};

double rate_factor(int64_t backlog) {
  if (backlog >= 2) return 1.30;
  if (backlog == 1) return 1.18;
  return 1.08;
}

std::string bcp47(std::string_view code) {
  if (code == "zh" || code == "zh-Hans") return "zh-CN";
  if (code == "zh-Hant") return "zh-TW";
  if (code == "en") return "en-US";
  if (code == "ja") return "ja-JP";
  if (code == "ko") return "ko-KR";
  if (code == "fr") return "fr-FR";
  if (code == "de") return "de-DE";
  if (code == "es") return "es-ES";
  return std::string(code);
}

std::vector<std::string> speech_pieces(std::string_view text) {
  std::vector<std::string> out;
  size_t start = 0;    // of the piece being gathered
  size_t soft = 0;     // just after its last space or comma (0: none yet)
  size_t chars = 0;    // in it so far
  bool ended = false;  // its sentence has ended: spaces still join it, anything else starts the next
  size_t pos = 0;
  const auto cut = [&](size_t at, size_t upto) {
    out.emplace_back(text.substr(start, at - start));
    start = at;
    soft = 0;
    chars = vq::unicode::char_count(text.substr(start, upto - start));
  };
  while (pos < text.size()) {
    const size_t at = pos;
    const char32_t c = vq::unicode::decode_at(text, pos);
    if (ended) {
      if (vq::unicode::is_white_space(c)) continue;
      cut(at, at);
      ended = false;
    }
    ++chars;
    if (c == U'\n' || c == U'\u3002' || c == U'\uFF01' || c == U'\uFF1F' || c == U'\uFF1B') {
      ended = true;
    } else if (c == U'.' || c == U'!' || c == U'?' || c == U'\u2026') {
      size_t next = pos;
      ended = pos >= text.size() || vq::unicode::is_white_space(vq::unicode::decode_at(text, next));
    } else if (c == U' ' || c == U',' || c == U'\uFF0C' || c == U'\u3001') {
      soft = pos;
    }
    if (!ended && chars > MAX_PIECE_CHARS) cut(soft > start ? soft : at, pos);
  }
  if (start < text.size() || out.empty()) out.emplace_back(text.substr(start));
  return out;
}

PlInterpret::PlInterpret(InterpretRoles roles, runtime::Clock& clock, InterpretSinks sinks)
    : roles_(roles), sinks_(std::move(sinks)), q_("pl.interpret", clock), vq_("pl.interpret.volume", clock) {
  reach_->q = &q_;
}

PlInterpret::~PlInterpret() {
  std::lock_guard g(reach_->mu);
  reach_->q = nullptr;
}

void PlInterpret::post_via(const std::shared_ptr<Reach>& reach, runtime::Task task) {
  std::lock_guard g(reach->mu);
  if (reach->q) reach->q->post(std::move(task));
}

namespace {
std::mutex shared_mutex;
PlInterpret* shared_instance = nullptr;  // the process's own is never destroyed
std::unique_ptr<PlInterpret> test_instance;
}  // namespace

PlInterpret* PlInterpret::shared() {
  std::lock_guard g(shared_mutex);
  if (!shared_instance) {
    platform::Platform* p = platform::current();
    if (!p) return nullptr;
    shared_instance = new PlInterpret(
        InterpretRoles{p->synthesizer(), p->speech_player(), p->output_volume(), p->language_recognizer()},
        runtime::real_clock(),
        InterpretSinks{[](std::string_view l) { native::diag(l); }, pl_tts_state_changed});
  }
  return shared_instance;
}

void set_shared_interpret_for_tests(std::unique_ptr<PlInterpret> instance) {
  std::lock_guard g(shared_mutex);
  test_instance = std::move(instance);
  shared_instance = test_instance.get();
}

void drain_shared_for_tests() {
  PlInterpret* p = PlInterpret::shared();
  if (!p) return;
  auto done = std::make_shared<std::promise<void>>();
  auto f = done->get_future();
  // The volume queue first: what it reads is handed on to the main queue.
  p->volume_queue().post([p, done] { p->queue().post([done] { done->set_value(); }); });
  if (!p->queue().clock().is_manual()) f.wait_for(std::chrono::seconds(5));
}

void PlInterpret::diag(std::string_view line) const {
  if (sinks_.diag) sinks_.diag(line);
}

PlInterpret::Snapshot PlInterpret::snapshot() const {
  return Snapshot{textQueue_.size(), pieces_.size(), rendering_,   pendingUtterances_,
                  speaking_,         preDuck_,       duckDisabled_};
}

void PlInterpret::speak(std::string text) {
  q_.post([this, text = std::move(text)]() mutable {
    while (textQueue_.size() >= MAX_WAITING) {
      diag("tts drop backlog «" + first_chars(textQueue_.front(), SPOKEN_TEXT_CHARS) + "»");
      textQueue_.pop_front();
    }
    textQueue_.push_back(std::move(text));
    const bool starting = !speaking_;
    if (starting) {
      speaking_ = true;
      if (sinks_.state) sinks_.state(1);
    }
    // The synthesizer starts before the lowering: the volume reads wait on the sound server, and the
    // rendering, on a thread of its own, needs nothing from them.
    renderNext();
    if (starting) duck();
  });
}

void PlInterpret::stop() {
  q_.post([this] {
    ++epoch_;
    textQueue_.clear();
    pieces_.clear();
    // What the synthesizer is still rendering for us would only be thrown away.
    if (rendering_) roles_.synth.cancel();
    rendering_ = false;
    pendingUtterances_ = 0;
    roles_.player.stop_player();
    if (speaking_) {
      speaking_ = false;
      if (sinks_.state) sinks_.state(0);
      restoreVolume();
    }
    roles_.player.stop();
    duckDisabled_ = false;
  });
}

std::optional<std::string> PlInterpret::voiceFor(std::string_view text) {
  if (auto lang = roles_.language.dominant_language(text)) {
    if (auto v = roles_.synth.voice_for(bcp47(*lang))) return v;
  }
  bool han = false;
  for (char32_t c : vq::unicode::decode(text)) {
    if (c >= 0x4E00 && c <= 0x9FFF) {
      han = true;
      break;
    }
  }
  return roles_.synth.voice_for(han ? "zh-CN" : "en-US");
}

void PlInterpret::renderNext() {
  if (rendering_ || pendingUtterances_ > 1) return;
  if (pieces_.empty()) {
    if (textQueue_.empty()) return;
    std::string text = std::move(textQueue_.front());
    textQueue_.pop_front();
    const int64_t backlog = static_cast<int64_t>(textQueue_.size()) + pendingUtterances_;
    pieceVoice_ = voiceFor(text);
    pieceRate_ = rate_factor(backlog);
    diag("tts speak " + std::to_string(vq::unicode::char_count(text)) + "ch rate=" + shortest(pieceRate_) +
         " backlog=" + std::to_string(backlog));
    for (auto& p : speech_pieces(text)) pieces_.push_back(std::move(p));
  }
  rendering_ = true;
  std::string piece = std::move(pieces_.front());
  pieces_.pop_front();
  auto r = std::make_shared<Rendering>();
  r->epoch = epoch_;
  r->id = ++renderingId_;
  roles_.synth.write(
      platform::Utterance{std::move(piece), pieceVoice_, pieceRate_},
      [this, r, reach = reach_](const platform::SpeechBuffer& b) {
        if (!b.pcm) return;
        if (b.frames == 0) {
          post_via(reach, [this, r] { rendered(r); });
          return;
        }
        // The copy: a buffer whose bytes do not hold its frames cannot be copied and is skipped.
        if (b.format.bytes_per_frame() == 0 ||
            b.bytes.size() < static_cast<size_t>(b.frames) * b.format.bytes_per_frame())
          return;
        platform::PcmBuffer copy{b.format, b.frames, std::vector<uint8_t>(b.bytes.begin(), b.bytes.end())};
        std::lock_guard g(r->mu);
        r->buffers.push_back(std::move(copy));
      });
}

void PlInterpret::rendered(const std::shared_ptr<Rendering>& r) {
  if (r->done) return;  // a second end marker
  r->done = true;
  // A reset since then has cleared the flag already, and it may stand for a newer rendering now.
  if (r->id == renderingId_) rendering_ = false;
  std::vector<platform::PcmBuffer> buffers;
  {
    std::lock_guard g(r->mu);
    buffers = std::move(r->buffers);
  }
  if (r->epoch == epoch_ && !buffers.empty()) scheduleUtterance(std::move(buffers));
  renderNext();
  scheduleIdleClear();
}

void PlInterpret::scheduleUtterance(std::vector<platform::PcmBuffer> buffers) {
  const platform::PcmFormat fmt = buffers.front().format;
  // The chain plays one format: buffers in another cannot be scheduled with the first.
  std::erase_if(buffers, [&](const platform::PcmBuffer& b) { return !(b.format == fmt); });
  if (!chainFormat_ || !(*chainFormat_ == fmt)) {
    if (pendingUtterances_ >= 1) {
      // The rest of the text this piece belongs to plays on in the new format.
      ++epoch_;
      textQueue_.clear();
      rendering_ = false;
      pendingUtterances_ = 0;
      roles_.player.stop_player();
    }
    roles_.player.stop_player();
    roles_.player.stop();
    roles_.player.connect(fmt);
    chainFormat_ = fmt;
  }
  if (!roles_.player.running()) {
    auto started = roles_.player.start();
    if (!started) {
      diag("tts engine-start FAILED " + first_chars(started.error().message(), SPEECH_ERROR_CHARS));
      return;
    }
    roles_.player.stop_player();
  }
  ++pendingUtterances_;
  const int64_t e = epoch_;
  uint64_t frames = 0;
  for (const auto& b : buffers) frames += b.frames;
  const auto duration = std::chrono::duration_cast<runtime::Duration>(
      std::chrono::duration<double>(static_cast<double>(frames) / fmt.sample_rate));
  roles_.player.schedule(std::move(buffers),
                         [this, e, reach = reach_] { post_via(reach, [this, e] { played(e); }); });
  roles_.player.play();
  const int64_t p = playProgress_;
  q_.post_after(duration + STALL_MARGIN, [this, e, p] { stall_check(e, p); });
}

void PlInterpret::played(int64_t e) {
  if (e != epoch_) return;
  pendingUtterances_ = std::max<int64_t>(pendingUtterances_ - 1, 0);
  ++playProgress_;
  diag("tts played pending=" + std::to_string(pendingUtterances_) +
       " queued=" + std::to_string(textQueue_.size()));
  renderNext();
  scheduleIdleClear();
}

void PlInterpret::stall_check(int64_t e, int64_t p) {
  if (e != epoch_ || pendingUtterances_ <= 0 || playProgress_ != p) return;
  diag("tts stall-reset pending=" + std::to_string(pendingUtterances_));
  ++epoch_;
  pendingUtterances_ = 0;
  roles_.player.stop_player();
  renderNext();
  // With nothing else waiting, speaking and the lowered volume end like after any last utterance.
  scheduleIdleClear();
}

void PlInterpret::scheduleIdleClear() {
  q_.post_after(IDLE_DELAY, [this] {
    if (pendingUtterances_ != 0 || !textQueue_.empty() || !pieces_.empty() || rendering_ || !speaking_)
      return;
    speaking_ = false;
    if (sinks_.state) sinks_.state(0);
    restoreVolume();
  });
}

void PlInterpret::duck() {
  if (duckDisabled_ || preDuck_ || duckReading_) return;
  // The reads wait on the sound server: they run on the volume queue, and the lowering itself follows
  // here once they are back.
  duckReading_ = true;
  const uint64_t gen = ++duckGen_;
  const uint64_t writes = rampWrites_;
  vq_.post([this, gen, writes] {
    const auto device = roles_.volume.default_device();
    const auto cur = device ? roles_.volume.volume(*device) : std::nullopt;
    q_.post([this, gen, writes, device, cur] { lower(gen, writes, device, cur); });
  });
}

void PlInterpret::lower(uint64_t gen, uint64_t writes, std::optional<uint32_t> device,
                        std::optional<float> cur) {
  if (gen != duckGen_) return;  // a restore came first: nothing was lowered, nothing is owed
  duckReading_ = false;
  if (!device || !cur) return;
  // A ramp step of ours may have written after the read: what it wrote is the volume now.
  const float now = rampWrites_ != writes && lastWritten_ ? *lastWritten_ : *cur;
  // During a restore ramp the volume to come back to is where that ramp is heading, not where it stands.
  const float v = rampTarget_.value_or(now);
  preDuck_ = v;
  duckedTo_ = v * DUCK_FACTOR;
  ramp(*device, now, v * DUCK_FACTOR);
}

void PlInterpret::restoreVolume() {
  if (duckReading_) {
    // The lowering has not happened yet: call it off.
    duckReading_ = false;
    ++duckGen_;
    return;
  }
  if (!preDuck_) return;
  const float s = *preDuck_;
  preDuck_.reset();
  const auto device = roles_.volume.default_device();
  if (!device) return;
  const auto cur = roles_.volume.volume(*device);
  if (!cur) return;
  const std::optional<float> ours = lastWritten_ ? lastWritten_ : duckedTo_;
  if (ours && std::fabs(*cur - *ours) > USER_CHANGE_TOLERANCE) {
    duckDisabled_ = true;
    ++rampGen_;  // what is left of our ramp would overwrite the user's choice
    rampTarget_.reset();
    diag("tts duck-disabled (user adjusted volume)");
    return;
  }
  ramp(*device, *cur, s);
}

void PlInterpret::ramp(uint32_t device, float from, float to) {
  const uint64_t gen = ++rampGen_;
  rampTarget_ = to;
  lastWritten_ = from;
  for (int i = 1; i <= 4; ++i) {
    q_.post_after(RAMP_STEP * i, [this, gen, device, from, to, i] {
      if (gen != rampGen_) return;
      auto written = roles_.volume.set_volume(device, from + (to - from) * static_cast<float>(i) * 0.25f);
      if (written) {
        lastWritten_ = *written;
        ++rampWrites_;
      }
      if (i == 4) rampTarget_.reset();
    });
  }
}

}  // namespace native
