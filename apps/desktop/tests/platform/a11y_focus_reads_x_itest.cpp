// Reads of the focus on a real accessibility bus under Xvfb, many times over, as every paste makes them: each
// read asks the application's tree in a main context of its own, and that context (with its wake-up
// descriptor) must be gone when the read is, or a long day of dictations runs the process out of
// descriptors.
#include <dirent.h>
#include <gtest/gtest.h>

#include <cstddef>

#include "mpris_player.hpp"
#include "platform/linux/linux_accessibility.hpp"
#include "text_fixture_process.hpp"

namespace platform {
namespace {

using testing_support::eventually;

// How many descriptors this process holds open.
size_t open_descriptors() {
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return 0;
  size_t n = 0;
  while (const dirent* e = readdir(dir))
    if (e->d_name[0] != '.') ++n;
  closedir(dir);
  return n;
}

TEST(A11yFocusReadsTest, ManyFocusReadsLeaveNoDescriptorBehind) {
  auto ax = make_linux_accessibility();
  testing_support::TextFixtureProcess fx;
  ASSERT_TRUE(fx.ok()) << "the text fixture did not start";
  ASSERT_EQ(fx.ask("focus entry"), "ok");
  auto focused = [&] {
    auto app = ax->application(fx.pid());
    return app && ax->focused_of(app) && ax->system_focus();
  };
  // The first reads make the connections that later reads keep.
  ASSERT_TRUE(eventually(focused));
  ASSERT_TRUE(focused());
  const size_t before = open_descriptors();
  constexpr int READS = 40;
  for (int i = 0; i < READS; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(eventually(focused));  // a read on a loaded machine may run out its bound: asked again
  }
  // Each read of the application's focus and of the desktop's walks a tree; none may leave its context open.
  EXPECT_LE(open_descriptors(), before + 2);
}

}  // namespace
}  // namespace platform
