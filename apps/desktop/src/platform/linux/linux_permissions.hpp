// The permissions role on Linux (see platform/permissions.hpp): accessibility is the accessibility bus
// answering, input monitoring is an XInput 2.1 raw-event listener being accepted on the display (Granted),
// refused or impossible without XInput 2.1 (Denied), or no display at all (Unknown); a request turns the
// accessibility bus's IsEnabled on. The input question goes over one kept X connection, opened again only
// after it was lost; `opened` (if given) hears each opening.
#pragma once

#include <functional>
#include <memory>

#include "platform/permissions.hpp"

namespace platform {

std::unique_ptr<Permissions> make_linux_permissions(std::function<void()> opened = {});

}  // namespace platform
