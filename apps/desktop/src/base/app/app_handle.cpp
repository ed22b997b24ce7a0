#include "base/app/app_handle.hpp"

#include <atomic>
#include <memory>
#include <mutex>

#include "base/app/app_handle_testing.hpp"

namespace app {
namespace {
std::mutex g_mu;
std::unique_ptr<AppHandle> g_owned;
std::atomic<const AppHandle*> g_handle{nullptr};
}  // namespace

bool set_app_handle(AppHandle handle) {
  std::lock_guard lock(g_mu);
  if (g_handle.load()) return false;
  g_owned = std::make_unique<AppHandle>(std::move(handle));
  g_handle.store(g_owned.get());
  return true;
}

const AppHandle* app_handle() { return g_handle.load(); }

void reset_app_handle_for_tests() {
  std::lock_guard lock(g_mu);
  g_handle.store(nullptr);
  g_owned.reset();
}

}  // namespace app
