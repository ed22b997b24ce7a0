// Whole-file reads and atomic writes on the local disk, shared by the data files and the platform backends.
//
// Reads never block and never run away: a file is opened without blocking (a FIFO cannot stall the caller),
// only a regular file is read (a device, a FIFO, a socket or a folder under the name is refused) and a file
// larger than the cap is refused without being read.
//
// A write goes to a temporary file in the same folder, "<name>.tmp-<pid>-<6 random characters>", is flushed
// to disk and renamed over the old file, so a crash never leaves half a file. The random part keeps a rerun
// with the same pid (containers, sandboxes) from clashing with what a killed writer left behind; such
// leftovers are removed by `remove_stale_temp_files`.
//
// Thread rules: every function may be called from any thread; the set of temporary files being written is
// guarded by one process-wide lock. Callers serialise writes to one file themselves.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/file_io/unique_fd.hpp"
#include "voxquill/result.hpp"

namespace file_io {

using Path = std::filesystem::path;

// The largest file a whole-file read accepts.
inline constexpr uint64_t MAX_READ_BYTES = uint64_t{64} << 20;

// Creates `dir` and its missing ancestors, each new one with mode 0700. Returns false on failure (an existing
// folder is success and keeps its mode).
bool create_private_dirs(const Path& dir);

enum class ReadStatus { Ok, Missing, Refused };

struct FileRead {
  ReadStatus status = ReadStatus::Missing;
  std::string bytes;  // the content when Ok
  std::string error;  // why it was Refused (no content of the file)
};

// Reads the whole regular file at `path` (symbolic links followed), at most `max_bytes` of it.
FileRead read_regular_file(const Path& path, uint64_t max_bytes = MAX_READ_BYTES);

// Writes `bytes` to `path` atomically (see above), the new file created with `mode` (less the umask). The
// folder must exist.
vq::Result<void> write_file_atomic(const Path& path, std::string_view bytes, mode_t mode);

// `n` random characters from [A-Za-z0-9].
std::string random_chars(size_t n);

// The pid in a temporary file name of ours ("<name>.tmp-<pid>-<random>"), with the <name> it stands for.
struct TempName {
  std::string target;
  pid_t pid = 0;
};
std::optional<TempName> parse_temp_name(std::string_view file_name);

// Removes the temporary files in `dir` that their writer can no longer finish: its process is gone, or it is
// this process and the file is not one being written now. With `target`, only those standing for that file
// name. Returns how many were removed.
size_t remove_stale_temp_files(const Path& dir, std::string_view target = {});

// An exclusive advisory lock (`flock`) on `path`, created 0600 when missing (never through a symbolic
// link) and made 0600 when taken, held while the returned descriptor stays open; it is not handed to child
// processes. Fails at once
// with kind `unavailable` when another open file description holds it (another process, stopped or not),
// and with the system's reason otherwise.
vq::Result<unique_fd> lock_file_exclusive(const Path& path);

}  // namespace file_io
