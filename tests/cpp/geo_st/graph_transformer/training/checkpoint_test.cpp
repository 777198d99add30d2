#include <filesystem>
#include <limits>
#include <thread>

#include <gtest/gtest.h>

#include "graph_transformer/gt_fixtures.hpp"
#include "vantrel/geo_st/graph_transformer/training/checkpoint.hpp"
#include "vantrel/json/file.hpp"

namespace vantrel::geo_st {
namespace {

namespace fs = std::filesystem;

using testing::refusal;

LsttnTrainingCheckpoint checkpoint_of(std::uint64_t completed) {
  LsttnTrainingCheckpoint checkpoint;
  checkpoint.architecture_fingerprint = 11;
  checkpoint.backbone_fingerprint = 0;
  checkpoint.shard_data_fingerprint = 13;
  checkpoint.epoch_fingerprint = std::numeric_limits<std::uint64_t>::max();
  checkpoint.config_json = R"({"architecture_fingerprint":11,"config":{"a":"b"}})";
  checkpoint.state = testing::gt_state(4, testing::small_gt_config(), 3);
  checkpoint.supervised_batches_completed = completed;
  return checkpoint;
}

TEST(TrainingCheckpoint, WrittenInNewDirectoriesAsOneLineAndReadBack) {
  testing::TestFolder dir;
  const std::string path = (dir.dir / "run" / "deeper" / "model.ckpt").string();
  const LsttnTrainingCheckpoint written = checkpoint_of(5);
  write_lsttn_checkpoint(path, written);
  const std::string text = json::read_file(path);
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_NE(text.find(R"("config_json":"{\"architecture_fingerprint\":11)"), std::string::npos);
  EXPECT_EQ(check_lsttn_checkpoint(path, 11, 0, 13, std::numeric_limits<std::uint64_t>::max()), written);
  // No temporary stays beside it.
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.dir / "run" / "deeper")) ++files;
  EXPECT_EQ(files, 1u);
  // An unknown member is skipped.
  std::string extra = text;
  extra.insert(1, R"("note":[1,2],)");
  json::write_file_atomically(path, extra);
  EXPECT_EQ(check_lsttn_checkpoint(path, 11, 0, 13, std::numeric_limits<std::uint64_t>::max()), written);
}

TEST(TrainingCheckpoint, RefusalsNameThePathAndLeaveTheFile) {
  testing::TestFolder dir;
  const std::string path = (dir.dir / "state.json").string();
  const std::uint64_t epoch = std::numeric_limits<std::uint64_t>::max();
  write_lsttn_checkpoint(path, checkpoint_of(2));
  const std::string incompatible = "invalid graph temporal frame: LSTTN checkpoint " + path +
                                   " has an incompatible architecture, backbone, shard data, or epoch identity";
  EXPECT_EQ(refusal([&] { check_lsttn_checkpoint(path, 12, 0, 13, epoch); }), incompatible);
  EXPECT_EQ(refusal([&] { check_lsttn_checkpoint(path, 11, 1, 13, epoch); }), incompatible);
  EXPECT_EQ(refusal([&] { check_lsttn_checkpoint(path, 11, 0, 14, epoch); }), incompatible);
  EXPECT_EQ(refusal([&] { check_lsttn_checkpoint(path, 11, 0, 13, 0); }), incompatible);
  LsttnTrainingCheckpoint old = checkpoint_of(2);
  old.version = 2;
  write_lsttn_checkpoint(path, old);
  EXPECT_EQ(refusal([&] { check_lsttn_checkpoint(path, 11, 0, 13, epoch); }), incompatible);

  // A record that cannot be written (a diverged state) leaves the previous checkpoint whole.
  write_lsttn_checkpoint(path, checkpoint_of(3));
  const std::string before = json::read_file(path);
  LsttnTrainingCheckpoint diverged = checkpoint_of(4);
  diverged.state.parameters[1] = std::numeric_limits<double>::quiet_NaN();
  EXPECT_NE(refusal([&] { write_lsttn_checkpoint(path, diverged); }).rfind("serialization error: ", 0),
            std::string::npos);
  EXPECT_EQ(json::read_file(path), before);

  // Not JSON, a missing member.
  json::write_file_atomically(path, "{");
  EXPECT_EQ(refusal([&] { check_lsttn_checkpoint(path, 11, 0, 13, epoch); }).rfind("serialization error: ", 0), 0u);
  json::write_file_atomically(path, before.substr(0, before.find(",\"complete\"")) + "}");
  EXPECT_NE(refusal([&] { check_lsttn_checkpoint(path, 11, 0, 13, epoch); }).find("missing field `complete`"),
            std::string::npos);
  // A directory at the path is read as an io error, and is something rather than nothing.
  const std::string directory = (dir.dir / "folder.json").string();
  fs::create_directories(directory);
  EXPECT_TRUE(path_names_something(directory));
  EXPECT_EQ(refusal([&] { check_lsttn_checkpoint(directory, 11, 0, 13, epoch); }).rfind("io error: ", 0), 0u);
  EXPECT_FALSE(path_names_something((dir.dir / "absent.json").string()));
  EXPECT_TRUE(path_names_something(path));
  // A path under a regular file cannot be created.
  EXPECT_EQ(refusal([&] { write_lsttn_checkpoint(path + "/inner/x.json", checkpoint_of(1)); }).rfind("io error: ", 0),
            0u);
}

TEST(TrainingCheckpoint, TwoWritersLeaveOneWholeFile) {
  testing::TestFolder dir;
  const std::string path = (dir.dir / "shared.ckpt").string();
  const LsttnTrainingCheckpoint first = checkpoint_of(1);
  const LsttnTrainingCheckpoint second = checkpoint_of(2);
  auto writer = [&](const LsttnTrainingCheckpoint& record) {
    for (int k = 0; k < 40; ++k) write_lsttn_checkpoint(path, record);
  };
  std::thread a(writer, std::cref(first));
  std::thread b(writer, std::cref(second));
  a.join();
  b.join();
  const LsttnTrainingCheckpoint read = check_lsttn_checkpoint(path, 11, 0, 13, std::numeric_limits<std::uint64_t>::max());
  EXPECT_TRUE(read == first || read == second);
}

}  // namespace
}  // namespace vantrel::geo_st
