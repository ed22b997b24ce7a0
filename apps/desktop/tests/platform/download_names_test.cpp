// The names under which the pages' downloads are saved: in the download folder only, cleaned, never taking
// a name that is in use.
#include "platform/linux/gtk/download_names.hpp"

#include <gtest/gtest.h>

#include <set>

namespace {

using platform::linux_gtk::free_download_path;
using platform::linux_gtk::safe_download_name;

TEST(DownloadNamesTest, ASuggestedNameNeverSteersWhereTheFileGoes) {
  struct Case {
    const char* what;
    std::string suggested;
    std::string name;
  };
  const std::vector<Case> cases = {
      {"a plain name", "session 2024-05-01.md", "session 2024-05-01.md"},
      {"Chinese", "会议记录.txt", "会议记录.txt"},
      {"a path upwards", "../../.bashrc", "bashrc"},
      {"an absolute path", "/etc/passwd", "passwd"},
      {"a Windows path", "C:\\Users\\x\\notes.txt", "notes.txt"},
      {"a hidden file", ".profile", "profile"},
      {"only dots", "..", "download"},
      {"empty", "", "download"},
      {"controls and reserved characters", "a\tb\nc:d*e?f\"g<h>i|j.txt", "a_b_c_d_e_f_g_h_i_j.txt"},
      {"trailing dots and spaces", "notes. . ", "notes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(safe_download_name(c.suggested), c.name);
  }
}

TEST(DownloadNamesTest, LongNamesAreCutOnACharacterBoundaryKeepingTheExtension) {
  std::string long_name;
  for (int i = 0; i < 100; ++i) long_name += "语";  // 3 bytes each
  const std::string name = safe_download_name(long_name + ".txt");
  EXPECT_LE(name.size(), 200u);
  EXPECT_EQ(name.substr(name.size() - 4), ".txt");
  EXPECT_EQ((name.size() - 4) % 3, 0u) << "no character split";
}

TEST(DownloadNamesTest, ATakenNameGetsTheNextFreeNumber) {
  struct Case {
    const char* what;
    std::string name;
    std::set<std::string> taken;
    std::string path;
  };
  const std::vector<Case> cases = {
      {"free", "a.txt", {}, "/d/a.txt"},
      {"taken once", "a.txt", {"/d/a.txt"}, "/d/a (1).txt"},
      {"taken twice", "a.txt", {"/d/a.txt", "/d/a (1).txt"}, "/d/a (2).txt"},
      {"no extension", "notes", {"/d/notes"}, "/d/notes (1)"},
      {"two dots", "x.tar.gz", {"/d/x.tar.gz"}, "/d/x.tar (1).gz"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto p = free_download_path(
        "/d", c.name, [&](const std::filesystem::path& q) { return c.taken.count(q.string()) > 0; });
    EXPECT_EQ(p.string(), c.path);
  }
}

}  // namespace
