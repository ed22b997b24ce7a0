#include "base/runtime/thread_name.hpp"

#include <pthread.h>

#include <algorithm>

namespace runtime {

void name_this_thread(std::string_view name) {
  const std::string cut(name.substr(0, std::min(name.size(), THREAD_NAME_MAX)));
  pthread_setname_np(pthread_self(), cut.c_str());
}

}  // namespace runtime
