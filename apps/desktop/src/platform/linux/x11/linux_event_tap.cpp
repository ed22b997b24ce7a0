#include "platform/linux/x11/linux_event_tap.hpp"

#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bitset>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/runtime/thread_name.hpp"
#include "platform/linux/x11/keycode_map.hpp"
#include "platform/linux/x11/x_display.hpp"

namespace platform::x11 {
namespace {

// The X modifier masks of a CG flag word (Fn's stand-in is a Control key to X).
unsigned x_modifiers(uint64_t flags) {
  unsigned m = 0;
  if (flags & tap_flags::SHIFT) m |= ShiftMask;
  if (flags & (tap_flags::CONTROL | tap_flags::FN)) m |= ControlMask;
  if (flags & tap_flags::OPTION) m |= Mod1Mask;
  if (flags & tap_flags::COMMAND) m |= Mod4Mask;
  return m;
}

// CG mouse button numbers (0 left, 1 right, 2 middle, 3 back, 4 forward, …) and X buttons (1 left, 2
// middle, 3 right, 4 to 7 wheel, 8 back, 9 forward, …).
std::optional<uint8_t> cg_button_of_x(int x) {
  if (x == 1) return 0;
  if (x == 3) return 1;
  if (x == 2) return 2;
  if (x >= 8 && x <= 255) return static_cast<uint8_t>(x - 5);
  return std::nullopt;
}
int x_button_of_cg(uint8_t cg) {
  if (cg == 0) return 1;
  if (cg == 1) return 3;
  if (cg == 2) return 2;
  return cg + 5;
}

// The flag word of the keys down.
uint64_t flags_of_keys(const KeycodeMap& map, const std::bitset<256>& down) {
  uint64_t flags = 0;
  for (int kc = 8; kc < 256; ++kc) {
    if (down[kc]) flags |= modifier_flag_of_key(map.kvk_of(static_cast<uint8_t>(kc)));
  }
  return flags;
}

std::bitset<256> query_keymap(Display* d) {
  char keys[32] = {};
  XQueryKeymap(d, keys);
  std::bitset<256> down;
  for (int kc = 0; kc < 256; ++kc) down[kc] = (keys[kc / 8] >> (kc % 8)) & 1;
  return down;
}

// The device id of the server's XTEST keyboard (-1 when there is none).
int xtest_keyboard_id(Display* d) {
  int n = 0;
  XIDeviceInfo* info = XIQueryDevice(d, XIAllDevices, &n);
  int id = -1;
  for (int i = 0; i < n; ++i) {
    if (info[i].use == XISlaveKeyboard && info[i].name && std::strstr(info[i].name, "XTEST keyboard")) {
      id = info[i].deviceid;
      break;
    }
  }
  if (info) XIFreeDeviceInfo(info);
  return id;
}

bool has_xi21(Display* d, int* opcode) {
  int event = 0, error = 0;
  if (!XQueryExtension(d, "XInputExtension", opcode, &event, &error)) return false;
  int major = 2, minor = 2;
  if (XIQueryVersion(d, &major, &minor) != Success) return false;
  return major > 2 || (major == 2 && minor >= 1);
}

// Every other-mouse button a shortcut capture may record: X 2 (middle) and 8 to 36 (ours 3 to 31).
constexpr int CAPTURE_X_BUTTONS_FIRST = 8;
constexpr int CAPTURE_X_BUTTONS_LAST = 36;

// The lock states a grab with exact modifiers is repeated with (Caps Lock, Num Lock).
constexpr unsigned LOCK_VARIANTS[] = {0u, unsigned(LockMask), unsigned(Mod2Mask),
                                      unsigned(LockMask | Mod2Mask)};

// One passive grab on the root: a key or button (X numbers) with X modifiers.
struct XGrab {
  bool button = false;
  int code = 0;
  unsigned mods = 0;
  auto operator<=>(const XGrab&) const = default;
};

class LinuxEventTap;

class LinuxTap final : public Tap {
 public:
  LinuxTap(LinuxEventTap& owner, DisplayPtr display, int xi_opcode, KeycodeMap map, TapCallback callback);
  ~LinuxTap() override;

