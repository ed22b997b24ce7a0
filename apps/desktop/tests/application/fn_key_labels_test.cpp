// The labels the pages show for the key that stands for Fn, from VOXQUILL_FN_KEY as the tap reads it, and the
// rest of the pages' platform record.
#include <gtest/gtest.h>

#include "application/bridge/bridge.hpp"

namespace {

TEST(FnKeyLabelsTest, NameTheKeyTheTapReportsAsFn) {
  struct Case {
    const char* what;
    const char* setting;
    const char* compact;
    const char* full;
  };
  const std::vector<Case> cases = {
      {"unset: Right Control", nullptr, "Right Ctrl", "Right Ctrl"},
      {"empty: Right Control", "", "Right Ctrl", "Right Ctrl"},
      {"Right Control by name", "RCTL", "Right Ctrl", "Right Ctrl"},
      {"another modifier", "RALT", "Right Alt", "Right Alt"},
      {"Caps Lock", "CAPS", "Caps Lock", "Caps Lock"},
      {"a function key beyond F12", "FK13", "F13", "F13"},
      {"no key at all", "none", "fn", "Fn"},
      {"a name without a label", "AE01", "AE01", "AE01"},
      {"markup and controls are left out", "<b>\"x\n", "bx", "bx"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto labels = bridge::fn_key_labels(c.setting);
    EXPECT_EQ(labels["compact"], c.compact);
    EXPECT_EQ(labels["long"], c.full);
  }
}

// The support address of "Report an issue": the page builds a mail link from it, so only a plain address
// passes; anything else hides the entry.
TEST(PlatformRecordTest, CarriesOnlyAPlainSupportAddress) {
  struct Case {
    const char* what;
    std::string_view address;
    const char* shown;
  };
  const std::vector<Case> cases = {
      {"none by default", "", ""},
      {"a plain address", "help@example.org", "help@example.org"},
      {"plus and dots", "vox.quill+bugs@mail.example.org", "vox.quill+bugs@mail.example.org"},
      {"a query of its own", "help@example.org?cc=x@y.z", ""},
      {"a link scheme", "mailto:help@example.org", ""},
      {"a space", "help me@example.org", ""},
      {"no local part", "@example.org", ""},
      {"no domain", "help@", ""},
      {"no at sign", "example.org", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto record = bridge::platform_record(nullptr, c.address);
    EXPECT_EQ(record["supportAddress"], c.shown);
    EXPECT_EQ(record["fnKey"]["long"], "Right Ctrl");
  }
}

}  // namespace
