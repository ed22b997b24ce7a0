// The groups of this system that tests about group-writable files need, read from /etc/group and
// /etc/passwd as written (apart from the NSS look-ups the product makes): this user's private group (no one
// else in it, listed or as a primary group) and a shared one (someone else in it) that this process may
// give its files to.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace testing_support {

struct GroupEntry {
  std::string name;
  gid_t gid = 0;
  std::vector<std::string> members;
};

struct UserEntry {
  std::string name;
  uid_t uid = 0;
  gid_t gid = 0;
};

inline std::vector<std::vector<std::string>> colon_lines(const char* path) {
  std::vector<std::vector<std::string>> out;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> fields;
    std::istringstream parts(line);
    for (std::string f; std::getline(parts, f, ':');) fields.push_back(f);
    if (!line.empty() && line.back() == ':') fields.emplace_back();
    out.push_back(std::move(fields));
  }
  return out;
}

inline std::vector<GroupEntry> group_file() {
  std::vector<GroupEntry> out;
  for (const auto& f : colon_lines("/etc/group")) {
    if (f.size() < 4) continue;
    GroupEntry g{f[0], static_cast<gid_t>(std::stoul(f[2])), {}};
    std::istringstream members(f[3]);
    for (std::string m; std::getline(members, m, ',');)
      if (!m.empty()) g.members.push_back(m);
    out.push_back(std::move(g));
  }
  return out;
}

inline std::vector<UserEntry> passwd_file() {
  std::vector<UserEntry> out;
  for (const auto& f : colon_lines("/etc/passwd")) {
    if (f.size() < 4) continue;
    out.push_back({f[0], static_cast<uid_t>(std::stoul(f[2])), static_cast<gid_t>(std::stoul(f[3]))});
  }
  return out;
}

// Whether someone other than `uid` (named `name`) is in the group, listed or by their primary group; and
// whether `uid` is in it at all.
inline bool others_in(const GroupEntry& g, uid_t uid, const std::string& name, bool& self_in) {
  self_in = false;
  bool others = false;
  for (const std::string& m : g.members) (m == name ? self_in : others) = true;
  for (const UserEntry& u : passwd_file()) {
    if (u.gid != g.gid) continue;
    (u.uid == uid ? self_in : others) = true;
  }
  return others;
}

inline std::optional<UserEntry> this_user() {
  for (const UserEntry& u : passwd_file())
    if (u.uid == ::geteuid()) return u;
  return std::nullopt;
}

// This user's private group, if it has one.
inline std::optional<GroupEntry> private_group_of_this_user() {
  const auto me = this_user();
  if (!me) return std::nullopt;
  for (const GroupEntry& g : group_file()) {
    bool self_in = false;
    if (!others_in(g, me->uid, me->name, self_in) && self_in) return g;
  }
  return std::nullopt;
}

// A group with someone else in it that this process can give its files to (root: any; others: one of
// their groups).
inline std::optional<GroupEntry> shared_group() {
  const auto me = this_user();
  if (!me) return std::nullopt;
  std::vector<gid_t> mine(static_cast<size_t>(::getgroups(0, nullptr)));
  mine.resize(static_cast<size_t>(::getgroups(static_cast<int>(mine.size()), mine.data())));
  mine.push_back(::getegid());
  for (const GroupEntry& g : group_file()) {
    bool self_in = false;
    if (!others_in(g, me->uid, me->name, self_in)) continue;
    if (::geteuid() == 0) return g;
    for (gid_t m : mine)
      if (m == g.gid) return g;
  }
  return std::nullopt;
}

}  // namespace testing_support