  void run() override;
  void stop() override;
  bool enabled() const override { return enabled_.load(); }
  void set_enabled(bool on) override { enabled_.store(on); }

  void grabs_changed() { wake(); }
  // Whether the caller is the thread running this tap's loop (a callback).
  bool on_run_thread() const { return run_thread_.load() == std::this_thread::get_id(); }
  // Takes the role's current grab set when it changed, or when `force` (the run thread, or before `run`).
  void apply_grabs(bool force = false);

 private:
  void wake() {
    char b = 1;
    (void)!write(wake_[1], &b, 1);
  }
  void grab(Display* d, const XGrab& g);
  void ungrab(Display* d, const XGrab& g);
  // Every exact combination (Shift, Control, Alt, Super, with each lock state) of a grab with any
  // modifiers, each named as its own grab.
  void expand_any(const XGrab& any, std::map<XGrab, std::string>& into) const;
  void select_raw(bool motion);
  void handle(XEvent& ev);
  void handle_frozen(bool button, int code, Time time);
  void handle_raw_key(const XIRawEvent& raw, bool press);
  void handle_key(int kc, bool press, bool tagged);
  void handle_button(int xb, bool press);
  void handle_motion();
  std::optional<TapVerdict> deliver_frozen(const TapEvent& e, bool button, int code, bool frozen);
  std::optional<TapVerdict> deliver(const TapEvent& e);
  // Whether the keyboard's events come to us as core events (our grab holds it), the raw ones left out.
  bool core_keys() const { return active_grab_ >= 0 || keyboard_grabbed_; }
  void timer_loop();

  LinuxEventTap& owner_;
  DisplayPtr display_;
  int xi_opcode_;
  KeycodeMap map_;
  TapCallback callback_;
  Window root_;
  int xtest_id_;
  std::bitset<256> keys_down_;
  std::set<int> buttons_down_;  // X buttons, every one (the left and right too: they keep a pointer grab)
  std::atomic<bool> enabled_{true};
  std::atomic<bool> stop_{false};
  std::atomic<std::thread::id> run_thread_{};
  int wake_[2] = {-1, -1};
  uint64_t grabs_seen_ = ~uint64_t{0};
  std::set<XGrab> held_;
  // Grabs with any modifiers that were refused while asked for: held as their exact combinations.
  std::set<XGrab> any_refused_;
  std::bitset<256> grabbed_keys_;
  std::bitset<256> grabbed_buttons_;
  bool keyboard_grabbed_ = false;
  bool motion_selected_ = false;
  // The Fn stand-in (Right Control) is down: the grabs of bindings with Fn are in place.
  bool standin_down_ = false;
  // The key whose grab we kept (swallowed), until its release: meanwhile the server hands the keyboard's
  // events to us as core events and leaves our raw selection out, so the core events stand in for them.
  int active_grab_ = -1;
  // The same for the pointer after a swallowed button press, until every button is up.
  bool pointer_grabbed_ = false;

  // Verdicts of grabbed keys and buttons. `armed_` is the key or button whose raw press is with the
  // callback; the timer replays it at `deadline_`. `decided_` holds verdicts waiting for their frozen core
  // event, `replayed_` the presses the timer already released ([0] keys, [1] buttons).
  std::mutex timer_mu_;
  std::condition_variable timer_cv_;
  int armed_ = -1;
  bool armed_button_ = false;
  runtime::TimePoint deadline_{};
  bool timer_stop_ = false;
  bool timed_out_ = false;
  std::optional<TapVerdict> decided_[2][256];
  std::bitset<256> replayed_[2];
  std::thread timer_;
};

class LinuxEventTap final : public EventTap {
 public:
  explicit LinuxEventTap(runtime::Clock& clock) : clock_(clock) {}

  bool trusted() override {
    std::lock_guard lock(query_mu_);
    return query_display() != nullptr;
  }

