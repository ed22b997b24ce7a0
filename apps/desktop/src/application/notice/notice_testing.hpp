#pragma once

// Test seams of notice.hpp: only tests and notice.cpp include this header.

#include "application/notice/notice.hpp"

namespace notice {

void reset_card_for_tests();

}  // namespace notice
