#pragma once

// The checkpoint file of a graph transformer fit: written after every unit of work, read back by
// a later fit of the same run to continue where the last one stopped.

#include <cstdint>
#include <string>

#include "vantrel/geo_st/graph_transformer/training_records.hpp"

namespace vantrel::geo_st {

// Missing parent directories are created; the record's text is produced (non-finite numbers
// refused) before anything is written, and the file is replaced atomically, so a failure leaves
// the previous checkpoint in place. Io and Serialization errors.
void write_lsttn_checkpoint(const std::string& path, const LsttnTrainingCheckpoint& checkpoint);

// The checkpoint at `path` when its version is 3 and its four fingerprints are the expected ones;
// else InvalidFrame "LSTTN checkpoint {path} has an incompatible architecture, backbone, shard
// data, or epoch identity". Reading failures are Io, parsing failures Serialization.
LsttnTrainingCheckpoint check_lsttn_checkpoint(const std::string& path, std::uint64_t architecture,
                                               std::uint64_t backbone, std::uint64_t shard_data,
                                               std::uint64_t epoch);

// False only when `path` names nothing; any other failure to examine it is an Io error, so that
// an unreadable file is never mistaken for an absent one.
bool path_names_something(const std::string& path);

}  // namespace vantrel::geo_st
