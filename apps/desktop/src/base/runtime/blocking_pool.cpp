#define ASIO_STANDALONE
#include "base/runtime/blocking_pool.hpp"

#include <algorithm>
#include <latch>
#include <memory>

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include "base/runtime/thread_name.hpp"

namespace runtime {

struct BlockingPool::Impl {
  Impl(std::size_t threads, std::string_view name) : pool(threads) {
    // Each worker takes one naming task and holds it until every worker has one, so that each is named.
    auto all = std::make_shared<std::latch>(static_cast<std::ptrdiff_t>(threads));
    for (std::size_t i = 0; i < threads; ++i) {
      asio::post(pool, [all, name = std::string(name)] {
        name_this_thread(name);
        all->arrive_and_wait();
      });
    }
    all->wait();
  }
  asio::thread_pool pool;
};

BlockingPool::BlockingPool(std::size_t threads, Clock& clock, std::string_view name)
    : impl_(std::make_unique<Impl>(std::max<std::size_t>(threads, 1), name)),
      clock_(&clock),
      threads_(std::max<std::size_t>(threads, 1)) {}

BlockingPool::~BlockingPool() {
  // Without a stop first, join waits until the pool has no work left.
  impl_->pool.join();
}

void BlockingPool::submit(std::function<void()> job) { asio::post(impl_->pool, std::move(job)); }

BlockingPool& blocking_pool() {
  static BlockingPool* pool = new BlockingPool(16, real_clock());
  return *pool;
}

}  // namespace runtime
