#include "base/data_files/data_files.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <system_error>

#include "base/app/paths.hpp"
#include "base/data_files/data_files_testing.hpp"
#include "base/file_io/file_io.hpp"
#include "base/logging/logging.hpp"
#include "voxquill/ascii_text.hpp"
#include "voxquill/unicode.hpp"

namespace data_files {
namespace {

std::mutex g_damaged_mu;
std::map<Path, std::string> g_damaged;

std::mutex g_folders_mu;
std::set<Path> g_folders_used;

// Kind of file to the reasons of its failed writes logged since its last success.
std::mutex g_reported_mu;
std::map<std::string, std::set<std::string>, std::less<>> g_reported;

Path folder_of(const Path& path) { return path.has_parent_path() ? path.parent_path() : Path("."); }

// The application data folder when `path` is in it or is it.
std::optional<Path> app_data_dir_holding(const Path& path) {
  const app::AppHandle* handle = app::app_handle();
  if (handle && handle->data_dir) {
    const Path inside = path.lexically_normal().lexically_relative(handle->data_dir->lexically_normal());
    if (!inside.empty() && *inside.begin() != "..") return *handle->data_dir;
  }
  return std::nullopt;
}

// The folder a write must find in place: the application data folder when the file lies inside it (the
// folders below it are made as needed), else the file's own folder. Start-up makes the data folder.
Path data_folder_of(const Path& path) {
  if (auto data = app_data_dir_holding(path)) return *data;
  return folder_of(path);
}

// Makes `dir` below `data`, one folder at a time from `data` down: a data folder removed meanwhile makes the
// next step fail instead of coming back. `not_done` says what the caller gives up when the data folder is
// gone.
vq::Result<void> make_below(const Path& data, const Path& dir, const std::string& not_done) {
  std::error_code ec;
  const auto gone = [&] { return vq::fail("the data folder " + data.string() + " is gone; " + not_done); };
  if (!std::filesystem::is_directory(data, ec)) return gone();
  Path at = data;
  for (const Path& part : dir.lexically_normal().lexically_relative(data.lexically_normal())) {
    if (part.empty() || part == ".") continue;
    at /= part;
    if (::mkdir(at.c_str(), 0700) == 0 || errno == EEXIST) continue;
    const int err = errno;
    if (!std::filesystem::is_directory(data, ec)) return gone();
    return vq::fail("could not create the folder " + at.string() + ": " + std::strerror(err));
  }
  if (!std::filesystem::is_directory(dir, ec)) {
    return vq::fail("could not create the folder " + dir.string() + ": something else has its name");
  }
  return {};
}

// The first use of a folder in this process removes what killed writers left there.
void first_use(const Path& dir) {
  {
    std::lock_guard lock(g_folders_mu);
    if (!g_folders_used.insert(dir).second) return;
  }
  file_io::remove_stale_temp_files(dir);
}

// The reason for the log: quoted values stand for what the file held (a string read where a number belongs,
// an unknown enumeration name), so only their place is kept; plain field names stay readable.
std::string without_content(std::string_view reason) {
  std::string out;
  for (size_t i = 0; i < reason.size(); ++i) {
    const char c = reason[i];
    if (c != '"' && c != '`') {
      out += c;
      continue;
    }
    size_t end = i + 1;
    while (end < reason.size() && reason[end] != c) end += (c == '"' && reason[end] == '\\') ? 2 : 1;
    const std::string_view inner = reason.substr(i + 1, std::min(end, reason.size()) - i - 1);
    out += c;
    out += c == '`' && vq::plain_name(inner) ? std::string(inner) : std::string("…");
    out += c;
    i = end;
  }
  return out;
}

// Renames without replacing: a name already taken (a second failure within one millisecond) gets a number.
bool rename_aside(const Path& from, Path& to, int& err) {
  const Path base = to;
  for (int n = 2; n < 100; ++n) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    err = errno;
    if (err != EEXIST) return false;
    to = base;
    to += "-" + std::to_string(n);
  }
  return false;
}

}  // namespace

std::optional<Path> app_data_file(const app::AppHandle* handle, std::string_view name) {
  if (!handle || !handle->data_dir) return std::nullopt;
  return *handle->data_dir / std::string(name);
}

std::optional<Path> app_data_file(std::string_view name) { return app_data_file(app::app_handle(), name); }

