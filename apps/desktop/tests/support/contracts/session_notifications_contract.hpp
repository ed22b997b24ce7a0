// The session notifications' contract: once watched, each change the desktop session goes through (the
// screen locked, the displays asleep, the system about to sleep, our session no longer the active one)
// arrives once, as itself; a watch without its callback and a second watch are refused, and the first watch
// goes on. The desktop's side is a probe of each backend: the sim's injection, or on Linux the fake logind
// and screen saver sending their signals.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "contracts/contract.hpp"
#include "platform/session_notifications.hpp"

namespace contracts {

struct SessionNotificationsSubject {
  std::unique_ptr<platform::SessionNotifications> role;
  // The desktop session goes through `change`; false when the probe could not make it.
  std::function<bool(platform::SessionChange)> cause;
  // Waits until the watch is in place (a backend may set it up on a thread of its own); `notes` are the
  // lines the watch has noted so far.
  std::function<bool(const std::function<std::vector<std::string>()>& notes)> ready;
  std::shared_ptr<void> keep;  // what the probe runs on
};

class SessionNotificationsContract : public Contract<SessionNotificationsSubject> {
 protected:
  struct Heard {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<platform::SessionChange> changes;
    std::vector<std::string> notes;
  };

  platform::SessionWatch watch(const std::shared_ptr<Heard>& h) {
    platform::SessionWatch w;
    w.changed = [h](platform::SessionChange c) {
      std::lock_guard lock(h->mu);
      h->changes.push_back(c);
      h->cv.notify_all();
    };
    w.note = [h](const std::string& line) {
      std::lock_guard lock(h->mu);
      h->notes.push_back(line);
    };
    return w;
  }

  std::function<std::vector<std::string>()> notes_of(const std::shared_ptr<Heard>& h) {
    return [h] {
      std::lock_guard lock(h->mu);
      return h->notes;
    };
  }

  // The changes heard once `count` have come (a real backend delivers on its own thread; bounded).
  std::vector<platform::SessionChange> heard(const std::shared_ptr<Heard>& h, size_t count) {
    std::unique_lock lock(h->mu);
    h->cv.wait_for(lock, std::chrono::seconds(10), [&] { return h->changes.size() >= count; });
    auto out = h->changes;
    h->changes.clear();
    return out;
  }
};

TEST_P(SessionNotificationsContract, EachChangeArrivesOnceAsItself) {
  auto& s = subject();
  auto h = std::make_shared<Heard>();
  ASSERT_TRUE(s.role->watch(watch(h)));
  EXPECT_TRUE(s.role->watching());
  ASSERT_TRUE(s.ready(notes_of(h)));
  for (platform::SessionChange c :
       {platform::SessionChange::ScreenLocked, platform::SessionChange::DisplaySleeping,
        platform::SessionChange::SystemSleeping, platform::SessionChange::SessionInactive}) {
    SCOPED_TRACE(std::string(platform::session_change_name(c)));
    ASSERT_TRUE(s.cause(c));
    EXPECT_EQ(heard(h, 1), std::vector<platform::SessionChange>{c});
  }
}

TEST_P(SessionNotificationsContract, MisuseIsRefusedAndTheFirstWatchGoesOn) {
  auto& s = subject();
  platform::SessionWatch empty;
  empty.note = [](const std::string&) {};
  EXPECT_FALSE(s.role->watch(std::move(empty)));
  EXPECT_FALSE(s.role->watching());
  auto first = std::make_shared<Heard>();
  ASSERT_TRUE(s.role->watch(watch(first)));
  auto second = std::make_shared<Heard>();
  const auto again = s.role->watch(watch(second));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "the session is watched already");
  ASSERT_TRUE(s.ready(notes_of(first)));
  ASSERT_TRUE(s.cause(platform::SessionChange::ScreenLocked));
  EXPECT_EQ(heard(first, 1), std::vector<platform::SessionChange>{platform::SessionChange::ScreenLocked});
  std::lock_guard lock(second->mu);
  EXPECT_TRUE(second->changes.empty());
}

}  // namespace contracts