  vq::Result<std::unique_ptr<Tap>> create_tap(TapCallback callback) override {
    DisplayPtr d = open_display();
    if (!d) return vq::fail("the X display does not open");
    int opcode = 0;
    if (!has_xi21(d.get(), &opcode)) return vq::fail("the X server has no XInput 2.1");
    select_raw_events(d.get(), false);
    if (sync_and_take_error(d.get()) != 0) return vq::fail("the X server refused the raw-event selection");
    VQ_TRY(map, read_keycode_map(d.get()));
    return std::unique_ptr<Tap>(
        std::make_unique<LinuxTap>(*this, std::move(d), opcode, map, std::move(callback)));
  }

  bool key_state(uint16_t key_code) override {
    std::lock_guard lock(query_mu_);
    Display* d = query_display();
    if (!d) return false;
    auto kc = query_map_->keycode_of(key_code);
    if (!kc) return false;
    return query_keymap(d)[*kc];
  }

  std::vector<uint16_t> keys_down(std::span<const uint16_t> key_codes) override {
    std::lock_guard lock(query_mu_);
    std::vector<uint16_t> out;
    Display* d = query_display();
    if (!d) return out;
    const auto down = query_keymap(d);
    for (uint16_t key : key_codes)
      if (auto kc = query_map_->keycode_of(key); kc && down[*kc]) out.push_back(key);
    return out;
  }

  uint64_t flags_state() override {
    std::lock_guard lock(query_mu_);
    Display* d = query_display();
    if (!d) return 0;
    return flags_of_keys(*query_map_, query_keymap(d));
  }

  bool button_state(uint8_t button) override {
    std::lock_guard lock(query_mu_);
    Display* d = query_display();
    if (!d) return false;
    int pointer = 0;
    if (!XIGetClientPointer(d, None, &pointer)) return false;
    Window root_ret = 0, child = 0;
    double rx = 0, ry = 0, wx = 0, wy = 0;
    XIButtonState buttons{};
    XIModifierState mods{};
    XIGroupState group{};
    if (!XIQueryPointer(d, pointer, DefaultRootWindow(d), &root_ret, &child, &rx, &ry, &wx, &wy, &buttons,
                        &mods, &group)) {
      return false;
    }
    int xb = x_button_of_cg(button);
    bool down = buttons.mask && xb / 8 < buttons.mask_len && XIMaskIsSet(buttons.mask, xb);
    XFree(buttons.mask);
    return down;
  }

  vq::Result<void> post_tagged(std::span<const PostedKey> events) override {
    std::lock_guard lock(query_mu_);
    Display* d = query_display();
    if (!d) return vq::fail("post keys: the X display does not open");
    int ev = 0, err = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(d, &ev, &err, &major, &minor)) return vq::fail("post keys: no XTest");
    std::vector<uint8_t> codes;
    for (const auto& k : events) {
      auto kc = query_map_->keycode_of(k.key_code);
      if (!kc) return vq::fail("post keys: no key for key code " + std::to_string(k.key_code));
      codes.push_back(*kc);
    }
    {
      std::lock_guard ledger(ledger_mu_);
      auto now = clock_.now();
      for (size_t i = 0; i < events.size(); ++i) ledger_.push_back({codes[i], events[i].down, now});
    }
    for (size_t i = 0; i < events.size(); ++i) XTestFakeKeyEvent(d, codes[i], events[i].down, CurrentTime);
    if (sync_and_take_error(d) != 0) return vq::fail("post keys: the X server refused them");
    return {};
  }

  // --- for the taps
  runtime::Clock& clock() { return clock_; }

