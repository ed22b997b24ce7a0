// Stored translation sessions for a test's home: a record with its rows, and the files the program keeps
// them in (<data>/translate_sessions/<id>.json).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "translation/translate/records.hpp"

namespace testing_support {

using SessionRows = std::vector<std::pair<std::string, std::string>>;  // (source, translated)

// A session started at `started` (its id), ended `row_ms` per row later, of the pair `pair`, a test model
// and the zipformer engine; its rows `row_ms` apart, all on side "a".
translate::TranslateSession session_record(uint64_t started, const SessionRows& rows,
                                           std::string pair = "en-zh", uint64_t row_ms = 60'000);

// Writes each session's file, with the modes the program gives them (the folder the owner's only, each
// file read-write for the owner); answers the folder.
std::filesystem::path write_sessions(const std::filesystem::path& data_dir,
                                     const std::vector<translate::TranslateSession>& sessions);

}  // namespace testing_support
