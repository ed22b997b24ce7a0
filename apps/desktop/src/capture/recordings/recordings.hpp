// Kept dictation recordings. With `general.retainDictationRecordings` on, every finished dictation leaves a
// pair of files in the `recordings` folder of the application data folder: "<stamp>.wav" (16 kHz mono
// 16-bit PCM) and "<stamp>.json" (what the recognizer and the rewrite made of it, how long each stage took).
// The stamp is the writing moment in milliseconds since the Unix epoch, in decimal (0 before the epoch); a
// stamp whose ".wav" or ".json" already exists moves on by 1 ms until both names are free (at most 1,000
// stamps), so recordings finished in the same millisecond are all kept. After each write one clean-up pass
// deletes unmatched files and the oldest pairs beyond 200 pairs or 524,288,000 bytes.
//
// The folder is the user's too: the store touches only names of its own form ("<stamp>.wav",
// "<stamp>.json"), measures each entry itself (a link counts as a link, not as what it points to), and
// opens the folder without following a link; a link in place of the folder refuses every save.
//
// Thread rules: any thread. One process-wide lock covers every write of a pair (stamp, WAV, JSON) and every
// clean-up pass, so a pass never sees half a pair and two writers never pick the same stamp. Encoding the
// audio and the record happens outside it. `save_if_enabled` runs the write on a thread of its own that
// nobody joins.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/rewrite_diagnostics/rewrite_diagnostics.hpp"
#include "base/runtime/clock.hpp"
#include "base/runtime/hook_slot.hpp"
#include "voxquill/json.hpp"
#include "voxquill/result.hpp"

namespace recordings {

using Path = std::filesystem::path;

inline constexpr size_t MAX_RECORDINGS = 200;
inline constexpr uint64_t MAX_TOTAL_BYTES = 524'288'000;
inline constexpr std::string_view SAVE_FAILED = "save dictation recording failed: ";

// The ".json" of a recording. The dictation flow fills it; absent optional fields are left out of the file,
// and so is an empty list of homophone edits.
struct RecordingMetadata {
  std::string transcript;
  std::optional<std::string> cleaned_transcript;
  std::string final_text;
  std::string stt_engine;
  std::optional<std::string> stt_model;
  std::optional<std::string> rewrite_model;
  std::optional<std::string> rewrite_outcome;
  std::optional<std::string> rewrite_raw;
  std::optional<rewrite_diagnostics::GateVerdictDiagnostic> rewrite_gate;
  std::optional<std::vector<rewrite_diagnostics::RewriteBlockDiagnostic>> rewrite_blocks;
  std::vector<rewrite_diagnostics::HomophoneEditDiagnostic> homophone_edits;
  std::optional<uint64_t> audio_duration_ms;
  std::optional<uint64_t> wait_ms;
  std::optional<uint64_t> transcription_ms;
  std::optional<uint64_t> rewrite_ms;
  std::optional<uint64_t> processing_ms;
};

// Runs a task on a thread of its own; the default starts a detached std::thread.
using Spawn = std::function<void(std::function<void()>)>;

// `enabled` is the caller's reading of the setting, `folder` the recordings folder. Off, or without a
// folder: nothing happens, not even the folder. Otherwise `write_recording` runs on a new thread; its error
// goes to standard error as one line, "save dictation recording failed: <error>".
void save_if_enabled(bool enabled, std::optional<Path> folder, std::vector<int16_t> samples,
                     RecordingMetadata metadata, runtime::Clock& clock = runtime::real_clock(),
                     Spawn spawn = {});

// Writes one recording (creating the folder, 0700, with its missing parents) and runs the clean-up pass.
// A JSON file that cannot be written takes its WAV with it. A name that cannot be looked at, a folder that
// is a link, or 1,000 taken stamps fail the write with the reason. Returns the stem used.
vq::Result<std::string> write_recording(const Path& folder, std::span<const int16_t> samples,
                                        const RecordingMetadata& metadata,
                                        runtime::Clock& clock = runtime::real_clock());

// The clean-up pass over the names of our form: deletes every "<stamp>.wav" without its ".json" and every
// "<stamp>.json" without its ".wav", then the pairs with the smallest stamps (by number) while there are
// more than 200 or their entries add up to more than 524,288,000 bytes. Problems (a folder that is a link
// or cannot be listed, unreadable sizes, undeletable files) are skipped.
void cleanup(const Path& folder);

// Seams for tests: `after_wav` runs inside a write, under the store's lock, once the ".wav" is on disk and
// before the ".json" is written.
struct StoreHooks {
  std::function<void(const Path& wav)> after_wav;
};
runtime::HookSlot<StoreHooks>& store_hooks();

}  // namespace recordings

template <>
struct vq::json::Codec<recordings::RecordingMetadata> {
  static vq::json::Value write(const recordings::RecordingMetadata& m);
};
