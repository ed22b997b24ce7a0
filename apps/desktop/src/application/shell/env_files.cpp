#include "application/shell/env_files.hpp"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>

#include "base/app/paths.hpp"
#include "base/logging/dbg_log.hpp"
#include "base/logging/logging.hpp"
#include "persist/cloud_keys/cloud_keys.hpp"

namespace shell {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t MAX_FILE = 64 * 1024;
constexpr std::string_view ALLOWED[] = {"OPENAI_API_KEY", "GROQ_API_KEY"};

bool is_space(char c) { return c == ' ' || c == '\t'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && (is_space(s.front()))) s.remove_prefix(1);
  while (!s.empty() && (is_space(s.back()) || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

bool name_char(char c, bool first) {
  if (c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
  return !first && c >= '0' && c <= '9';
}

// The value after `=`; nothing for a quote left open or text after the closing quote.
std::optional<std::string> parse_value(std::string_view v) {
  v = trim(v);
  if (v.empty()) return std::string();
  const char q = v.front();
  if (q == '"' || q == '\'') {
    std::string out;
    size_t i = 1;
    for (; i < v.size() && v[i] != q; ++i) {
      if (q == '"' && v[i] == '\\' && i + 1 < v.size()) {
        const char e = v[++i];
        out.push_back(e == 'n' ? '\n' : e == 't' ? '\t' : e);
      } else {
        out.push_back(v[i]);
      }
    }
    if (i >= v.size()) return std::nullopt;
    const std::string_view rest = trim(v.substr(i + 1));
    if (!rest.empty() && rest.front() != '#') return std::nullopt;
    return out;
  }
  for (size_t i = 1; i < v.size(); ++i) {
    if (v[i] == '#' && is_space(v[i - 1])) {
      v = v.substr(0, i);
      break;
    }
  }
  return std::string(trim(v));
}

bool allowed(std::string_view name) {
  for (std::string_view a : ALLOWED)
    if (a == name) return true;
  return false;
}

bool openai_key_usable(const EnvFileIo& io) {
  const auto v = io.get("OPENAI_API_KEY");
  return v && cloud_keys::usable_key(*v).has_value();
}

// Loads one file; false when there is none to read. A file refused is named with its reason on the
// notice line and in the debug log.
bool load_file(const fs::path& path, const EnvFileIo& io) {
  std::string why;
  const auto text = io.read(path, &why);
  if (!why.empty()) {
    const std::string line = path.string() + " skipped: " + why;
    if (io.notice) io.notice(line);
    if (io.debug_line) io.debug_line("ENV-FILE " + line);
  }
  if (!text) return false;
  std::vector<std::string> ignored;
  for (const auto& [name, value] : parse_env_text(*text)) {
    if (!allowed(name)) {
      if (std::find(ignored.begin(), ignored.end(), name) == ignored.end()) ignored.push_back(name);
      continue;
    }
    if (!io.get(name)) io.set(name, value);
  }
  if (ignored.empty() || !io.debug_line) return true;
  std::string names;
  for (const std::string& n : ignored) names += (names.empty() ? "" : ", ") + n;
  io.debug_line("ENV-FILE " + path.string() + " ignored " + names +
                " (a .env file may set only OPENAI_API_KEY and GROQ_API_KEY)");
  return true;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> parse_env_text(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> out;
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    std::string_view line = trim(text.substr(0, nl));
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (line.empty() || line.front() == '#') continue;
    if (line.starts_with("export") && line.size() > 6 && is_space(line[6])) line = trim(line.substr(6));
    size_t n = 0;
    while (n < line.size() && name_char(line[n], n == 0)) ++n;
    if (n == 0) continue;
    const std::string_view name = line.substr(0, n);
    std::string_view rest = trim(line.substr(n));
    if (rest.empty() || rest.front() != '=') continue;
    auto value = parse_value(rest.substr(1));
    if (!value) continue;
    out.emplace_back(std::string(name), std::move(*value));
  }
  return out;
}

namespace {

// The parts of a POSIX access list (the system.posix_acl_access attribute: a version word, then 8-byte
// entries of tag, permission bits and id, little-endian).
constexpr uint32_t ACL_VERSION = 2;
constexpr uint16_t ACL_TAG_USER = 0x02;
constexpr uint16_t ACL_TAG_GROUP_OBJ = 0x04;
constexpr uint16_t ACL_TAG_GROUP = 0x08;
constexpr uint16_t ACL_TAG_MASK = 0x10;
constexpr uint16_t ACL_WRITE = 0x02;

struct AclEntry {
  uint16_t tag = 0;
  uint16_t perm = 0;
  uint32_t id = 0;
};

uint32_t little_endian(const unsigned char* p, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// The access list of the file `fd` (or, without one, of `path`): empty when it has none beyond its mode
// bits; nothing when it cannot be read.
std::optional<std::vector<AclEntry>> access_list(int fd, const fs::path& path) {
  static constexpr const char* NAME = "system.posix_acl_access";
  std::vector<unsigned char> raw(512);
  for (;;) {
    const ssize_t n = fd >= 0 ? ::fgetxattr(fd, NAME, raw.data(), raw.size())
                              : ::getxattr(path.c_str(), NAME, raw.data(), raw.size());
    if (n >= 0) {
      raw.resize(static_cast<std::size_t>(n));
      break;
    }
    if (errno == ENODATA || errno == ENOTSUP) return std::vector<AclEntry>{};
    if (errno != ERANGE || raw.size() >= 64 * 1024) return std::nullopt;
    raw.resize(raw.size() * 4);
  }
  if (raw.size() < 4 || (raw.size() - 4) % 8 != 0 || little_endian(raw.data(), 4) != ACL_VERSION)
    return std::nullopt;
  std::vector<AclEntry> out;
  for (std::size_t at = 4; at < raw.size(); at += 8) {
    out.push_back({static_cast<uint16_t>(little_endian(&raw[at], 2)),
                   static_cast<uint16_t>(little_endian(&raw[at + 2], 2)), little_endian(&raw[at + 4], 4)});
  }
  return out;
}

std::optional<std::string> user_name(uid_t uid) {
  std::vector<char> buf(16 * 1024);
  struct passwd pw {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) != 0 || !found) return std::nullopt;
  return std::string(found->pw_name);
}

// "group staff (gid 50)", or "group 50" for a gid with no entry.
std::string group_words(gid_t gid) {
  std::vector<char> buf(64 * 1024);
  struct group gr {};
  struct group* found = nullptr;
  if (::getgrgid_r(gid, &gr, buf.data(), buf.size(), &found) != 0 || !found)
    return "group " + std::to_string(gid);
  return "group " + std::string(found->gr_name) + " (gid " + std::to_string(gid) + ")";
}

std::string user_words(uid_t uid) {
  const auto name = user_name(uid);
  return name ? "user " + *name + " (uid " + std::to_string(uid) + ")" : "uid " + std::to_string(uid);
}

// Whether `gid` is the private group of the user `owner`: the owner is in it (as its primary group or a
// listed member) and no one else is, neither listed nor by a user entry naming it as the primary group. A
// group that cannot be looked up, or an owner without a user entry, is no private group.
bool is_private_group(gid_t gid, uid_t owner) {
  const auto owner_name = user_name(owner);
  if (!owner_name) return false;
  std::vector<char> buf(64 * 1024);
  struct group gr {};
  struct group* found = nullptr;
  if (::getgrgid_r(gid, &gr, buf.data(), buf.size(), &found) != 0 || !found) return false;
  bool owner_in = false;
  for (char** m = found->gr_mem; m && *m; ++m) {
    if (*owner_name != *m) return false;
    owner_in = true;
  }
  // Every user entry (start-up runs on the main thread alone, so the enumeration is not shared).
  bool someone_else = false;
  std::vector<char> pbuf(16 * 1024);
  ::setpwent();
  for (;;) {
    struct passwd pw {};
    struct passwd* next = nullptr;
    const int err = ::getpwent_r(&pw, pbuf.data(), pbuf.size(), &next);
    if (err == ERANGE && pbuf.size() < 1024 * 1024) {
      pbuf.resize(pbuf.size() * 4);
      continue;
    }
    if (err != 0 || !next) break;
    if (next->pw_gid != gid) continue;
    if (next->pw_uid == owner) {
      owner_in = true;
    } else {
      someone_else = true;
      break;
    }
  }
  ::endpwent();
  return owner_in && !someone_else;
}

// Why a file or folder (`what`, with its status and access list) that someone other than its owner could
// write is not trusted; empty when only the user or root can have written it. Harmless: the owner's private
// group's write (a login with private user groups and umask 002 makes every file so) and a named entry for
// the owner itself.
std::string untrusted(const struct stat& st, const std::vector<AclEntry>& acl, std::string_view what) {
  const std::string it(what);
  if (st.st_uid != ::geteuid() && st.st_uid != 0)
    return it + " is owned by uid " + std::to_string(st.st_uid) + ", not by this user or root";
  if ((st.st_mode & S_IWOTH) != 0) return it + " is writable by others";
  // With named entries the mode's group bits are the mask, and the owning group's own bits are an entry.
  bool group_writes = (st.st_mode & S_IWGRP) != 0;
  bool mask_writes = true;
  for (const AclEntry& e : acl) {
    if (e.tag == ACL_TAG_MASK) mask_writes = (e.perm & ACL_WRITE) != 0;
  }
  for (const AclEntry& e : acl) {
    if (e.tag == ACL_TAG_GROUP_OBJ) group_writes = mask_writes && (e.perm & ACL_WRITE) != 0;
  }
  if (group_writes && !is_private_group(st.st_gid, st.st_uid))
    return it + " is writable by " + group_words(st.st_gid) + ", which is not its owner's private group";
  for (const AclEntry& e : acl) {
    if (!mask_writes || (e.perm & ACL_WRITE) == 0) continue;
    if (e.tag == ACL_TAG_USER && e.id != st.st_uid)
      return it + "'s access list lets " + user_words(e.id) + " write it";
    if (e.tag == ACL_TAG_GROUP && !is_private_group(e.id, st.st_uid))
      return it + "'s access list lets " + group_words(e.id) + " write it";
  }
  return {};
}

// The same for the opened file `fd` with status `st` and the folder holding the name `path`.
std::string untrusted_file(const fs::path& path, int fd, const struct stat& st) {
  const auto acl = access_list(fd, path);
  if (!acl) return "the file's access list cannot be read";
  if (std::string why = untrusted(st, *acl, "the file"); !why.empty()) return why;
  struct stat folder {};
  const fs::path dir = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  if (::stat(dir.c_str(), &folder) != 0) return "its folder cannot be examined";
  const auto folder_acl = access_list(-1, dir);
  if (!folder_acl) return "its folder's access list cannot be read";
  return untrusted(folder, *folder_acl, "its folder");
}

// What a name that is no regular file is.
std::string not_a_file(mode_t mode) {
  if (S_ISDIR(mode)) return "it is a folder, not a file";
  if (S_ISFIFO(mode)) return "it is a FIFO, not a regular file";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "it is a device, not a regular file";
  if (S_ISSOCK(mode)) return "it is a socket, not a regular file";
  return "it is not a regular file";
}

std::string too_large() { return "it is larger than " + std::to_string(MAX_FILE) + " bytes"; }

}  // namespace

std::optional<std::string> read_env_file(const fs::path& path, std::string* why) {
  std::string refused;
  const auto result = [&](std::optional<std::string> text) {
    if (why) *why = std::move(refused);
    return text;
  };
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    // No file there, or a name through something that is no folder: as if absent.
    if (errno != ENOENT && errno != ENOTDIR)
      refused = std::string("it cannot be opened: ") + std::strerror(errno);
    return result(std::nullopt);
  }
  std::optional<std::string> out;
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    refused = std::string("it cannot be examined: ") + std::strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    refused = not_a_file(st.st_mode);
  } else if (static_cast<std::size_t>(st.st_size) > MAX_FILE) {
    refused = too_large();
  } else if (refused = untrusted_file(path, fd, st); refused.empty()) {
    // The file examined is the one read, whatever its name comes to mean meanwhile.
    std::string text(MAX_FILE + 1, '\0');
    std::size_t got = 0;
    for (;;) {
      const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
      if (got == text.size()) break;
    }
    if (got <= MAX_FILE) {
      text.resize(got);
      out = std::move(text);
    } else {
      refused = too_large();  // grown past the limit while read
    }
  }
  ::close(fd);
  return result(std::move(out));
}

void load_env_files(const fs::path& working_dir, const std::optional<fs::path>& data_dir,
                    const EnvFileIo& io) {
  // A place met again (`../.env` is often the walk's second file) is not read or named again.
  std::set<fs::path> seen;
  const auto load = [&](const fs::path& file) {
    if (!seen.insert(file.lexically_normal()).second) return false;
    return load_file(file, io);
  };
  for (fs::path dir = working_dir;; dir = dir.parent_path()) {
    if (load(dir / ".env")) break;
    if (dir == dir.parent_path() || dir.empty()) break;
  }
  if (!openai_key_usable(io)) load(working_dir / ".." / ".env");
  if (!openai_key_usable(io) && data_dir) load(*data_dir / ".env");
}

void load_process_env_files() {
  // The keys of the environment first, so that a .env file never replaces one.
  (void)cloud_keys::take_keys_from_environment();
  std::error_code ec;
  const fs::path cwd = fs::current_path(ec);
  if (ec) return;
  EnvFileIo io;
  io.get = cloud_keys::key_env;
  io.set = [](const std::string& name, const std::string& value) {
    cloud_keys::hold_key_variable(name, value);
  };
  io.debug_line = [](std::string_view line) { logging::dbg_log(line); };
  io.notice = [](std::string_view line) { logging::info(line); };
  load_env_files(cwd, paths::app_data_dir_from_env(), io);
}

std::vector<std::string> drop_inspector_variables(bool automation) {
  std::vector<std::string> dropped;
  if (automation) return dropped;
  for (const char* name : {"WEBKIT_INSPECTOR_HTTP_SERVER", "WEBKIT_INSPECTOR_SERVER"}) {
    if (!std::getenv(name)) continue;
    ::unsetenv(name);
    dropped.emplace_back(name);
  }
  return dropped;
}

}  // namespace shell