  // Selects the raw key and button events on the root (and raw motion, while a drag may be on).
  static void select_raw_events(Display* d, bool motion) {
    unsigned char mask_bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(mask_bits, XI_RawKeyPress);
    XISetMask(mask_bits, XI_RawKeyRelease);
    XISetMask(mask_bits, XI_RawButtonPress);
    XISetMask(mask_bits, XI_RawButtonRelease);
    if (motion) XISetMask(mask_bits, XI_RawMotion);
    XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof(mask_bits)), mask_bits};
    XISelectEvents(d, DefaultRootWindow(d), &mask, 1);
  }

  // Whether a raw event of the XTEST keyboard is one of our posts: prunes expired entries, then consumes
  // the oldest when it matches.
  bool take_ledger(int keycode, bool down) {
    std::lock_guard lock(ledger_mu_);
    auto now = clock_.now();
    while (!ledger_.empty() && now - ledger_.front().at > LEDGER_LIFETIME) ledger_.pop_front();
    if (ledger_.empty()) return false;
    const auto& e = ledger_.front();
    if (e.keycode != keycode || e.down != down) return false;
    ledger_.pop_front();
    return true;
  }

  void attach(LinuxTap* t) {
    std::lock_guard lock(grab_mu_);
    taps_.insert(t);
  }
  void detach(LinuxTap* t) {
    std::lock_guard lock(grab_mu_);
    taps_.erase(t);
  }
  uint64_t grab_generation() const { return grab_generation_.load(); }
  std::pair<uint64_t, GrabSet> grabs() {
    std::lock_guard lock(grab_mu_);
    return {grab_generation_.load(), grabs_};
  }
  void refused(std::string text) { grab_refused(std::move(text)); }

 protected:
  void apply_grab_set(const GrabSet& grabs) override {
    LinuxTap* own = nullptr;
    {
      std::lock_guard lock(grab_mu_);
      grabs_ = grabs;
      ++grab_generation_;
      for (auto* t : taps_) {
        if (t->on_run_thread()) {
          own = t;
        } else {
          t->grabs_changed();
        }
      }
    }
    // Called from a tap's callback: in place before the callback answers, so the next event meets it.
    if (own) own->apply_grabs();
  }

 private:
  // Under query_mu_: the role's own connection, (re)opened on first use and after it broke.
  Display* query_display() {
    if (query_ && connection_broken(query_.get())) query_.reset();
    if (!query_) {
      query_ = open_display();
      if (!query_) return nullptr;
      auto map = read_keycode_map(query_.get());
      if (!map) {
        query_.reset();
        return nullptr;
      }
      query_map_ = *map;
    }
    return query_.get();
  }

  struct LedgerEntry {
    int keycode;
    bool down;
    runtime::TimePoint at;
  };

  runtime::Clock& clock_;
  std::mutex query_mu_;
  DisplayPtr query_;
  std::optional<KeycodeMap> query_map_;
  std::mutex ledger_mu_;
  std::deque<LedgerEntry> ledger_;
  std::mutex grab_mu_;
  GrabSet grabs_;
  std::atomic<uint64_t> grab_generation_{0};
  std::set<LinuxTap*> taps_;
};

LinuxTap::LinuxTap(LinuxEventTap& owner, DisplayPtr display, int xi_opcode, KeycodeMap map,
                   TapCallback callback)
    : owner_(owner),
      display_(std::move(display)),
      xi_opcode_(xi_opcode),
      map_(map),
      callback_(std::move(callback)),
      root_(DefaultRootWindow(display_.get())),
      xtest_id_(xtest_keyboard_id(display_.get())) {
  if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
  keys_down_ = query_keymap(display_.get());
  if (auto standin = map_.keycode_of(FN_KEY_CODE)) standin_down_ = keys_down_[*standin];
  owner_.attach(this);
  apply_grabs();  // in place before the creator posts anything
  timer_ = runtime::named_thread("tap-timer", [this] { timer_loop(); });
}

LinuxTap::~LinuxTap() {
  owner_.detach(this);
  {
    std::lock_guard lock(timer_mu_);
    timer_stop_ = true;
  }
  timer_cv_.notify_all();
  timer_.join();
  Display* d = display_.get();
  if (!connection_broken(d)) {
    for (const auto& g : held_) ungrab(d, g);
    if (keyboard_grabbed_) XUngrabKeyboard(d, CurrentTime);
    XFlush(d);
  }
  for (int fd : wake_) {
    if (fd >= 0) close(fd);
  }
}

void LinuxTap::stop() {
  stop_.store(true);
  wake();
}

void LinuxTap::grab(Display* d, const XGrab& g) {
  if (g.button) {
    XGrabButton(d, static_cast<unsigned>(g.code), g.mods, root_, False,
                ButtonPressMask | ButtonReleaseMask | ButtonMotionMask, GrabModeSync, GrabModeAsync, None,
                None);
  } else {
    XGrabKey(d, g.code, g.mods, root_, False, GrabModeAsync, GrabModeSync);
  }
}

