#pragma once

// Encoder files: each graph encoder saved as its indented artifact document and loaded back
// through its own rebuild, which refuses another document type, version or (GraphSAGE family)
// encoder kind and checks the stored shapes.
//
// Saves refuse a non-finite number before the file is touched (NeuralError Json) and replace the
// file atomically (NeuralError Io on failure, the old file left as it was). Loads read the whole
// file (Io, "stream did not contain valid UTF-8" for bytes that are not UTF-8), parse the record
// (Json with the reader's message and position) and rebuild the encoder (InvalidArgument).

#include <string>

#include "vantrel/neural/graphsage/encoder.hpp"
#include "vantrel/neural/graphsage/hetero_encoder.hpp"
#include "vantrel/neural/node2vec/encoder.hpp"

namespace vantrel::neural {

void save_graphsage_encoder_file(const GraphSageEncoder& encoder, const std::string& path);
GraphSageEncoder load_graphsage_encoder_file(const std::string& path);

void save_hetero_graphsage_encoder_file(const HeteroGraphSageEncoder& encoder, const std::string& path);
HeteroGraphSageEncoder load_hetero_graphsage_encoder_file(const std::string& path);

void save_hinsage_encoder_file(const HinSageEncoder& encoder, const std::string& path);
HinSageEncoder load_hinsage_encoder_file(const std::string& path);

void save_node2vec_encoder_file(const Node2VecEncoder& encoder, const std::string& path);
Node2VecEncoder load_node2vec_encoder_file(const std::string& path);

}  // namespace vantrel::neural
