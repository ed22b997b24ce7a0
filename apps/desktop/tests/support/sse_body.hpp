// The whole-body form of `http::sse_read` for tests that look at every data line of a reply (the program
// reads through `sse_read` itself, with its own stop and end handling).
#pragma once

#include <string>

#include "base/http/sse.hpp"

namespace http {

// Reads the whole body; a failed chunk read fails with the context "read stream chunk", an overlong line
// with SSE_OVERLONG_TEXT.
inline vq::Result<void> sse_for_each_data(BodySource& body, const SseHandler& handler) {
  auto end = sse_read(body, handler);
  if (!end) return vq::fail(end.error().error().context("read stream chunk"));
  if (*end == SseEnd::Overlong) return vq::fail(std::string(SSE_OVERLONG_TEXT));
  return {};
}

}  // namespace http
