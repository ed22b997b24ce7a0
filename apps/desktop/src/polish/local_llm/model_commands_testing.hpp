#pragma once

// Test seams of model_commands.hpp: only tests and model_commands.cpp include this header.

#include "polish/local_llm/model_commands.hpp"

namespace local_llm {

// Test support: the options of every later transfer (clock, free space, limits).
void set_download_options_for_tests(download_util::DownloadOptions options);

}  // namespace local_llm
