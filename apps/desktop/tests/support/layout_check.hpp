// The layout check of the end-to-end tests, measured in the real page: in what the current window shows,
// no text runs out of its box, is cut by a box that clips it or is covered by another element; no box that
// clips without scrolling hides part of its content (an ellipsis and a line clamp cut by design); no text
// shows more lines than its line clamp; no field's placeholder is wider than the field; no two controls
// overlap; the page is no wider than the window; the areas the caller names hold their whole content
// without scrolling or cutting. An open modal dialog is all that counts; an open menu, a tooltip or a note
// laid over the page is a layer above what it covers (that is out of play under it) and lies inside the
// window. Each scroll area is checked at its top and at its end.
#pragma once

#include <string>
#include <vector>

#include "page_session.hpp"

namespace testing_support {

// The faults of the current page, one line each ("overflow: <element> «text» by 12×0 px", ...); one line
// "check failed: …" when the script could not run. `must_fit`: selectors of areas that may neither scroll
// nor cut their content, not even by design (an ellipsis).
std::vector<std::string> layout_faults(PageSession& s, const std::vector<std::string>& must_fit = {});

// Sets the current window's size through WebDriver; false when the driver refused or the page does not see
// the new size within 5 s.
bool set_window_size(PageSession& s, int width, int height);

// Two page frames after the last change.
bool settle_frames(PageSession& s);

}  // namespace testing_support
