#pragma once

// Test seams of data_files.hpp: only tests and data_files.cpp include this header.

#include "base/data_files/data_files.hpp"

namespace data_files {

// Forgets which folders were already cleaned of stale temporary files, as a new process would start.
void forget_used_folders_for_tests();

// Forgets the causes already logged, as a new process would start.
void forget_reported_writes_for_tests();

}  // namespace data_files
