#include "polish/agent/rewrite_result.hpp"

namespace agent {

std::string_view outcome_name(RewriteOutcome outcome) {
  switch (outcome) {
    case RewriteOutcome::Success:
      return "success";
    case RewriteOutcome::Timeout:
      return "timeout";
    case RewriteOutcome::ModelNotReady:
      return "model-not-ready";
    case RewriteOutcome::GateRejected:
      return "gate-rejected";
    case RewriteOutcome::ModelFailed:
      return "model-failed";
    case RewriteOutcome::Disabled:
      return "disabled";
  }
  return "model-failed";
}

}  // namespace agent
