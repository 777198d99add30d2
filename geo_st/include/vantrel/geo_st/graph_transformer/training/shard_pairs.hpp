#pragma once

// A shard's model as a pair of files, a shard-local artifact (compact state) and its shared
// state, committed by a manifest of their hashes written last; and the loaders of such files.

#include <string>

#include "vantrel/geo_st/graph_transformer/config.hpp"

namespace vantrel::geo_st {

// Parents are created; the three files are published together, the manifest last (a failure
// before the first rename keeps the previous pair loadable).
void save_lsttn_shard_pair(const PaperGraphTransformerForecaster& model, const std::string& local_path,
                           const std::string& shared_path, const std::string& manifest_path);

// The pair when the manifest's hashes match the bytes read (which are the bytes parsed) and the
// state its fingerprints and counters; else InvalidFrame "LSTTN shard pair is incomplete or does
// not match its commit manifest" or "LSTTN shard pair state does not match its commit manifest".
PaperGraphTransformerForecaster load_lsttn_shard_pair(const std::string& local_path, const std::string& shared_path,
                                                      const std::string& manifest_path);

// The shard-local artifact with the shared state applied; the shared state's normalisation
// becomes the model's and its state's.
PaperGraphTransformerForecaster load_lsttn_shard(const std::string& local_path, const std::string& shared_state_path);

// The indented artifact with a compact state, replaced atomically; no directory is created.
void save_lsttn_local(const PaperGraphTransformerForecaster& model, const std::string& path);

}  // namespace vantrel::geo_st