void LinuxTap::ungrab(Display* d, const XGrab& g) {
  if (g.button) {
    XUngrabButton(d, static_cast<unsigned>(g.code), g.mods, root_);
  } else {
    XUngrabKey(d, g.code, g.mods, root_);
  }
}

void LinuxTap::apply_grabs(bool force) {
  if (!force && owner_.grab_generation() == grabs_seen_) return;
  auto [generation, grabs] = owner_.grabs();
  if (!force && generation == grabs_seen_) return;
  grabs_seen_ = generation;
  Display* d = display_.get();

  // What the set asks for, each X grab with the name of the grab it serves.
  std::map<XGrab, std::string> wanted;
  auto want = [&](bool button, int code, uint64_t flags, bool any, const std::string& name) {
    if (any) {
      wanted.emplace(XGrab{button, code, unsigned(AnyModifier)}, name);  // the lock states too
      return;
    }
    for (unsigned lock : LOCK_VARIANTS) wanted.emplace(XGrab{button, code, x_modifiers(flags) | lock}, name);
  };
  for (const auto& g : grabs.keys) {
    // X sees the Fn stand-in as Control: a grab of Fn+Space would be a grab of Control+Space, the input
    // methods' switch. Such a key is grabbed only while the stand-in itself is down.
    if (!g.any_modifiers && (g.flags & tap_flags::FN) && !standin_down_) continue;
    if (auto kc = map_.keycode_of(g.key_code)) want(false, *kc, g.flags, g.any_modifiers, grab_text(g));
  }
  for (const auto& b : grabs.buttons) {
    want(true, x_button_of_cg(b.button), b.flags, b.any_modifiers, grab_text(b));
  }
  if (grabs.every_button) {
    want(true, 2, 0, true, grab_text(ButtonGrab{2, 0, true}));
    for (int xb = CAPTURE_X_BUTTONS_FIRST; xb <= CAPTURE_X_BUTTONS_LAST; ++xb) {
      want(true, xb, 0, true, grab_text(ButtonGrab{*cg_button_of_x(xb), 0, true}));
    }
  }

  // A grab with any modifiers that another client's grab of one combination blocked (an input method's
  // Control+Space) stands as the combinations one by one, so the others are still ours; the next asking
  // after it was let go tries the whole again.
  std::erase_if(any_refused_, [&](const XGrab& g) { return wanted.count(g) == 0; });
  for (const auto& g : any_refused_) {
    wanted.erase(g);
    expand_any(g, wanted);
  }

  // A grab with any modifiers covers the exact ones of the same key or button (and an ungrab of it would
  // take theirs along).
  for (auto it = wanted.begin(); it != wanted.end();) {
    bool covered = it->first.mods != unsigned(AnyModifier) &&
                   wanted.count(XGrab{it->first.button, it->first.code, unsigned(AnyModifier)}) != 0;
    it = covered ? wanted.erase(it) : std::next(it);
  }

  // Releases what is no longer asked for, then takes what is new; the grabs kept meanwhile stay in place.
  for (auto it = held_.begin(); it != held_.end();) {
    if (wanted.count(*it) == 0) {
      ungrab(d, *it);
      it = held_.erase(it);
    } else {
      ++it;
    }
  }
  std::vector<XGrab> blocked_any;
  for (const auto& [g, name] : wanted) {
    if (held_.count(g) != 0) continue;
    grab(d, g);
    if (sync_and_take_error(d) != 0) {
      if (g.mods == unsigned(AnyModifier)) {
        blocked_any.push_back(g);
      } else {
        owner_.refused(name);
      }
      continue;
    }
    held_.insert(g);
  }
  for (const auto& any : blocked_any) {
    any_refused_.insert(any);
    std::map<XGrab, std::string> exact;
    expand_any(any, exact);
    for (const auto& [g, name] : exact) {
      if (held_.count(g) != 0) continue;
      grab(d, g);
      if (sync_and_take_error(d) != 0) {
        owner_.refused(name);
        continue;
      }
      held_.insert(g);
    }
  }
  grabbed_keys_.reset();
  grabbed_buttons_.reset();
  for (const auto& g : held_) (g.button ? grabbed_buttons_ : grabbed_keys_)[g.code & 0xff] = true;

  if (grabs.keyboard && !keyboard_grabbed_) {
    if (XGrabKeyboard(d, root_, False, GrabModeAsync, GrabModeAsync, CurrentTime) == GrabSuccess) {
      keyboard_grabbed_ = true;
    } else {
      owner_.refused(std::string(KEYBOARD_GRAB_TEXT));
    }
  } else if (!grabs.keyboard && keyboard_grabbed_) {
    XUngrabKeyboard(d, CurrentTime);
    keyboard_grabbed_ = false;
  }
  XSync(d, False);
}

