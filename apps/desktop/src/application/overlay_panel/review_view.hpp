// The overlay page as the view that answers correction reviews: it listens for
// "voxquill://correction-review" and claims it, so the dictation flow counts it as a review view
// (dictation_pipeline::ReviewViewRegistration) from the moment the page has loaded its scripts until it goes
// away (a new load begins, its web process ends, or the window closes). Without it the flow skips every
// review at once. When the page goes away while a review waits for it, that review is dismissed: nobody is
// left to claim or answer it, and the text is pasted as it is.
// Thread rules: any thread (window events come on the desktop's loop thread); one mutex guards the
// registration.
#pragma once

#include "platform/desktop_shell.hpp"

namespace overlay_panel {

// Follows one window event of any window; only the overlay's page counts.
void follow_review_view(const platform::WindowEvent& e);

}  // namespace overlay_panel
