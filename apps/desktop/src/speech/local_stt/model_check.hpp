// Checks of installed model files that must happen before the toolkit sees them. The toolkit's loaders end
// the whole process (no exception, no error code) when a model file lacks a metadata key they require, holds
// a negative number or an unparsable list in one, or when a tokens line is malformed; values out of range (a
// window or chunk of 0, an unknown encoder type, a decoder context of 1000) crash or hang it later. A damaged
// or tampered download must instead give an ordinary load error.
// The key lists follow the toolkit's loader for each model family; the family of a streaming transducer is
// told apart as the toolkit does (one decoder output: icefall, with the encoder's `model_type`; more: NeMo).
//
// Pure file reads (a metadata scan that skips each graph); safe from any thread.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include "speech/local_stt/engine.hpp"
#include "voxquill/result.hpp"

namespace local_stt {

// Nothing when every model file of the engine that exists is a regular file, carries each metadata key its
// loader reads with a value of the right type and range, and the tokens file passes `check_tokens_file` with
// at least as many tokens as the model's vocabulary (a missing file is left to the toolkit, which refuses it
// without ending the process). Otherwise the cause, naming the file and the key: "<path>: metadata key
// \"T\" is missing", "... holds \"0\", not a whole number from 1 to 100000", "<path>: not a regular file".
vq::Result<void> check_model_metadata(Engine engine, const std::filesystem::path& folder);

// The number of tokens of a tokens file whose every line is "symbol id" or a lone id (blank lines aside),
// with ids numbering the tokens from 0 without a gap or a repeat; otherwise the cause with the line number.
vq::Result<size_t> check_tokens_file(const std::filesystem::path& file);

// The whole content of a regular file of at most `max_bytes`, opened without blocking (a FIFO is refused,
// never waited on).
vq::Result<std::string> read_regular_file(const std::filesystem::path& file, size_t max_bytes);
inline constexpr size_t MAX_TOKENS_FILE_BYTES = 64u << 20;

// The same for a CT-Transformer punctuation model file, which must exist: "tokens" and "punctuations"
// ("|"-joined, not empty), "vocab_size" equal to the number of tokens, "unk_symbol" one of the tokens, and
// the punctuations "_", "，", "。", "？" and "、" among the punctuations.
vq::Result<void> check_punctuation_metadata(const std::filesystem::path& file);

}  // namespace local_stt
