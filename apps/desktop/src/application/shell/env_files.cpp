#include "application/shell/env_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "base/app/paths.hpp"
#include "base/logging/dbg_log.hpp"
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

// Loads one file; false when there is none to read.
bool load_file(const fs::path& path, const EnvFileIo& io) {
  std::string why;
  const auto text = io.read(path, &why);
  if (!why.empty() && io.debug_line) io.debug_line("ENV-FILE " + path.string() + " skipped: " + why);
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

// Why a file or folder that someone other than this user could have written is not trusted; empty when only
// the user (or root) can have.
std::string untrusted(const struct stat& st, std::string_view what) {
  if (st.st_uid != ::geteuid() && st.st_uid != 0)
    return std::string(what) + " is owned by uid " + std::to_string(st.st_uid) + ", not by this user or root";
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return std::string(what) + " is writable by group or others";
  return {};
}

// The same for the opened file `st` and the folder holding the name `path`.
std::string untrusted_file(const fs::path& path, const struct stat& st) {
  if (std::string why = untrusted(st, "the file"); !why.empty()) return why;
  struct stat folder {};
  const fs::path dir = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  if (::stat(dir.c_str(), &folder) != 0) return "its folder cannot be examined";
  return untrusted(folder, "its folder");
}

}  // namespace

std::optional<std::string> read_env_file(const fs::path& path, std::string* why) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> out;
  struct stat st {};
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::size_t>(st.st_size) <= MAX_FILE) {
    // The file examined is the one read, whatever its name comes to mean meanwhile.
    if (std::string refused = untrusted_file(path, st); !refused.empty()) {
      if (why) *why = std::move(refused);
    } else {
      std::string text(MAX_FILE + 1, '\0');
      std::size_t got = 0;
      for (;;) {
        const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
        if (got == text.size()) break;
      }
      if (got <= MAX_FILE) {  // grown past the limit while read: passed over
        text.resize(got);
        out = std::move(text);
      }
    }
  }
  ::close(fd);
  return out;
}

void load_env_files(const fs::path& working_dir, const std::optional<fs::path>& data_dir,
                    const EnvFileIo& io) {
  for (fs::path dir = working_dir;; dir = dir.parent_path()) {
    if (load_file(dir / ".env", io)) break;
    if (dir == dir.parent_path() || dir.empty()) break;
  }
  if (!openai_key_usable(io)) load_file(working_dir / ".." / ".env", io);
  if (!openai_key_usable(io) && data_dir) load_file(*data_dir / ".env", io);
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
