#include "base/desktop/desktop.hpp"

#include "platform/platform.hpp"

namespace desktop {

std::optional<Desktop> process_desktop() {
  platform::Platform* p = platform::current();
  if (!p) return std::nullopt;
  return Desktop{p->workspace(),     p->pasteboard(),       p->keys(),
                 p->accessibility(), runtime::real_clock(), runtime::main_queue()};
}

}  // namespace desktop
