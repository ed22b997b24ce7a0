// The simulated event tap: a test scripts the events of the session and reads what the tap answered. Each
// delivered event first updates the session state as it implies (a key down is down, a flags-changed event
// sets the flag word and its modifier key, a button press holds the button), then goes to the running tap's
// callback on the tap's own thread. The session state can also be set without any event, as when a key
// is released while nobody looks. Posted keys are recorded in order and come back to the tap as tagged
// events. A test can refuse trust, make creation fail, disable the running tap and end its run loop.
// Thread rules: any thread. `deliver` waits for the callback's verdict unless it is called on the tap thread
// (a callback that posts keys), where events are queued behind the current one.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "platform/event_tap.hpp"

namespace platform {

class SimEventTap final : public EventTap {
 public:
  SimEventTap();
  ~SimEventTap() override;

  bool trusted() override;
  vq::Result<std::unique_ptr<Tap>> create_tap(TapCallback callback) override;
  bool key_state(uint16_t key_code) override;
  uint64_t flags_state() override;
  bool button_state(uint8_t button) override;
  vq::Result<void> post_tagged(std::span<const PostedKey> events) override;

  // --- the test's side
  void set_trusted(bool trusted);
  // While set, every creation fails (as when the session refuses a listener).
  void set_creation_fails(bool fails);
  // Creation attempts so far, failed ones included.
  size_t creations() const;
  // Waits (real time, bounded) until a tap runs its loop; false when none did within `limit`.
  bool wait_running(std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  bool running() const;

  // Updates the session state as the event implies and delivers it; the callback's verdict, or nothing when
  // no tap runs or the running tap is disabled (the event is then lost, as a disabled tap loses it).
  std::optional<TapVerdict> deliver(TapEvent event);
  // Shorthands: a key press or release, a modifier change (flags after it), a mouse button.
  std::optional<TapVerdict> key_down(uint16_t key_code, uint64_t flags = 0, bool autorepeat = false);
  std::optional<TapVerdict> key_up(uint16_t key_code, uint64_t flags = 0);
  std::optional<TapVerdict> flags_changed(uint16_t key_code, uint64_t flags);
  // Other-mouse events of a button in our numbering, with the modifier flags held.
  std::optional<TapVerdict> button_down(uint8_t button, uint64_t flags = 0);
  std::optional<TapVerdict> button_up(uint8_t button, uint64_t flags = 0);
  std::optional<TapVerdict> button_drag(uint8_t button, uint64_t flags = 0);

  // Session state without events.
  void set_key_state(uint16_t key_code, bool down);
  void set_flags_state(uint64_t flags);
  void set_button_state(uint8_t button, bool down);

  // Disables the running tap and delivers the disabled event (TapDisabledByTimeout or ByUserInput).
  void disable_tap(TapEventType reason = TapEventType::TapDisabledByTimeout);
  // Whether the running tap is enabled (false when none runs).
  bool tap_enabled() const;
  // Ends the running tap's loop, as a failed connection does.
  void end_run_loop();
  // Waits until every queued event has been handled by the callback.
  void wait_idle() const;

  std::vector<PostedKey> posts() const;
  GrabSet grab_set() const;
  // Every grab set the tap was given, in order (repeats of an unchanged set included).
  std::vector<GrabSet> grab_history() const;
  // From now on the session refuses these grabs (as when another client holds them): each is named through
  // `take_refused_grabs` when a set asks for it, and left out of `grab_set`.
  void refuse_grabs(std::vector<GrabEntry> keys, bool keyboard = false);
  // Verdicts of the tagged events fed back from posts, in order.
  std::vector<TapVerdict> tagged_verdicts() const;

 protected:
  void apply_grab_set(const GrabSet& grabs) override;

 private:
  class SimTap;
  struct Pending {
    TapEvent event;
    std::optional<TapVerdict> verdict;
    bool done = false;
    bool wait = false;
  };
  void apply_to_session(const TapEvent& e);
  std::optional<TapVerdict> enqueue(const TapEvent& e, bool wait);

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool trusted_ = true;
  bool creation_fails_ = false;
  size_t creations_ = 0;
  std::set<uint16_t> keys_down_;
  uint64_t flags_ = 0;
  std::set<uint8_t> buttons_down_;
  GrabSet grabs_;
  std::vector<GrabEntry> refused_keys_;
  bool refuse_keyboard_ = false;
  std::vector<GrabSet> grab_history_;
  std::vector<PostedKey> posts_;
  std::vector<TapVerdict> tagged_verdicts_;
  SimTap* running_ = nullptr;
  size_t runs_ended_ = 0;  // a new tap may live at the address of an ended one
  std::thread::id tap_thread_;
  std::deque<std::shared_ptr<Pending>> queue_;
  size_t in_flight_ = 0;
};

}  // namespace platform
