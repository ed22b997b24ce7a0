#include "dictation/dictation_flow/session_workers.hpp"

#include <algorithm>
#include <utility>

#include "base/app/events.hpp"
#include "dictation/dictation_pipeline/preview.hpp"
#include "speech/local_stt/stream_session.hpp"
#include "speech/local_stt/transcribe.hpp"
#include "voxquill/sanity.hpp"

namespace dictation_pipeline {

std::vector<float> copy_new_samples(audio::SampleBuffer& buffer, uint64_t& read) {
  std::lock_guard lock(buffer.mutex);
  const uint64_t n = buffer.data.size();
  if (read >= n) return {};
  std::vector<float> out(buffer.data.begin() + static_cast<std::ptrdiff_t>(read), buffer.data.end());
  read = n;
  return out;
}

// ---- segmenter ----------------------------------------------------------------------------------------

SegmenterWorker::SegmenterWorker(SegmenterParams params) : p_(std::move(params)), segmenter_(p_.rate) {}

void SegmenterWorker::finish() {
  ended_ = true;
  p_.sender.release();
  p_.done->store(true);
}

bool SegmenterWorker::tick() {
  if (ended_) return false;
  auto fresh = copy_new_samples(*p_.captured, read_);
  if (p_.stop->load()) {
    finish();
    return false;
  }
  if (fresh.empty() && retry_len_ == 0 && !next_cut_) return true;
  pending_.insert(pending_.end(), fresh.begin(), fresh.end());
  size_t n = std::exchange(retry_len_, 0);
  if (n == 0) {
    // A cut already found in what was pending comes first; the samples that came since are fed to the
    // segmenter with the rest of pending_ once that piece is through.
    const auto cut = next_cut_ ? std::exchange(next_cut_, std::nullopt) : segmenter_.feed(fresh);
    if (!cut || *cut == 0 || pending_.size() < *cut) return true;
    n = *cut;
  }

  std::vector<float> piece(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));
  auto pcm = audio::resample_to_16k_and_pcm16(std::move(piece), p_.rate);
  auto text = pcm.empty() ? vq::Result<std::string>(vq::unexpected(vq::Error("conversion gave no samples")))
                          : p_.transcribe(std::move(pcm));
  const bool failed = !text || text->find_first_not_of(" \t\r\n") == std::string::npos;
  if (failed) {
    if (p_.diag)
      p_.diag("DICT-SEG error: " + (text ? std::string("empty transcript") : text.error().message()));
    // The same utterance is tried once more on the next step; when that fails too the segmenter stops
    // here. The committed pair stays where it is, so this utterance and everything after it go to the final
    // stage whole, and nothing is sent again and again.
    if (++failures_ >= SEGMENT_ATTEMPTS) {
      if (p_.diag)
        p_.diag("DICT-SEG giving up after " + std::to_string(failures_) +
                " attempts: the rest goes to the final stage");
      finish();
      return false;
    }
    retry_len_ = n;
    return true;
  }
  failures_ = 0;
  consumed_ += n;
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));
  // What is left may already hold the next utterance and its pause (the worker fell behind): its cut is
  // kept for the next step instead of being lost.
  next_cut_ = segmenter_.restart_with(pending_);
  const uint64_t index = next_index_++;
  p_.committed->set(join_preview(p_.committed->get().text, *text), consumed_);
  if (!p_.stop->load()) p_.sender.offer(FrozenSegment{index, *text});
  return true;
}

// ---- live preview -------------------------------------------------------------------------------------

namespace {

class ToolkitStream final : public PreviewStream {
 public:
  explicit ToolkitStream(local_stt::StreamSession s) : session_(std::move(s)) {}
  std::string feed(std::span<const int16_t> samples) override { return local_stt::feed(*session_, samples); }
  std::string finalize() override {
    if (!session_) return {};
    auto s = std::move(*session_);
    session_.reset();
    return local_stt::finalize(std::move(s));
  }
  bool cased_vocabulary() const override { return session_ && session_->cased_vocabulary(); }

 private:
  std::optional<local_stt::StreamSession> session_;
};

}  // namespace

StreamOpener toolkit_stream_opener() {
  return
      [](local_stt::Engine engine, std::string_view language) -> vq::Result<std::unique_ptr<PreviewStream>> {
        auto s = local_stt::start_stream(engine, language);
        if (!s) return vq::unexpected(s.error());
        return std::unique_ptr<PreviewStream>(std::make_unique<ToolkitStream>(std::move(*s)));
      };
}

LivePreviewWorker::LivePreviewWorker(LivePreviewParams params) : p_(std::move(params)), resampler_(p_.rate) {}

std::string LivePreviewWorker::feed_new() {
  auto fresh = copy_new_samples(*p_.captured, read_);
  if (fresh.empty()) return {};
  const auto pcm = audio::pcm16(resampler_.push(fresh));
  if (pcm.empty()) return {};
  return sanity::tame_preview_caps(stream_->feed(pcm), stream_->cased_vocabulary());
}

void LivePreviewWorker::finish() {
  ended_ = true;
  if (stream_ && !p_.substitute) {
    feed_new();
    // The recording's last millisecond, its end counted as silence.
    if (const auto rest = audio::pcm16(resampler_.flush()); !rest.empty()) (void)stream_->feed(rest);
    const bool strict = stream_->cased_vocabulary();
    auto text = sanity::tame_preview_caps(stream_->finalize(), strict);
    if (!text.empty()) {
      p_.latest->set(text, read_);
      app::emit_to_all(p_.app, local_stt::TRANSCRIPT_PARTIAL_EVENT, vq::json::Value(text));
    }
  }
  stream_.reset();
  p_.done->store(true);
}

bool LivePreviewWorker::tick() {
  if (ended_) return false;
  const bool stopped = p_.stop->load();
  if (!stream_) {
    if (stopped) {
      ended_ = true;
      p_.done->store(true);
      return false;
    }
    auto opened = p_.open(p_.engine, p_.language);
    if (!opened) {
      if (!reported_ && p_.diag) {
        p_.diag("[" + std::string(p_.engine.label()) + "] stream start failed: " + opened.error().message());
      }
      reported_ = true;
      return true;
    }
    stream_ = std::move(*opened);
  }
  auto text = feed_new();
  if (!stopped && !text.empty()) {
    app::emit_to_all(p_.app, local_stt::TRANSCRIPT_PARTIAL_EVENT, vq::json::Value(text));
    if (!p_.substitute) p_.latest->set(text, read_);
  }
  if (stopped) {
    finish();
    return false;
  }
  return true;
}

}  // namespace dictation_pipeline
