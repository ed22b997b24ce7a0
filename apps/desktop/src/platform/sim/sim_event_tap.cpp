#include "platform/sim/sim_event_tap.hpp"

#include <algorithm>

namespace platform {
namespace {
constexpr uint64_t SESSION_MODIFIERS = tap_flags::CAPS_LOCK | tap_flags::SHIFT | tap_flags::CONTROL |
                                       tap_flags::OPTION | tap_flags::COMMAND | tap_flags::FN;

// Puts `v` into the set of things down, or takes it out.
template <class T>
void mark(std::set<T>& down_set, T v, bool down) {
  if (down) {
    down_set.insert(v);
  } else {
    down_set.erase(v);
  }
}

bool is_disabled_event(TapEventType t) {
  return t == TapEventType::TapDisabledByTimeout || t == TapEventType::TapDisabledByUserInput;
}
}  // namespace

class SimEventTap::SimTap final : public Tap {
 public:
  SimTap(SimEventTap& owner, TapCallback callback) : owner_(owner), callback_(std::move(callback)) {}
  ~SimTap() override { stop(); }

  void run() override {
    std::unique_lock lock(owner_.mu_);
    if (stop_) return;
    owner_.running_ = this;
    owner_.tap_thread_ = std::this_thread::get_id();
    owner_.cv_.notify_all();
    while (true) {
      owner_.cv_.wait(lock, [&] { return stop_ || !owner_.queue_.empty(); });
      if (stop_) break;
      auto pending = owner_.queue_.front();
      owner_.queue_.pop_front();
      ++owner_.in_flight_;
      std::optional<TapVerdict> verdict;
      if (enabled_ || is_disabled_event(pending->event.type)) {
        lock.unlock();
        verdict = callback_(pending->event);
        lock.lock();
      }
      if (pending->event.tagged && verdict) owner_.tagged_verdicts_.push_back(*verdict);
      pending->verdict = verdict;
      pending->done = true;
      --owner_.in_flight_;
      owner_.cv_.notify_all();
    }
    for (auto& p : owner_.queue_) p->done = true;
    owner_.queue_.clear();
    owner_.running_ = nullptr;
    ++owner_.runs_ended_;
    owner_.tap_thread_ = {};
    owner_.cv_.notify_all();
  }

  void stop() override {
    std::lock_guard lock(owner_.mu_);
    stop_ = true;
    owner_.cv_.notify_all();
  }
  bool enabled() const override {
    std::lock_guard lock(owner_.mu_);
    return enabled_;
  }
  void set_enabled(bool on) override {
    std::lock_guard lock(owner_.mu_);
    enabled_ = on;
  }

  // Under the owner's lock.
  bool enabled_locked() const { return enabled_; }
  void disable_locked() { enabled_ = false; }
  void stop_locked() {
    stop_ = true;
    owner_.cv_.notify_all();
  }

 private:
  SimEventTap& owner_;
  TapCallback callback_;
  bool enabled_ = true;
  bool stop_ = false;
};

SimEventTap::SimEventTap() = default;

SimEventTap::~SimEventTap() {
  std::unique_lock lock(mu_);
  if (running_) running_->stop_locked();
  cv_.wait(lock, [&] { return running_ == nullptr; });
}

bool SimEventTap::trusted() {
  std::lock_guard lock(mu_);
  return trusted_;
}

vq::Result<std::unique_ptr<Tap>> SimEventTap::create_tap(TapCallback callback) {
  std::lock_guard lock(mu_);
  ++creations_;
  cv_.notify_all();
  if (creation_fails_) return vq::fail("the session refused the event tap");
  return std::unique_ptr<Tap>(std::make_unique<SimTap>(*this, std::move(callback)));
}

void SimEventTap::apply_grab_set(const GrabSet& grabs) {
  std::vector<std::string> refused;
  {
    std::lock_guard lock(mu_);
    GrabSet held = grabs;
    std::erase_if(held.keys, [&](const GrabEntry& g) {
      if (std::find(refused_keys_.begin(), refused_keys_.end(), g) == refused_keys_.end()) return false;
      refused.push_back(grab_text(g));
      return true;
    });
    if (held.keyboard && refuse_keyboard_) {
      held.keyboard = false;
      refused.emplace_back(KEYBOARD_GRAB_TEXT);
    }
    grab_history_.push_back(held);
    grabs_ = std::move(held);
  }
  for (auto& r : refused) grab_refused(std::move(r));
}

void SimEventTap::refuse_grabs(std::vector<GrabEntry> keys, bool keyboard) {
  std::lock_guard lock(mu_);
  refused_keys_ = std::move(keys);
  refuse_keyboard_ = keyboard;
}

bool SimEventTap::key_state(uint16_t key_code) {
  std::lock_guard lock(mu_);
  return keys_down_.count(key_code) > 0;
}

uint64_t SimEventTap::flags_state() {
  std::lock_guard lock(mu_);
  return flags_;
}

bool SimEventTap::button_state(uint8_t button) {
  std::lock_guard lock(mu_);
  return buttons_down_.count(button) > 0;
}

vq::Result<void> SimEventTap::post_tagged(std::span<const PostedKey> events) {
  for (const auto& k : events) {
    {
      std::lock_guard lock(mu_);
      posts_.push_back(k);
    }
    TapEvent e;
    e.key_code = k.key_code;
    e.flags = k.flags;
    e.tagged = true;
    if (is_modifier_key(k.key_code)) {
      e.type = TapEventType::FlagsChanged;
    } else {
      e.type = k.down ? TapEventType::KeyDown : TapEventType::KeyUp;
    }
    apply_to_session(e);
    if (is_modifier_key(k.key_code)) set_key_state(k.key_code, k.down);
    (void)enqueue(e, false);  // the tap sees it later; the poster never waits for a verdict
  }
  return {};
}

void SimEventTap::set_trusted(bool trusted) {
  std::lock_guard lock(mu_);
  trusted_ = trusted;
}

void SimEventTap::set_creation_fails(bool fails) {
  std::lock_guard lock(mu_);
  creation_fails_ = fails;
}

size_t SimEventTap::creations() const {
  std::lock_guard lock(mu_);
  return creations_;
}

bool SimEventTap::wait_running(std::chrono::milliseconds limit) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, limit, [&] { return running_ != nullptr; });
}

