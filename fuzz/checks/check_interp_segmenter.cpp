// Fields, repeated: a control byte (low 6 bits: milliseconds to the next tick in steps of 25 ms; 0x40:
// reset the segment before this tick), then the partial text.
#include <chrono>

#include "checks.hpp"
#include "fuzz_support.hpp"
#include "voxquill/commit.hpp"
#include "voxquill/interp.hpp"
#include "voxquill/stability.hpp"
#include "voxquill/unicode.hpp"

namespace fuzz_checks {

namespace u = vq::unicode;
using fuzz_support::show;

void check_interp_segmenter(const uint8_t* data, size_t size) {
  fuzz_support::Fields in(data, size);
  interp::InterpSegmenter seg;
  interp::Duration now{0};
  std::string handed;  // the sentences handed out in this segment, joined
  bool ok = true;      // every partial of this segment was valid UTF-8
  while (!in.done()) {
    const uint8_t control = in.byte();
    const std::string_view text = in.text();
    if (control & 0x40) {
      seg.reset();
      FUZZ_EXPECT(seg.locked().empty() && seg.emitted() == 0 && seg.history().empty(), "reset");
      handed.clear();
      ok = true;
    }
    ok = ok && fuzz_support::valid(text);
    now += std::chrono::milliseconds(25 * (control & 0x3F));

    const std::string before = seg.locked();
    const interp::TickText out = seg.tick_text(text, now);
    const std::string& after = seg.locked();
    const std::string ctx = show(before) + " + " + show(text) + " -> " + show(after);

    // The locked text only grows: it keeps every core character it had, and a change takes a leading part
    // of the current partial.
    if (after != before) {
      FUZZ_EXPECT(text.substr(0, after.size()) == after, ctx);
      FUZZ_EXPECT(commit::core_count(after) > commit::core_count(before), ctx);
    }
    FUZZ_EXPECT(stability::core_starts_with(after, before), ctx);
    FUZZ_EXPECT(u::char_count(after) >= u::char_count(before), ctx);

    // What is handed out is the locked text, in order.
    FUZZ_EXPECT(seg.emitted() <= u::char_count(after), ctx);
    FUZZ_EXPECT(out.stable == u::suffix_from_char(after, seg.emitted()), ctx + " stable " + show(out.stable));
    for (const std::string& s : out.sentences) {
      FUZZ_EXPECT(!s.empty() && u::trim(s) == s, ctx + " sentence " + show(s));
      if (ok) FUZZ_EXPECT(fuzz_support::valid(s), ctx + " sentence " + show(s));
      handed += s;
    }
    if (ok) {
      FUZZ_EXPECT(fuzz_support::valid(after) && fuzz_support::valid(out.stable), ctx);
      FUZZ_EXPECT(stability::core_starts_with(after, handed), ctx + " handed " + show(handed));
    }

    // The history keeps the newest partial and no two equal neighbours.
    FUZZ_EXPECT(!seg.history().empty() && seg.history().back().text == text, ctx);
    for (size_t i = 1; i < seg.history().size(); ++i) {
      FUZZ_EXPECT(seg.history()[i - 1].text != seg.history()[i].text, ctx);
      FUZZ_EXPECT(seg.history()[i - 1].time <= seg.history()[i].time, ctx);
    }

    // Closing decisions are total: any durations give an answer without failing.
    const auto decision = seg.should_close(now, std::chrono::milliseconds(25 * (control & 0x3F) * 8), now);
    if (decision && decision->reason == interp::CloseReason::Length) FUZZ_EXPECT(decision->forced, ctx);
    if (decision && decision->reason == interp::CloseReason::Sentence) FUZZ_EXPECT(!decision->forced, ctx);
  }
}

}  // namespace fuzz_checks
