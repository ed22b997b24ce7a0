// The application context: the packed test pages served byte for byte with the policy, 404 for the rest,
// the links the main window may open, and the windows' shapes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "application/app_context/app_context.hpp"
#include "test_support.hpp"

namespace {

// The fixture's source folder (the build names it).
std::filesystem::path site_dir() { return VOXQUILL_WEB_FIXTURE_SITE; }

std::string header(const platform::PageResponse& r, const std::string& name) {
  for (const auto& [k, v] : r.headers)
    if (k == name) return v;
  return "";
}

TEST(AppContextTest, PackedFilesAreServedByteForByteUnderThePolicy) {
  const app_context::PackedSite* site = app_context::packed_site();
  ASSERT_NE(site, nullptr) << "the test links the packed fixture";
  size_t files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(site_dir())) {
    if (!entry.is_regular_file()) continue;
    ++files;
    const std::string path = "/" + std::filesystem::relative(entry.path(), site_dir()).generic_string();
    SCOPED_TRACE(path);
    const auto r = app_context::page_response(site, path);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, testing_support::read_file(entry.path()));
    const std::string policy = header(r, "Content-Security-Policy");
    EXPECT_EQ(policy.rfind("default-src 'self'; ", 0), 0u) << policy;
    EXPECT_NE(policy.find("script-src 'self' 'sha256-2q1lPvKlNIs32K9uSx/HVldZZe2QfRqnSEagkvHiWR0='"),
              std::string::npos)
        << policy;
    EXPECT_NE(policy.find("style-src 'self' 'sha256-"), std::string::npos) << policy;
    EXPECT_NE(policy.find("img-src 'self' blob:"), std::string::npos) << policy;
    EXPECT_EQ(policy.find("unsafe"), std::string::npos) << policy;
    EXPECT_EQ(header(r, "X-Content-Type-Options"), "nosniff");
  }
  EXPECT_EQ(files, site->count);
  EXPECT_EQ(app_context::page_response(site, "/index.html").mime, "text/html; charset=utf-8");
  EXPECT_EQ(app_context::page_response(site, "/fixture.js").mime, "text/javascript; charset=utf-8");
  EXPECT_EQ(app_context::page_response(site, "/").body, app_context::page_response(site, "/index.html").body);
}

TEST(AppContextTest, WhatIsNotPackedIsNotFound) {
  const app_context::PackedSite* site = app_context::packed_site();
  for (const char* path : {"/nope.js", "/index.htm", "/INDEX.HTML", "/../index.html", "/fixture.js/", "",
                           "/assets/", "index.html"}) {
    SCOPED_TRACE(path);
    const auto r = app_context::page_response(site, path);
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(header(r, "Content-Security-Policy"), "");
  }
  EXPECT_EQ(app_context::page_response(nullptr, "/index.html").status, 404);
}

TEST(AppContextTest, ADamagedPackedFileIsNotFoundInsteadOfServedCut) {
  const app_context::PackedSite* site = app_context::packed_site();
  const app_context::PackedFile* index = app_context::find_file(*site, "/index.html");
  ASSERT_NE(index, nullptr);
  app_context::PackedFile cut = *index;
  cut.size /= 2;
  EXPECT_FALSE(app_context::unpack(cut));
  app_context::PackedFile longer = *index;
  longer.unpacked_size += 1;
  EXPECT_FALSE(app_context::unpack(longer));
}

// The built context carries every window and a pack that lookups can rely on; a pack out of order (a file
// the lookup would never find), with a path twice, a relative path or no index page stops the build.
TEST(AppContextTest, TheBuiltContextChecksThePackItStartsFrom) {
  const unsigned char none[1] = {0};
  auto file = [&](const char* path) { return app_context::PackedFile{path, "text/plain", none, 0, 0}; };
  struct Case {
    const char* what;
    std::vector<app_context::PackedFile> files;
    const char* error;  // nullptr: built
  };
  const std::vector<Case> cases{
      {"in order", {file("/a.js"), file("/index.html"), file("/z.css")}, nullptr},
      {"out of order", {file("/index.html"), file("/a.js")}, "packed paths are out of order or twice: /a.js"},
      {"twice",
       {file("/index.html"), file("/index.html")},
       "packed paths are out of order or twice: /index.html"},
      {"relative", {file("a.js"), file("/index.html")}, "packed path is not absolute: a.js"},
      {"no index page", {file("/a.js")}, "the packed pages have no /index.html"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const app_context::PackedSite site{c.files.data(), c.files.size(), nullptr, nullptr, "test"};
    auto built = app_context::build_app_context(&site);
    if (!c.error) {
      ASSERT_TRUE(built) << built.error().message();
      EXPECT_EQ(built->site, &site);
      std::vector<std::string> labels;
      for (const auto& w : built->windows) labels.push_back(w.label);
      EXPECT_EQ(labels, (std::vector<std::string>{"main", "overlay", "notice", "translate"}));
    } else {
      ASSERT_FALSE(built);
      EXPECT_EQ(built.error().message(), c.error);
    }
  }
  // A program without pages still starts (its windows say the pages are missing).
  auto bare = app_context::build_app_context(nullptr);
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->site, nullptr);
  // The packed fixture of this build passes.
  EXPECT_TRUE(app_context::build_app_context(app_context::packed_site()));
}

