#include "platform/platform.hpp"

#include <atomic>
#include <mutex>

#include "platform/platform_testing.hpp"

namespace platform {

std::string_view backend_name(Backend b) { return b == Backend::Linux ? "linux" : "sim"; }

vq::Result<Backend> backend_from_setting(const std::optional<std::string>& value) {
  if (!value || value->empty() || *value == "linux") return Backend::Linux;
  if (*value == "sim") return Backend::Sim;
  return vq::fail("unknown platform \"" + *value + "\" (expected linux or sim)");
}

namespace {
std::mutex g_mu;
std::unique_ptr<Platform> g_owned;
std::atomic<Platform*> g_current{nullptr};
}  // namespace

Platform* current() { return g_current.load(); }

void release_free_memory() {
  if (Platform* p = current()) p->release_free_memory();
}

void bound_allocator() {
  if (Platform* p = current()) p->bound_allocator();
}

bool install(std::unique_ptr<Platform> p) {
  std::lock_guard lock(g_mu);
  if (g_current.load() || !p) return false;
  g_owned = std::move(p);
  g_current.store(g_owned.get());
  return true;
}

void reset_current_for_tests() {
  std::lock_guard lock(g_mu);
  g_current.store(nullptr);
  g_owned.reset();
}

}  // namespace platform
