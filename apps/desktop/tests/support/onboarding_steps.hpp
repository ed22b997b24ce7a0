// The onboarding's steps as the end-to-end tests walk them: the step line, the footer's button and a
// screenshot of the step.
#pragma once
#include <string>

#include "page_session.hpp"

namespace testing_support {

// The step line ("2 / 7 · Choose models"), or "" while the onboarding is not on screen.
std::string onboarding_step_line(PageSession& s);
// Clicks the footer's button (the last button of the footer row); false without one.
bool press_onboarding_footer(PageSession& s);
// Two page frames after the last change, a WebDriver screenshot written to VOXQUILL_ONBOARDING_SHOTS as
// `name`.png when that is set; false when no screenshot came within 10 s.
bool shoot_onboarding_step(PageSession& s, const std::string& name);

}  // namespace testing_support