void LinuxTap::expand_any(const XGrab& any, std::map<XGrab, std::string>& into) const {
  static constexpr std::pair<unsigned, uint64_t> MODS[] = {{ShiftMask, tap_flags::SHIFT},
                                                           {ControlMask, tap_flags::CONTROL},
                                                           {Mod1Mask, tap_flags::OPTION},
                                                           {Mod4Mask, tap_flags::COMMAND}};
  for (unsigned bits = 0; bits < 16; ++bits) {
    unsigned mods = 0;
    uint64_t flags = 0;
    for (unsigned i = 0; i < 4; ++i) {
      if (bits & (1u << i)) {
        mods |= MODS[i].first;
        flags |= MODS[i].second;
      }
    }
    std::string name;
    if (any.button) {
      auto cg = cg_button_of_x(any.code);
      name = grab_text(ButtonGrab{cg.value_or(0), flags, false});
    } else {
      name = grab_text(GrabEntry{map_.kvk_of(static_cast<uint8_t>(any.code)), flags, false});
    }
    for (unsigned lock : LOCK_VARIANTS) into.emplace(XGrab{any.button, any.code, mods | lock}, name);
  }
}

void LinuxTap::select_raw(bool motion) {
  if (motion == motion_selected_) return;
  motion_selected_ = motion;
  LinuxEventTap::select_raw_events(display_.get(), motion);
  // In place before the press is delivered: the drag that follows it is already seen.
  XSync(display_.get(), False);
}

