// The one-permit gate of the re-decoding passes and the retire pass's guard.
#include "translation/translate/decode_gate.hpp"

#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/runtime/blocking_pool.hpp"
#include "base/runtime/clock.hpp"
#include "base/runtime/serial_queue.hpp"

namespace translate {
namespace {

TEST(DecodeGateTest, WaitersGetThePermitInTheOrderTheyAsked) {
  runtime::ManualClock clock;
  runtime::SerialQueue queue("gate", clock);
  auto gate = DecodeGate::make([&](std::function<void()> job) { queue.post(std::move(job)); });
  std::vector<std::string> order;
  std::vector<GatePermit> permits;
  for (const char* name : {"confirm", "retire", "finalize", "confirm again"}) {
    gate->acquire([&, name](GatePermit p) {
      EXPECT_TRUE(p.held());
      order.push_back(name);
      permits.push_back(std::move(p));
    });
  }
  queue.run_until_idle();
  EXPECT_EQ(order, std::vector<std::string>{"confirm"});
  EXPECT_EQ(gate->waiting(), 3u);
  // Each release hands the gate to the next waiter, and only to it.
  for (size_t i = 1; i < 4; ++i) {
    permits[i - 1].release();
    queue.run_until_idle();
    ASSERT_EQ(order.size(), i + 1);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"confirm", "retire", "finalize", "confirm again"}));
  EXPECT_TRUE(gate->held());
  permits.clear();
  EXPECT_FALSE(gate->held());
}

TEST(DecodeGateTest, APermitIsHandedOnHoweverThePassEnds) {
  runtime::ManualClock clock;
  runtime::SerialQueue queue("gate", clock);
  auto gate = DecodeGate::make([&](std::function<void()> job) { queue.post(std::move(job)); });
  std::vector<std::string> order;
  gate->acquire([&](GatePermit) {
    order.push_back("throws");
    throw std::runtime_error("decode failed");
  });
  gate->acquire([&](GatePermit p) {
    order.push_back("moves its permit");
    GatePermit moved = std::move(p);
    EXPECT_FALSE(p.held());
  });
  gate->acquire([&](GatePermit) { order.push_back("last"); });
  queue.run_until_idle();
  EXPECT_EQ(order, (std::vector<std::string>{"throws", "moves its permit", "last"}));
  EXPECT_FALSE(gate->held());

  // A runner that drops the job (a pool shutting down) still frees the gate.
  auto dropping = DecodeGate::make([](std::function<void()>) {});
  dropping->acquire([](GatePermit) { ADD_FAILURE() << "never runs"; });
  EXPECT_FALSE(dropping->held());
}

TEST(DecodeGateTest, AWaiterHoldsNoBlockingWorker) {
  runtime::BlockingPool pool(1, runtime::real_clock());
  auto gate = DecodeGate::make([&](std::function<void()> job) { (void)pool.spawn_blocking(std::move(job)); });
  std::promise<GatePermit> first;
  gate->acquire([&](GatePermit p) { first.set_value(std::move(p)); });
  GatePermit holder = first.get_future().get();
  std::promise<void> second_ran;
  gate->acquire([&](GatePermit) { second_ran.set_value(); });
  EXPECT_EQ(gate->waiting(), 1u);
  // With the only worker free while the second pass waits, other blocking work still runs.
  auto other = pool.spawn_blocking([] { return 42; });
  EXPECT_EQ(other.wait(), 42);
  holder.release();
  second_ran.get_future().get();
}

TEST(RetireGuardTest, ItsEndClearsTheRetireTextAndLetsANewPassStart) {
  auto state = std::make_shared<RetireState>();
  ASSERT_FALSE(state->in_flight.exchange(true));  // the caller's claim
  {
    RetireGuard guard(state);
    {
      std::lock_guard lock(state->text_mutex);
      state->text = "retired tail";
    }
    EXPECT_TRUE(state->in_flight.load());
  }
  EXPECT_EQ(state->text, "");
  EXPECT_FALSE(state->in_flight.load());
  ASSERT_FALSE(state->in_flight.exchange(true));
  try {
    RetireGuard guard(state);
    state->text = "x";
    throw std::runtime_error("pass failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(state->text, "");
  EXPECT_FALSE(state->in_flight.load());
}

}  // namespace
}  // namespace translate
