// A cheap look into an ONNX model file without loading it: the model's own metadata (the key/value pairs
// that exporters write for the toolkit's loaders) and the number of outputs of its graph. The file is read
// as protobuf wire format field by field; the graph, which holds the weights and makes up nearly all of a
// model file, is skipped by seeking past it, so the cost does not grow with the model's size.
//
// Pure file reads; safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include "base/file_io/unique_fd.hpp"
#include "voxquill/result.hpp"

namespace local_stt {

struct OnnxSummary {
  // The model's metadata_props, in file order; a repeated key keeps its last value (as onnxruntime does).
  std::map<std::string, std::string> metadata;
  // The number of graph outputs; counted only when asked for (it walks the graph's top-level fields).
  size_t graph_outputs = 0;
};

enum class GraphOutputs { Skip, Count };

// Fails when the file cannot be read or is not a well-formed ONNX model file at the top level (a wire
// format error, a field running past the end of the file, or no graph).
// A model file opened for reading: its descriptor and size.
struct RegularFile {
  file_io::unique_fd fd;
  uint64_t size = 0;
};
// Opens `file` without blocking, so that a FIFO in place of a model file is refused instead of waiting for
// a writer, and refuses anything but a regular file ("<file>: not a regular file").
vq::Result<RegularFile> open_regular_file(const std::filesystem::path& file);

vq::Result<OnnxSummary> read_onnx_summary(const std::filesystem::path& file,
                                          GraphOutputs outputs = GraphOutputs::Skip);

}  // namespace local_stt