TextRead read_text_file(const Path& path) {
  first_use(folder_of(path));
  TextRead out;
  file_io::FileRead raw = file_io::read_regular_file(path);
  if (raw.status == file_io::ReadStatus::Missing) return out;
  if (raw.status == file_io::ReadStatus::Refused) {
    out.status = ReadStatus::Damaged;
    out.error = std::move(raw.error);
    return out;
  }
  if (!vq::unicode::is_valid_utf8(raw.bytes)) {
    out.status = ReadStatus::Damaged;
    out.error = "invalid UTF-8";
    return out;
  }
  out.status = ReadStatus::Ok;
  out.text = std::move(raw.bytes);
  return out;
}

void mark_damaged(const Path& path, std::string_view reason) {
  std::lock_guard lock(g_damaged_mu);
  g_damaged[path] = std::string(reason);
}

void clear_damaged(const Path& path) {
  std::lock_guard lock(g_damaged_mu);
  g_damaged.erase(path);
}

bool is_marked_damaged(const Path& path) {
  std::lock_guard lock(g_damaged_mu);
  return g_damaged.count(path) != 0;
}

void forget_used_folders_for_tests() {
  std::lock_guard lock(g_folders_mu);
  g_folders_used.clear();
}

std::optional<Path> move_aside(const Path& path, std::string_view reason) {
  Path aside = path;
  aside += ".bad-" + std::to_string(logging::now_epoch_ms());
  int err = 0;
  const bool moved = rename_aside(path, aside, err);
  if (moved || err == ENOENT) clear_damaged(path);
  if (!moved) {
    if (err != ENOENT) {
      logging::error("could not keep the unreadable " + path.filename().string() +
                     " aside: " + std::strerror(err));
    }
    return std::nullopt;
  }
  logging::error("kept the unreadable " + path.filename().string() + " as " + aside.filename().string() +
                 " (" + without_content(reason) + ")");
  return aside;
}

vq::Result<void> make_data_folder(const Path& dir) {
  if (auto data = app_data_dir_holding(dir)) {
    return make_below(*data, dir, "the folder " + dir.filename().string() + " is not made");
  }
  errno = 0;
  if (!paths::create_private_dirs(dir)) {
    const int err = errno;
    return vq::fail(
        "could not create the folder " + dir.string() + ": " +
        (err != 0 ? std::string(std::strerror(err)) : std::string("something else has its name")));
  }
  return {};
}

vq::Result<void> write_data_file(const Path& path, std::string_view bytes) {
  // A write that finds its data folder gone (removed under the running program) is dropped: making the
  // folder again would bring back only this one file, outside of what start-up checked.
  const Path dir = folder_of(path);
  VQ_TRY_VOID(make_below(data_folder_of(path), dir, path.filename().string() + " is not written"));
  first_use(dir);
  std::optional<std::string> damaged;
  {
    std::lock_guard lock(g_damaged_mu);
    if (auto it = g_damaged.find(path); it != g_damaged.end()) damaged = it->second;
  }
  if (damaged) {
    move_aside(path, *damaged);
    // Writing now would replace the user's only copy of what could not be read.
    if (is_marked_damaged(path)) {
      return vq::fail("could not write " + path.filename().string() +
                      ": the unreadable file could not be kept aside");
    }
  }
  return file_io::write_file_atomic(path, bytes, 0600);
}

bool report_write(std::string_view kind, const vq::Result<void>& written) {
  if (written) {
    std::lock_guard lock(g_reported_mu);
    if (auto it = g_reported.find(kind); it != g_reported.end()) g_reported.erase(it);
    return true;
  }
  const std::string reason = written.error().message();
  {
    std::lock_guard lock(g_reported_mu);
    auto it = g_reported.find(kind);
    if (it == g_reported.end()) it = g_reported.emplace(std::string(kind), std::set<std::string>{}).first;
    if (!it->second.insert(reason).second) return false;
  }
  // A reason that already names what was not saved is logged as it stands.
  const std::string head = "could not save " + std::string(kind);
  logging::error(reason.rfind(head, 0) == 0 ? reason : head + ": " + reason);
  return false;
}

void forget_reported_writes_for_tests() {
  std::lock_guard lock(g_reported_mu);
  g_reported.clear();
}

}  // namespace data_files