void LinuxTap::run() {
  run_thread_.store(std::this_thread::get_id());
  Display* d = display_.get();
  int xfd = ConnectionNumber(d);
  while (!stop_.load() && !connection_broken(d)) {
    apply_grabs();
    while (!stop_.load() && !connection_broken(d) && XPending(d) > 0) {
      XEvent ev;
      XNextEvent(d, &ev);
      handle(ev);
      apply_grabs();  // a change from another thread meets the next event already
    }
    if (stop_.load() || connection_broken(d)) break;
    pollfd fds[2] = {{xfd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    int n = poll(fds, wake_[0] >= 0 ? 2 : 1, 1000);
    if (n < 0 && errno != EINTR) break;
    if (fds[0].revents & (POLLHUP | POLLERR)) break;
    if (wake_[0] >= 0 && (fds[1].revents & POLLIN)) {
      char buf[64];
      while (read(wake_[0], buf, sizeof buf) > 0) {
      }
    }
    if (fds[0].revents & POLLIN) {
      // Reads what arrived; a closed connection shows here as an I/O error that marks it broken.
      XEventsQueued(d, QueuedAfterReading);
    }
  }
  run_thread_.store(std::thread::id{});
}

std::optional<TapVerdict> LinuxTap::deliver(const TapEvent& e) {
  if (!enabled_.load()) return std::nullopt;
  return callback_(e);
}

void LinuxTap::handle(XEvent& ev) {
  Display* d = display_.get();
  if (ev.type == GenericEvent && ev.xcookie.extension == xi_opcode_ && XGetEventData(d, &ev.xcookie)) {
    const auto* raw = static_cast<const XIRawEvent*>(ev.xcookie.data);
    switch (ev.xcookie.evtype) {
      case XI_RawKeyPress:
        handle_raw_key(*raw, true);
        break;
      case XI_RawKeyRelease:
        handle_raw_key(*raw, false);
        break;
      case XI_RawButtonPress:
        if (!pointer_grabbed_) handle_button(raw->detail, true);
        break;
      case XI_RawButtonRelease:
        if (!pointer_grabbed_) handle_button(raw->detail, false);
        break;
      case XI_RawMotion:
        if (!pointer_grabbed_) handle_motion();
        break;
      default:
        break;
    }
    XFreeEventData(d, &ev.xcookie);
    return;
  }
  if (ev.type == KeyPress || ev.type == KeyRelease) {
    int kc = static_cast<int>(ev.xkey.keycode) & 0xff;
    bool press = ev.type == KeyPress;
    if (core_keys()) {
      handle_key(kc, press, owner_.take_ledger(kc, press));
      if (!press && kc == active_grab_) active_grab_ = -1;
      return;
    }
    if (press) handle_frozen(false, kc, ev.xkey.time);
    return;
  }
  if (ev.type == ButtonPress || ev.type == ButtonRelease) {
    int xb = static_cast<int>(ev.xbutton.button);
    bool press = ev.type == ButtonPress;
    if (pointer_grabbed_) {
      handle_button(xb, press);
      if (!press && buttons_down_.empty()) pointer_grabbed_ = false;  // the server ends the grab now too
      return;
    }
    if (press) handle_frozen(true, xb & 0xff, ev.xbutton.time);
    return;
  }
  if (ev.type == MotionNotify && pointer_grabbed_) handle_motion();
}

// The frozen core press of a grabbed key or button: released by its verdict (hand on when none came).
void LinuxTap::handle_frozen(bool button, int code, Time time) {
  std::optional<TapVerdict> verdict;
  {
    std::lock_guard lock(timer_mu_);
    if (replayed_[button][code]) {
      replayed_[button][code] = false;
      return;
    }
    verdict = decided_[button][code];
    decided_[button][code].reset();
  }
  bool swallow = verdict && *verdict == TapVerdict::Swallow;
  Display* d = display_.get();
  if (button) {
    if (swallow) pointer_grabbed_ = true;
    XAllowEvents(d, swallow ? AsyncPointer : ReplayPointer, time);
  } else {
    if (swallow) active_grab_ = code;
    XAllowEvents(d, swallow ? AsyncKeyboard : ReplayKeyboard, time);
  }
  XFlush(d);
}

void LinuxTap::handle_raw_key(const XIRawEvent& raw, bool press) {
  if (core_keys()) return;  // the core events of our grab carry the keys now
  int kc = raw.detail & 0xff;
  bool tagged = raw.sourceid == xtest_id_ && xtest_id_ >= 0 && owner_.take_ledger(kc, press);
  handle_key(kc, press, tagged);
}

void LinuxTap::handle_key(int kc, bool press, bool tagged) {
  bool repeat = false;
  if (press) {
    repeat = keys_down_[kc];
    keys_down_[kc] = true;
  } else {
    if (!keys_down_[kc]) return;  // a release of a key that is not down
    keys_down_[kc] = false;
  }
  uint16_t kvk = map_.kvk_of(static_cast<uint8_t>(kc));
  if (kvk == FN_KEY_CODE && !repeat && standin_down_ != press) {
    // In place before the callback hears of it, so the next key already meets it.
    standin_down_ = press;
    apply_grabs(true);
  }
  TapEvent e;
  e.key_code = kvk;
  e.flags = flags_of_keys(map_, keys_down_);
  e.tagged = tagged;
  if (is_modifier_key(kvk)) {
    if (repeat) return;
    e.type = TapEventType::FlagsChanged;
    (void)deliver(e);
    return;
  }
  e.type = press ? TapEventType::KeyDown : TapEventType::KeyUp;
  e.autorepeat = repeat;
  // A press that came as a core event is not frozen: only the raw press of a grabbed key waits for us.
  bool frozen = press && grabbed_keys_[kc] && !core_keys();
  (void)deliver_frozen(e, false, kc, frozen);
}

void LinuxTap::handle_button(int xb, bool press) {
  if (press) {
    if (!buttons_down_.insert(xb).second) return;
  } else if (buttons_down_.erase(xb) == 0) {
    return;
  }
  auto cg = cg_button_of_x(xb);
  bool other = cg && *cg >= 2;
  // Raw motion is asked for only while an other-mouse button is down (drags).
  select_raw(std::any_of(buttons_down_.begin(), buttons_down_.end(), [](int b) {
    auto c = cg_button_of_x(b);
    return c && *c >= 2;
  }));
  if (!other) {
    // The left and right buttons and the wheel are not the tap's to swallow; their presses are only told.
    if (!press) return;
    TapEvent e;
    e.type = xb == 1   ? TapEventType::LeftMouseDown
             : xb == 3 ? TapEventType::RightMouseDown
                       : TapEventType::ScrollWheel;
    e.flags = flags_of_keys(map_, keys_down_);
    (void)deliver(e);
    return;
  }
  TapEvent e;
  e.type = press ? TapEventType::OtherMouseDown : TapEventType::OtherMouseUp;
  e.button = *cg;
  e.flags = flags_of_keys(map_, keys_down_);
  bool frozen = press && grabbed_buttons_[xb & 0xff] && !pointer_grabbed_;
  (void)deliver_frozen(e, true, xb & 0xff, frozen);
}

// A motion while other-mouse buttons are down: a drag of the lowest of them.
void LinuxTap::handle_motion() {
  for (int xb : buttons_down_) {
    auto cg = cg_button_of_x(xb);
    if (!cg || *cg < 2) continue;
    TapEvent e;
    e.type = TapEventType::OtherMouseDragged;
    e.button = *cg;
    e.flags = flags_of_keys(map_, keys_down_);
    (void)deliver(e);
    return;
  }
}

// Delivers the event; for the press of a grab, the verdict waits for its frozen core event, and one later
// than the time-out is replayed by the timer and disables the tap.
std::optional<TapVerdict> LinuxTap::deliver_frozen(const TapEvent& e, bool button, int code, bool frozen) {
  if (frozen) {
    std::lock_guard lock(timer_mu_);
    armed_ = code;
    armed_button_ = button;
    deadline_ = owner_.clock().now() + VERDICT_TIMEOUT;
    timed_out_ = false;
    timer_cv_.notify_all();
  }
  auto verdict = deliver(e);
  if (!frozen) return verdict;
  bool late = false;
  {
    std::lock_guard lock(timer_mu_);
    armed_ = -1;
    late = timed_out_;
    timed_out_ = false;
    if (!late) decided_[button][code] = verdict.value_or(TapVerdict::PassOn);
    timer_cv_.notify_all();
  }
  if (late) {
    enabled_.store(false);
    TapEvent disabled;
    disabled.type = TapEventType::TapDisabledByTimeout;
    (void)callback_(disabled);
  }
  return verdict;
}

void LinuxTap::timer_loop() {
  auto& clock = owner_.clock();
  std::unique_lock lock(timer_mu_);
  while (!timer_stop_) {
    if (armed_ < 0) {
      timer_cv_.wait(lock, [&] { return timer_stop_ || armed_ >= 0; });
      continue;
    }
    int code = armed_;
    bool button = armed_button_;
    auto deadline = deadline_;
    clock.wait_until(lock, timer_cv_, deadline, [&] {
      return timer_stop_ || armed_ != code || armed_button_ != button || deadline_ != deadline;
    });
    if (timer_stop_ || armed_ != code || armed_button_ != button || deadline_ != deadline) continue;
    // No verdict in time: the key or button goes on to the focused application.
    timed_out_ = true;
    replayed_[button][code] = true;
    armed_ = -1;
    XAllowEvents(display_.get(), button ? ReplayPointer : ReplayKeyboard, CurrentTime);
    XFlush(display_.get());
  }
}

}  // namespace

std::unique_ptr<EventTap> make_linux_event_tap(runtime::Clock& clock) {
  return std::make_unique<LinuxEventTap>(clock);
}

}  // namespace platform::x11
