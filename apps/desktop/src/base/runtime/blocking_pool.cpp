#define ASIO_STANDALONE
#include "base/runtime/blocking_pool.hpp"

#include <algorithm>

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

namespace runtime {

struct BlockingPool::Impl {
  explicit Impl(std::size_t threads) : pool(threads) {}
  asio::thread_pool pool;
};

BlockingPool::BlockingPool(std::size_t threads, Clock& clock)
    : impl_(std::make_unique<Impl>(std::max<std::size_t>(threads, 1))),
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