bool SimEventTap::running() const {
  std::lock_guard lock(mu_);
  return running_ != nullptr;
}

void SimEventTap::apply_to_session(const TapEvent& e) {
  std::lock_guard lock(mu_);
  switch (e.type) {
    case TapEventType::KeyDown:
      keys_down_.insert(e.key_code);
      break;
    case TapEventType::KeyUp:
      keys_down_.erase(e.key_code);
      break;
    case TapEventType::FlagsChanged: {
      flags_ = e.flags & SESSION_MODIFIERS;
      uint64_t f = e.key_code == 57 ? tap_flags::CAPS_LOCK : modifier_flag_of_key(e.key_code);
      if (f != 0) mark(keys_down_, e.key_code, (e.flags & f) != 0);
      break;
    }
    case TapEventType::OtherMouseDown:
      buttons_down_.insert(e.button);
      break;
    case TapEventType::OtherMouseUp:
      buttons_down_.erase(e.button);
      break;
    default:
      break;
  }
}

std::optional<TapVerdict> SimEventTap::enqueue(const TapEvent& e, bool wait) {
  std::unique_lock lock(mu_);
  if (!running_) return std::nullopt;
  if (!running_->enabled_locked() && !is_disabled_event(e.type)) return std::nullopt;
  auto pending = std::make_shared<Pending>();
  pending->event = e;
  queue_.push_back(pending);
  cv_.notify_all();
  if (!wait || std::this_thread::get_id() == tap_thread_) return std::nullopt;
  cv_.wait(lock, [&] { return pending->done; });
  return pending->verdict;
}

std::optional<TapVerdict> SimEventTap::deliver(TapEvent event) {
  apply_to_session(event);
  return enqueue(event, true);
}

std::optional<TapVerdict> SimEventTap::key_down(uint16_t key_code, uint64_t flags, bool autorepeat) {
  return deliver({TapEventType::KeyDown, key_code, flags, autorepeat, 0, false});
}

std::optional<TapVerdict> SimEventTap::key_up(uint16_t key_code, uint64_t flags) {
  return deliver({TapEventType::KeyUp, key_code, flags, false, 0, false});
}

std::optional<TapVerdict> SimEventTap::flags_changed(uint16_t key_code, uint64_t flags) {
  return deliver({TapEventType::FlagsChanged, key_code, flags, false, 0, false});
}

std::optional<TapVerdict> SimEventTap::button_down(uint8_t button, uint64_t flags) {
  return deliver({TapEventType::OtherMouseDown, 0, flags, false, button, false});
}

std::optional<TapVerdict> SimEventTap::button_up(uint8_t button, uint64_t flags) {
  return deliver({TapEventType::OtherMouseUp, 0, flags, false, button, false});
}

std::optional<TapVerdict> SimEventTap::button_drag(uint8_t button, uint64_t flags) {
  return deliver({TapEventType::OtherMouseDragged, 0, flags, false, button, false});
}

void SimEventTap::set_key_state(uint16_t key_code, bool down) {
  std::lock_guard lock(mu_);
  mark(keys_down_, key_code, down);
}

void SimEventTap::set_flags_state(uint64_t flags) {
  std::lock_guard lock(mu_);
  flags_ = flags;
}

void SimEventTap::set_button_state(uint8_t button, bool down) {
  std::lock_guard lock(mu_);
  mark(buttons_down_, button, down);
}

void SimEventTap::disable_tap(TapEventType reason) {
  {
    std::lock_guard lock(mu_);
    if (!running_) return;
    running_->disable_locked();
  }
  TapEvent e;
  e.type = reason;
  (void)enqueue(e, true);
}

bool SimEventTap::tap_enabled() const {
  std::lock_guard lock(mu_);
  return running_ && running_->enabled_locked();
}

void SimEventTap::end_run_loop() {
  std::unique_lock lock(mu_);
  if (!running_) return;
  size_t ended = runs_ended_;
  running_->stop_locked();
  cv_.wait(lock, [&] { return runs_ended_ != ended; });
}

void SimEventTap::wait_idle() const {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return !running_ || (queue_.empty() && in_flight_ == 0); });
}

std::vector<EventTap::PostedKey> SimEventTap::posts() const {
  std::lock_guard lock(mu_);
  return posts_;
}

GrabSet SimEventTap::grab_set() const {
  std::lock_guard lock(mu_);
  return grabs_;
}

std::vector<GrabSet> SimEventTap::grab_history() const {
  std::lock_guard lock(mu_);
  return grab_history_;
}

std::vector<TapVerdict> SimEventTap::tagged_verdicts() const {
  std::lock_guard lock(mu_);
  return tagged_verdicts_;
}

}  // namespace platform
