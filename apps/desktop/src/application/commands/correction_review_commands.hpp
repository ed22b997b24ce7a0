// The correction review's two commands, called by the overlay: `claim_correction_review(nonce)` when it
// starts showing a review, `resolve_correction_review(resolution)` with the user's choice (an object or an
// array; a malformed one is refused by the argument reader before the review is touched). Both answer null
// or one of the review's error texts. Synchronous.
#pragma once

#include "application/commands/commands.hpp"

namespace commands {

void add_correction_review_commands(CommandTable& table);

}  // namespace commands
