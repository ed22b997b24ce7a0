#include "platform/sim/sim_speech.hpp"

namespace platform {

// ---- synthesizer ------------------------------------------------------------------------------------------

std::optional<std::string> SimSynthesizer::voice_for(std::string_view bcp47_tag) {
  std::lock_guard g(mu_);
  auto it = voices_.find(bcp47_tag);
  if (it == voices_.end()) return std::nullopt;
  return it->second;
}

void SimSynthesizer::set_voices(std::map<std::string, std::string, std::less<>> voices) {
  std::lock_guard g(mu_);
  voices_ = std::move(voices);
}

std::vector<Utterance> SimSynthesizer::requests() const {
  std::lock_guard g(mu_);
  std::vector<Utterance> out;
  for (const auto& r : requests_) out.push_back(r.first);
  return out;
}

size_t SimSynthesizer::request_count() const {
  std::lock_guard g(mu_);
  return requests_.size();
}

SpeechBufferSink SimSynthesizer::sink_of(size_t i) const {
  std::lock_guard g(mu_);
  return i < requests_.size() ? requests_[i].second : SpeechBufferSink{};
}

void SimSynthesizer::deliver(size_t i, uint32_t frames, PcmFormat format) {
  auto sink = sink_of(i);
  if (!sink) return;
  std::vector<uint8_t> bytes(static_cast<size_t>(frames) * format.bytes_per_frame(), 0x11);
  sink(SpeechBuffer{true, format, frames, bytes});
}

void SimSynthesizer::deliver_other(size_t i) {
  auto sink = sink_of(i);
  if (sink) sink(SpeechBuffer{false, {}, 0, {}});
}

void SimSynthesizer::cancel() {
  std::lock_guard g(mu_);
  cancels_.push_back(requests_.size());
}

std::vector<size_t> SimSynthesizer::cancels() const {
  std::lock_guard g(mu_);
  return cancels_;
}

void SimSynthesizer::do_write(Utterance utterance, SpeechBufferSink sink) {
  std::lock_guard g(mu_);
  requests_.emplace_back(std::move(utterance), std::move(sink));
}

// ---- speech player ----------------------------------------------------------------------------------------

void SimSpeechPlayer::connect(const PcmFormat& format) {
  std::lock_guard g(mu_);
  connects_.push_back(format);
}

bool SimSpeechPlayer::running() {
  std::lock_guard g(mu_);
  return running_;
}

vq::Result<void> SimSpeechPlayer::start() {
  std::lock_guard g(mu_);
  if (start_error_) return vq::fail(vq::ErrorKind::unavailable, *start_error_);
  running_ = true;
  ++starts_;
  return {};
}

void SimSpeechPlayer::drop_all() {
  for (auto& s : scheduled_) s.dropped = true;
  playing_ = false;
}

void SimSpeechPlayer::stop() {
  std::lock_guard g(mu_);
  drop_all();
  running_ = false;
  ++stops_;
}

void SimSpeechPlayer::stop_player() {
  std::lock_guard g(mu_);
  drop_all();
  ++player_stops_;
}

void SimSpeechPlayer::play() {
  std::lock_guard g(mu_);
  playing_ = true;
}

void SimSpeechPlayer::do_schedule(std::vector<PcmBuffer> buffers, std::function<void()> played_back) {
  std::lock_guard g(mu_);
  scheduled_.push_back(Scheduled{std::move(buffers), std::move(played_back), false});
}

void SimSpeechPlayer::fail_start(std::optional<std::string> error) {
  std::lock_guard g(mu_);
  start_error_ = std::move(error);
}

void SimSpeechPlayer::complete(size_t i) {
  std::function<void()> fn;
  {
    std::lock_guard g(mu_);
    if (i >= scheduled_.size()) return;
    fn = std::exchange(scheduled_[i].played_back, nullptr);
  }
  if (fn) fn();
}

size_t SimSpeechPlayer::scheduled_count() const {
  std::lock_guard g(mu_);
  return scheduled_.size();
}

SimSpeechPlayer::Scheduled SimSpeechPlayer::scheduled(size_t i) const {
  std::lock_guard g(mu_);
  return i < scheduled_.size() ? scheduled_[i] : Scheduled{};
}

std::vector<PcmFormat> SimSpeechPlayer::connects() const {
  std::lock_guard g(mu_);
  return connects_;
}

int SimSpeechPlayer::starts() const {
  std::lock_guard g(mu_);
  return starts_;
}

int SimSpeechPlayer::stops() const {
  std::lock_guard g(mu_);
  return stops_;
}

int SimSpeechPlayer::player_stops() const {
  std::lock_guard g(mu_);
  return player_stops_;
}

bool SimSpeechPlayer::playing() const {
  std::lock_guard g(mu_);
  return playing_;
}

// ---- output volume ----------------------------------------------------------------------------------------

std::optional<uint32_t> SimOutputVolume::default_device() {
  std::lock_guard g(mu_);
  return device_;
}

std::optional<float> SimOutputVolume::volume(uint32_t device) {
  std::lock_guard g(mu_);
  if (device_ != device || !has_control_) return std::nullopt;
  return level_;
}

void SimOutputVolume::set_device(std::optional<uint32_t> id) {
  std::lock_guard g(mu_);
  device_ = id;
}

void SimOutputVolume::set_has_control(bool has) {
  std::lock_guard g(mu_);
  has_control_ = has;
}

void SimOutputVolume::set_level(float v) {
  std::lock_guard g(mu_);
  level_ = v;
}

float SimOutputVolume::level() const {
  std::lock_guard g(mu_);
  return level_;
}

std::vector<float> SimOutputVolume::writes() const {
  std::lock_guard g(mu_);
  return writes_;
}

vq::Result<void> SimOutputVolume::do_set_volume(uint32_t device, float value) {
  std::lock_guard g(mu_);
  if (device_ != device || !has_control_) return vq::fail(vq::ErrorKind::not_found, "no such volume");
  level_ = value;
  writes_.push_back(value);
  return {};
}

// ---- language recognizer ----------------------------------------------------------------------------------

std::optional<std::string> SimLanguageRecognizer::dominant_language(std::string_view text) {
  std::lock_guard g(mu_);
  auto it = answers_.find(text);
  return it != answers_.end() ? it->second : default_;
}

void SimLanguageRecognizer::set_answer(std::string text, std::optional<std::string> language) {
  std::lock_guard g(mu_);
  answers_[std::move(text)] = std::move(language);
}

void SimLanguageRecognizer::set_default(std::optional<std::string> language) {
  std::lock_guard g(mu_);
  default_ = std::move(language);
}

}  // namespace platform
