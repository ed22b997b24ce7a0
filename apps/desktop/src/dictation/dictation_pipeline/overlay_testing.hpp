#pragma once

// Test seams of overlay.hpp: only tests and overlay.cpp include this header.

#include <memory>

#include "dictation/dictation_pipeline/overlay.hpp"

namespace overlay {

// Back to a fresh headless panel; answers it.
std::shared_ptr<HeadlessPanel> reset_panel_for_tests();

}  // namespace overlay
