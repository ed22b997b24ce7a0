// Checks of installed model files that must happen before the toolkit sees them. The toolkit's loaders end
// the whole process (no exception, no error code) when a model file lacks a metadata key they require, or
// holds a negative number in one; a damaged or tampered download must instead give an ordinary load error.
// The key lists follow the toolkit's loader for each model family; the family of a streaming transducer is
// told apart as the toolkit does (one decoder output: icefall, with the encoder's `model_type`; more: NeMo).
//
// Pure file reads (a metadata scan that skips each graph); safe from any thread.
#pragma once

#include <filesystem>

#include "speech/local_stt/engine.hpp"
#include "voxquill/result.hpp"

namespace local_stt {

// Nothing when every model file of the engine that exists carries the keys its loader requires (a missing
// file is left to the toolkit, which refuses it without ending the process). Otherwise the cause, naming
// the file and the key: "<path>: metadata key \"T\" is missing", or that the file is not an ONNX model.
vq::Result<void> check_model_metadata(Engine engine, const std::filesystem::path& folder);

// The same for a CT-Transformer punctuation model file, which must exist: "tokens" and "punctuations"
// ("|"-joined, not empty), "vocab_size" equal to the number of tokens, "unk_symbol" one of the tokens, and
// the punctuations "_", "，", "。", "？" and "、" among the punctuations.
vq::Result<void> check_punctuation_metadata(const std::filesystem::path& file);

}  // namespace local_stt
