#include "vantrel/geo_st/graph_transformer/training/checkpoint.hpp"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <sys/stat.h>

#include "graph_artifacts/shared_records.hpp"
#include "vantrel/geo_st/error.hpp"

namespace vantrel::geo_st {

void write_lsttn_checkpoint(const std::string& path, const LsttnTrainingCheckpoint& checkpoint) {
  const std::string text = write_lsttn_training_checkpoint_json(checkpoint);
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  if (!parent.empty()) {
    std::error_code error;
    std::filesystem::create_directories(parent, error);
    if (error) throw GeoStError::io(error.message() + " (os error " + std::to_string(error.value()) + ")");
  }
  save_text(path, text);
}

LsttnTrainingCheckpoint check_lsttn_checkpoint(const std::string& path, std::uint64_t architecture,
                                               std::uint64_t backbone, std::uint64_t shard_data,
                                               std::uint64_t epoch) {
  LsttnTrainingCheckpoint checkpoint = read_lsttn_training_checkpoint_json(load_text(path));
  if (checkpoint.version != 3 || checkpoint.architecture_fingerprint != architecture ||
      checkpoint.backbone_fingerprint != backbone || checkpoint.shard_data_fingerprint != shard_data ||
      checkpoint.epoch_fingerprint != epoch) {
    throw GeoStError::invalid_frame("LSTTN checkpoint " + path +
                                    " has an incompatible architecture, backbone, shard data, or epoch identity");
  }
  return checkpoint;
}

bool path_names_something(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0) return true;
  const int code = errno;
  if (code == ENOENT) return false;
  throw GeoStError::io(std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")");
}

}  // namespace vantrel::geo_st
