#pragma once

// Test seams of registry.hpp: only tests include this header.

#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "speech/local_stt/registry.hpp"

namespace local_stt {

struct RegistryTesting {
  // The cached keys of an engine, oldest load first.
  static std::vector<std::string> cached_keys_for_tests(const Registry& registry, Engine engine) {
    std::shared_lock lock(registry.mu_);
    const auto& order = registry.entries_[engine.index()].cache.order;
    return {order.begin(), order.end()};
  }
};

}  // namespace local_stt
