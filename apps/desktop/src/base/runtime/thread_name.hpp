// Names of the program's threads, which `top -H`, `ps -L`, gdb, perf and /proc/<pid>/task/<tid>/comm show, so
// that CPU time or a hang can be told to its thread. Every thread the program starts is named where it starts
// (the list is in application/README.md); the kernel keeps 15 bytes of a name, and a longer one is cut there.
// Thread rules: any thread; a name only ever applies to the calling or the new thread.
#pragma once

#include <cstddef>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>

namespace runtime {

inline constexpr std::size_t THREAD_NAME_MAX = 15;

// Names the calling thread (cut to THREAD_NAME_MAX bytes).
void name_this_thread(std::string_view name);

// A new thread named `name` that runs `body`.
template <class Body>
std::thread named_thread(std::string name, Body body) {
  return std::thread([name = std::move(name), body = std::move(body)]() mutable {
    name_this_thread(name);
    body();
  });
}

// The same as a joining thread; `body` may take the thread's stop token.
template <class Body>
std::jthread named_jthread(std::string name, Body body) {
  return std::jthread([name = std::move(name), body = std::move(body)](std::stop_token stop) mutable {
    name_this_thread(name);
    if constexpr (std::is_invocable_v<Body&, std::stop_token>) {
      body(std::move(stop));
    } else {
      body();
    }
  });
}

}  // namespace runtime
