#include <array>

#include "checks.hpp"

namespace fuzz_checks {

std::span<const Check> all_checks() {
  static constexpr std::array CHECKS = {
      Check{"stream_text", check_stream_text},
      Check{"interp_segmenter", check_interp_segmenter},
      Check{"interp_rows", check_interp_rows},
      Check{"align", check_align},
      Check{"spacing", check_spacing},
      Check{"undo_rewrite", check_undo_rewrite},
      Check{"lexicon_pack", check_lexicon_pack},
      Check{"audio", check_audio},
      Check{"json", check_json},
      Check{"correct", check_correct},
      Check{"disfluency", check_disfluency},
      Check{"learned", check_learned},
      Check{"text_gate", check_text_gate},
      Check{"numerals_pinyin", check_numerals_pinyin},
      Check{"learn", check_learn},
      Check{"rewrite", check_rewrite},
      Check{"unicode", check_unicode},
  };
  return CHECKS;
}

}  // namespace fuzz_checks
