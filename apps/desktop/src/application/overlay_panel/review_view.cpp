#include "application/overlay_panel/review_view.hpp"

#include <memory>
#include <mutex>

#include "application/overlay_panel/overlay_panel.hpp"
#include "application/overlay_panel/review_view_testing.hpp"
#include "base/logging/dbg_log.hpp"
#include "dictation/dictation_flow/correction_review.hpp"

namespace overlay_panel {

namespace {
std::mutex g_mu;
std::unique_ptr<dictation_pipeline::ReviewViewRegistration> g_view;
}  // namespace

void follow_review_view(const platform::WindowEvent& e) {
  if (e.label != OVERLAY_LABEL) return;
  switch (e.kind) {
    case platform::WindowEventKind::Loaded: {
      std::lock_guard lock(g_mu);
      if (!g_view) g_view = std::make_unique<dictation_pipeline::ReviewViewRegistration>();
      return;
    }
    case platform::WindowEventKind::Unloaded:
    case platform::WindowEventKind::Closed: {
      {
        std::lock_guard lock(g_mu);
        if (!g_view) return;
        g_view.reset();
      }
      if (dictation_pipeline::dismiss_correction_review())
        logging::dbg_log("REVIEW dismissed: the overlay's page went away");
      return;
    }
    default:
      return;
  }
}

void forget_review_view_for_tests() {
  std::lock_guard lock(g_mu);
  g_view.reset();
}

}  // namespace overlay_panel
