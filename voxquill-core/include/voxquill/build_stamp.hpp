// The build stamp: a short text, "%y%m%d.%H%M" in local time, taken from the time the running program file
// was last modified. It is shown in the user interface and written to the debug log at start-up. It never
// fails: when the time cannot be obtained the stamp is "?".
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

// The stamp of the running program file (on Linux the file behind /proc/self/exe).
std::string build_stamp();

// The stamp of a file's last modification time, following symbolic links; "?" when the file's metadata
// cannot be read.
std::string build_stamp_of_file(const std::filesystem::path& path);

// The stamp of a point in time, in the local time zone; "?" when the time cannot be converted.
std::string build_stamp_of(std::chrono::system_clock::time_point time);
