// One run of a job per key at a time: a caller that finds the job of its key already running waits for it
// and shares its outcome instead of running the job again. Installs use it so that a second download of one
// engine never races the first (deleting the archive the first just published, or mixing their states).
//
// Thread rules: any thread; the table is guarded by its own mutex, never held while a job runs. A job must
// not start a job of the same key on the same flight (it would wait for itself).
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>

namespace download_util {

template <class Key, class Value>
class SingleFlight {
 public:
  // Runs `job` unless a job of `key` is running; then waits for that one and answers its value.
  Value run(const Key& key, const std::function<Value()>& job) {
    std::unique_lock lock(mu_);
    auto it = flights_.find(key);
    if (it != flights_.end()) {
      std::shared_future<Value> shared = it->second.future;
      ++it->second.joiners;
      cv_.notify_all();
      lock.unlock();
      return shared.get();
    }
    std::promise<Value> promise;
    flights_.emplace(key, Flight{promise.get_future().share(), 0});
    lock.unlock();
    // The entry goes before the value is set, so a caller that arrives after the job ended runs anew.
    struct Done {
      SingleFlight* self;
      const Key& key;
      ~Done() {
        std::lock_guard g(self->mu_);
        self->flights_.erase(key);
      }
    };
    std::optional<Value> value;
    {
      Done done{this, key};
      value.emplace(job());
    }
    promise.set_value(*value);
    return std::move(*value);
  }

  // Tests: waits, for at most `limit` of real time, until `n` callers have joined the running job of `key`.
  bool wait_for_joiners(const Key& key, size_t n,
                        std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] {
      auto it = flights_.find(key);
      return it != flights_.end() && it->second.joiners >= n;
    });
  }

 private:
  struct Flight {
    std::shared_future<Value> future;
    size_t joiners = 0;
  };
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<Key, Flight> flights_;
};

}  // namespace download_util
