#pragma once

// Test seams of review_view.hpp: only tests and review_view.cpp include this header.

#include "application/overlay_panel/review_view.hpp"

namespace overlay_panel {

// Forgets the registration.
void forget_review_view_for_tests();

}  // namespace overlay_panel
