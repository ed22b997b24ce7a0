#pragma once

// Test seams of cloud_keys.hpp: only tests and cloud_keys.cpp include this header.

#include "persist/cloud_keys/cloud_keys.hpp"

namespace cloud_keys {

// Tests: forgets every held key.
void forget_held_keys_for_tests();

}  // namespace cloud_keys
