// Files of the application data folder: `app_data_file` turns a name into a path, `read_json_file` reads a
// record (its default on any failure) and `write_json_file` writes it pretty-printed, logging a failure
// (`report_write`: once per kind of file and reason).
//
// Writes never leave a half-written file (file_io::write_file_atomic). A file that exists but failed to read
// (not valid UTF-8 or JSON, nested too deeply, larger than the read cap, a FIFO or device under the name) is
// "damaged" and not silently overwritten with defaults: before the first write over it, it is moved aside to
// "<name>.bad-<epoch ms>" and one ERROR line is logged, so the user's data can still be recovered. Until that
// move succeeded the file stays marked and every write over it is refused and reported. The log line names
// the kind of damage, never the file's content.
//
// The first read or write in a folder removes the temporary files that killed writers left there.
// Thread rules: callable from any thread; the damage marks and the set of folders seen are guarded by one
// lock each. Callers serialise access to each file themselves.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/app/app_handle.hpp"
#include "voxquill/json.hpp"
#include "voxquill/result.hpp"

namespace data_files {

using Path = std::filesystem::path;

// The path of `name` in the application data folder of `handle`; nothing without a handle or folder.
std::optional<Path> app_data_file(const app::AppHandle* handle, std::string_view name);
// The same through the stored APP_HANDLE.
std::optional<Path> app_data_file(std::string_view name);

// ---- raw files ------------------------------------------------------------------------------------

enum class ReadStatus { Ok, Missing, Damaged };

struct TextRead {
  ReadStatus status = ReadStatus::Missing;
  std::string text;   // the content when Ok
  std::string error;  // why it is Damaged
};

// Reads a whole regular file (at most file_io::MAX_READ_BYTES) that must be valid UTF-8.
TextRead read_text_file(const Path& path);

// Writes `bytes` to `path` atomically, private to the user (0600). Creates missing folders (0700) inside the
// data folder (the application data folder when `path` lies in it, else the file's own folder), but not the
// data folder itself: a write whose data folder is gone fails and writes nothing. Moves a file remembered as
// damaged aside first, and refuses to write when that move failed.
vq::Result<void> write_data_file(const Path& path, std::string_view bytes);

// Makes the folder `dir` and its missing parents (0700) below the application data folder, never the data
// folder itself: when that is gone (removed under the running program) it fails, saying so, and makes
// nothing. A folder outside the data folder is made with its missing parents.
vq::Result<void> make_data_folder(const Path& dir);

// Remembers that `path` exists but could not be read, with the reason, so that the next write keeps it aside.
void mark_damaged(const Path& path, std::string_view reason);
bool is_marked_damaged(const Path& path);
// Forgets a damage mark (the file read well again, for example after the user repaired it).
void clear_damaged(const Path& path);
// Moves a damaged file aside now (used by writers that refuse to write over it). Returns the new path; the
// damage mark is forgotten only when the file was moved or is gone.
std::optional<Path> move_aside(const Path& path, std::string_view reason);

// ---- JSON records -----------------------------------------------------------------------------------

template <class T>
struct Loaded {
  T value{};
  ReadStatus status = ReadStatus::Missing;
  std::string error;
};

// Parses and reads one record; an existing file that fails is marked damaged. Duplicate keys follow the
// record's own rule.
template <class T>
Loaded<T> load_json_file(const std::optional<Path>& path,
                         vq::json::DuplicateKeys duplicates = vq::json::DuplicateKeys::Error) {
  Loaded<T> out;
  if (!path) return out;
  TextRead raw = read_text_file(*path);
  if (raw.status == ReadStatus::Missing) clear_damaged(*path);
  out.status = raw.status;
  out.error = raw.error;
  if (raw.status == ReadStatus::Ok) {
    auto parsed = vq::json::parse(raw.text, duplicates);
    vq::Result<T> record =
        parsed ? vq::json::read<T>(*parsed) : vq::Result<T>(vq::Unexpected(parsed.error()));
    if (record) {
      out.value = std::move(*record);
      clear_damaged(*path);
      return out;
    }
    out.status = ReadStatus::Damaged;
    out.error = record.error().message();
  }
  if (out.status == ReadStatus::Damaged) {
    mark_damaged(*path, out.error);
    out.value = T{};
  }
  return out;
}

// The record in the file, or its default on any failure.
template <class T>
T read_json_file(const std::optional<Path>& path,
                 vq::json::DuplicateKeys duplicates = vq::json::DuplicateKeys::Error) {
  return load_json_file<T>(path, duplicates).value;
}

// Writes the record pretty-printed; reports whether it reached the disk.
template <class T>
vq::Result<void> write_json_file_checked(const std::optional<Path>& path, const T& record) {
  if (!path) return vq::fail("the application data folder is not available");
  return write_data_file(*path, vq::json::to_pretty(vq::json::write(record)));
}

// ---- failed writes ------------------------------------------------------------------------------

// Logs a failed write of one kind of file (`kind`: "the history", "a translation session", ...) at error
// level, "could not save <kind>: <reason>", once per cause: the same reason again for the same kind is not
// logged again until a write of that kind has succeeded. Returns whether the write succeeded.
bool report_write(std::string_view kind, const vq::Result<void>& written);

// Writes the record pretty-printed; a failure is logged through `report_write` under `kind`. Nothing
// happens without a path (no data folder: start-up has said so).
template <class T>
bool write_json_file(const std::optional<Path>& path, const T& record, std::string_view kind) {
  if (!path) return false;
  return report_write(kind, write_json_file_checked(path, record));
}
// The same with the file's name as its kind.
template <class T>
bool write_json_file(const std::optional<Path>& path, const T& record) {
  if (!path) return false;
  return write_json_file(path, record, path->filename().string());
}

}  // namespace data_files
