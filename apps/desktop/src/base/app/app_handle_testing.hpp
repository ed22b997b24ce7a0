#pragma once

// Test seams of app_handle.hpp: only tests and app_handle.cpp include this header.

#include "base/app/app_handle.hpp"

namespace app {

// Test support: forgets the stored handle so that a test can store its own.
void reset_app_handle_for_tests();

}  // namespace app
