#include "voxquill/diag.hpp"

#include <unistd.h>

#include <cerrno>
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
  write_stderr(out);
}

void write_stderr(std::string_view text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

Sink set_sink(Sink sink) {
  std::lock_guard lock(g_mu);
  std::swap(g_sink, sink);
  return sink;
}

}  // namespace vq::diag
