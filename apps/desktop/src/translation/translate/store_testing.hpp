#pragma once

// Test seams of store.hpp: only tests and store.cpp include this header.

#include <string_view>

#include "translation/translate/store.hpp"

namespace translate {

// How many removals of that id's file are waiting for its lock.
int removals_waiting_for_tests(std::string_view id);

}  // namespace translate
