#include "voxquill/diag.hpp"

#include <unistd.h>

#include <mutex>

namespace vq::diag {
namespace {
std::mutex g_mu;
Sink g_sink;
}  // namespace

void line(std::string_view tag, std::string_view message) {
  std::string out;
  out.reserve(tag.size() + message.size() + 4);
  out += '[';
  out += tag;
  out += "] ";
  out += message;
  out += '\n';
  Sink sink;
  {
    std::lock_guard lock(g_mu);
    sink = g_sink;
  }
  if (sink) {
    sink(out);
    return;
  }
  [[maybe_unused]] auto n = ::write(STDERR_FILENO, out.data(), out.size());
}

Sink set_sink(Sink sink) {
  std::lock_guard lock(g_mu);
  std::swap(g_sink, sink);
  return sink;
}

}  // namespace vq::diag