TEST(AppContextTest, OnlyTheFeedbackLinkToTheSupportAddressMayBeOpened) {
  const std::string support = "feedback@moorfen.net";
  EXPECT_EQ(app_context::feedback_link(support),
            "mailto:feedback@moorfen.net?subject=Voxquill%200.0.4%20feedback");
  struct Case {
    std::string url;
    std::string address;
    bool allowed;
  };
  for (const Case& c : std::vector<Case>{
           {"mailto:feedback@moorfen.net?subject=Voxquill%200.0.4%20feedback", support, true},
           {"mailto:feedback@moorfen.net?subject=Voxquill%200.0.4%20feedback", "", false},
           {"mailto:feedback@moorfen.net", support, false},
           {"mailto:a@b.c?attach=/etc/passwd", support, false},
           {"mailto:feedback@moorfen.net?attach=/etc/passwd", support, false},
           {"mailto:feedback@moorfen.net?subject=Voxquill%200.0.4%20feedback&attach=/etc/passwd", support,
            false},
           {"mailto:feedback@moorfen.net?subject=Voxquill%200.0.4%20feedback&body=x", support, false},
           {"mailto:feedback@moorfen.net,other@x.y?subject=Voxquill%200.0.4%20feedback", support, false},
           {"mailto:other@moorfen.net?subject=Voxquill%200.0.4%20feedback", support, false},
           {"mailto:?subject=Voxquill%200.0.4%20feedback", "", false},
           {"mailto:", support, false},
           {"MAILTO:feedback@moorfen.net?subject=Voxquill%200.0.4%20feedback", support, false},
           {"https://moorfen.net", support, false},
           {"http://127.0.0.1/", support, false},
           {"file:///etc/passwd", support, false},
           {"tel:+123", support, false},
           {"x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone", support, false},
           {"javascript:alert(1)", support, false},
       }) {
    SCOPED_TRACE(c.url + " to " + c.address);
    EXPECT_EQ(app_context::url_allowed(c.url, c.address), c.allowed);
  }
}

TEST(AppContextTest, TheMainWindowIsTheConfiguredOne) {
  const auto main = app_context::window_layout("main");
  ASSERT_TRUE(main);
  EXPECT_EQ(main->title, "Voxquill");
  EXPECT_EQ(main->width, 780);
  EXPECT_EQ(main->height, 680);
  EXPECT_FALSE(main->decorated);
  EXPECT_TRUE(main->transparent);
  EXPECT_EQ(main->corner_radius, 16);
  for (const char* label : {"overlay", "notice", "translate"}) {
    SCOPED_TRACE(label);
    const auto w = app_context::window_layout(label);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->page, std::string("index.html#") + label);
    EXPECT_FALSE(w->take_focus);
    EXPECT_TRUE(platform::check_window_layout(*w));
  }
  EXPECT_FALSE(app_context::window_layout("result"));
}

TEST(AppContextTest, RoundedCornersCutOnlyTheCorners) {
  const auto rows = platform::rounded_shape(780, 680, 16);
  auto covered = [&](int x, int y) {
    for (const auto& r : rows)
      if (r.contains({x, y})) return true;
    return false;
  };
  struct Point {
    int x, y;
    bool in;
  };
  for (const Point& p : std::vector<Point>{{0, 0, false},
                                           {779, 0, false},
                                           {0, 679, false},
                                           {779, 679, false},
                                           {3, 3, false},
                                           {16, 0, true},
                                           {0, 16, true},
                                           {390, 340, true},
                                           {779, 340, true},
                                           {390, 679, true},
                                           {12, 12, true}}) {
    SCOPED_TRACE(std::to_string(p.x) + "," + std::to_string(p.y));
    EXPECT_EQ(covered(p.x, p.y), p.in);
  }
  EXPECT_EQ(platform::rounded_shape(100, 50, 0), (std::vector<platform::Rect>{{0, 0, 100, 50}}));
}

}  // namespace
