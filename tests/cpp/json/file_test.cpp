// Atomic saves onto every kind of target: plain files, links (dangling, chained, looping),
// devices, FIFOs and directories; loads from regular files and FIFOs only.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "vantrel/json/file.hpp"

namespace fs = std::filesystem;
using vantrel::json::FileError;
using vantrel::json::read_file;
using vantrel::json::write_file_atomically;
using vantrel::json::write_files_atomically;

// tests/cpp/support/rename_fault.cpp: the countdown-th rename() from now fails with errno `code`,
// or kills the process.
extern "C" void vantrel_fail_rename(int countdown, int code);
extern "C" void vantrel_kill_at_rename(int countdown);

namespace {

class FileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("vantrel_file_test_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  // Only the target may be left in the folder: no temporary file survives a save.
  std::size_t entries() const { return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir_), {})); }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(dir_)) out.push_back(entry.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  // The hidden entries beside `target`, the way saves name them.
  std::vector<std::string> leftovers_of(const std::string& target) const {
    std::vector<std::string> out;
    for (const std::string& name : names()) {
      if (name.rfind("." + target + ".tmp-", 0) == 0 || name.rfind("." + target + ".old-", 0) == 0) out.push_back(name);
    }
    return out;
  }

  fs::path dir_;
};

TEST_F(FileTest, ReplacesRegularFileAndKeepsItsMode) {
  write_file_atomically(path("a.json"), "old");
  fs::permissions(path("a.json"), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  write_file_atomically(path("a.json"), "new");
  EXPECT_EQ(read_file(path("a.json")), "new");
  EXPECT_EQ(fs::status(path("a.json")).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(entries(), 1u);
}

TEST_F(FileTest, LinksAreFollowedNeverReplaced) {
  struct Case {
    const char* name;
    std::string link_target;  // relative to the test folder
    bool create_target;
  };
  const Case cases[] = {{"existing", "target.json", true}, {"dangling", "missing.json", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    if (c.create_target) write_file_atomically(path(c.link_target), "old");
    fs::create_symlink(c.link_target, path("link.json"));
    write_file_atomically(path("link.json"), "saved");
    EXPECT_TRUE(fs::is_symlink(path("link.json")));
    EXPECT_EQ(read_file(path(c.link_target)), "saved");
    EXPECT_EQ(read_file(path("link.json")), "saved");
  }
}

TEST_F(FileTest, ChainOfLinksReachesTheFileAtItsEnd) {
  fs::create_directories(dir_ / "sub");
  fs::create_symlink("sub/second", path("first"));
  fs::create_symlink("../final.json", path("sub/second"));
  write_file_atomically(path("first"), "chained");
  EXPECT_TRUE(fs::is_symlink(path("first")));
  EXPECT_TRUE(fs::is_symlink(path("sub/second")));
  EXPECT_EQ(read_file(path("final.json")), "chained");
}

TEST_F(FileTest, RefusedTargetsLeaveEverythingAsItWas) {
  fs::create_symlink("loop_b", path("loop_a"));
  fs::create_symlink("loop_a", path("loop_b"));
  fs::create_directories(dir_ / "folder");
  fs::create_symlink("no_such_folder/x.json", path("into_missing_folder"));
  struct Case {
    const char* target;
    int code;
  };
  const Case cases[] = {{"loop_a", ELOOP}, {"folder", EISDIR}, {"into_missing_folder", ENOENT}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    try {
      write_file_atomically(path(c.target), "text");
      ADD_FAILURE() << "no error";
    } catch (const FileError& error) {
      EXPECT_EQ(error.code(), c.code);
      EXPECT_FALSE(error.opened());
    }
  }
  EXPECT_TRUE(fs::is_symlink(path("loop_a")));
  EXPECT_TRUE(fs::is_directory(path("folder")));
  EXPECT_TRUE(fs::is_symlink(path("into_missing_folder")));
  EXPECT_EQ(entries(), 4u);
}

TEST_F(FileTest, CharacterDeviceIsWrittenInPlace) {
  // /dev/null through a link: the device stays a device.
  fs::create_symlink("/dev/null", path("null_link"));
  write_file_atomically(path("null_link"), "discarded");
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
  EXPECT_TRUE(fs::is_symlink(path("null_link")));
}

TEST_F(FileTest, FifoWithoutReaderIsRefusedWithoutBlocking) {
  ASSERT_EQ(::mkfifo(path("pipe").c_str(), 0600), 0);
  try {
    write_file_atomically(path("pipe"), "text");
    ADD_FAILURE() << "no error";
  } catch (const FileError& error) {
    EXPECT_EQ(error.code(), ENXIO);
  }
  EXPECT_TRUE(fs::is_fifo(path("pipe")));
}

TEST_F(FileTest, FifoWithReaderReceivesTheText) {
  ASSERT_EQ(::mkfifo(path("pipe").c_str(), 0600), 0);
  const int reader = ::open(path("pipe").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  write_file_atomically(path("pipe"), "through the pipe");
  char buffer[64] = {};
  const ssize_t n = ::read(reader, buffer, sizeof buffer);
  ::close(reader);
  EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0), "through the pipe");
  EXPECT_TRUE(fs::is_fifo(path("pipe")));
}

// A text produced piece by piece lands whole, as a finished text would; a producer that fails midway
// leaves the old file and no temporary file; a FIFO still gets the whole text in one go.
TEST_F(FileTest, ProducedTextIsSavedWholeOrNotAtAll) {
  const auto pieces = [](const vantrel::json::TextSink& sink) {
    for (const char* piece : {"one ", "two ", "three"}) sink(piece);
  };
  const auto failing = [](const vantrel::json::TextSink& sink) {
    sink("partial");
    throw std::runtime_error("producer failed");
  };
  write_file_atomically(path("a.json"), "old");
  write_file_atomically(path("a.json"), pieces);
  EXPECT_EQ(read_file(path("a.json")), "one two three");
  EXPECT_THROW(write_file_atomically(path("a.json"), failing), std::runtime_error);
  EXPECT_EQ(read_file(path("a.json")), "one two three");
  EXPECT_EQ(entries(), 1u);

  ASSERT_EQ(::mkfifo(path("pipe").c_str(), 0600), 0);
  const int reader = ::open(path("pipe").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  EXPECT_THROW(write_file_atomically(path("pipe"), failing), std::runtime_error);
  write_file_atomically(path("pipe"), pieces);
  char buffer[64] = {};
  const ssize_t n = ::read(reader, buffer, sizeof buffer);
  ::close(reader);
  EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0), "one two three");
}

TEST_F(FileTest, ReadErrorsNameTheSystemCause) {
  try {
    read_file(path("absent.json"));
    ADD_FAILURE() << "no error";
  } catch (const FileError& error) {
    EXPECT_STREQ(error.what(), "No such file or directory (os error 2)");
    EXPECT_FALSE(error.opened());
  }
  EXPECT_THROW(write_file_atomically(std::string("a\0b", 3), "x"), FileError);
}

// A set of files fails at any of its renames and leaves the old set: the files already replaced are
// put back, the one that was absent is removed again, and no temporary file or link stays behind.
TEST_F(FileTest, FilesPublishedTogetherAreAllKeptWhenARenameFails) {
  write_file_atomically(path("a"), "old a");
  write_file_atomically(path("c"), "old c");
  const std::string texts[] = {"new a", "new b", "new c"};
  const vantrel::json::FileText files[] = {{path("a"), texts[0]}, {path("b"), texts[1]}, {path("c"), texts[2]}};
  for (int failing = 1; failing <= 3; ++failing) {
    SCOPED_TRACE(failing);
    vantrel_fail_rename(failing, EIO);
    try {
      write_files_atomically(files);
      ADD_FAILURE() << "no error";
    } catch (const FileError& error) {
      EXPECT_EQ(error.code(), EIO);
    }
    vantrel_fail_rename(0, 0);
    EXPECT_EQ(read_file(path("a")), "old a");
    EXPECT_FALSE(fs::exists(path("b")));
    EXPECT_EQ(read_file(path("c")), "old c");
    EXPECT_EQ(entries(), 2u);
  }
  write_files_atomically(files);
  for (const auto& file : files) EXPECT_EQ(read_file(file.path), file.text);
  EXPECT_EQ(entries(), 3u);
}

// Loads read regular files and FIFOs, as saves write them. A device is refused before it is read:
// /dev/zero would fill memory, /dev/urandom too, and a link does not hide what it points to.
TEST_F(FileTest, ReadsRefuseDevicesBeforeReadingThem) {
  fs::create_symlink("/dev/zero", path("zero_link"));
  for (const std::string& device : std::vector<std::string>{"/dev/zero", "/dev/urandom", "/dev/null", path("zero_link")}) {
    SCOPED_TRACE(device);
    try {
      read_file(device);
      ADD_FAILURE() << "no error";
    } catch (const FileError& error) {
      EXPECT_EQ(std::string(error.what()), "cannot read from " + device + ": it is neither a regular file nor a FIFO");
      EXPECT_EQ(error.code(), EINVAL);
      EXPECT_FALSE(error.opened());
    }
  }
}

TEST_F(FileTest, FifoIsReadToItsEnd) {
  ASSERT_EQ(::mkfifo(path("pipe").c_str(), 0600), 0);
  std::thread writer([&] {
    const int fd = ::open(path("pipe").c_str(), O_WRONLY);
    if (fd < 0) return;
    const std::string text = "[1, 2, 3]";
    EXPECT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fd);
  });
  EXPECT_EQ(read_file(path("pipe")), "[1, 2, 3]");
  writer.join();
}

// Runs `save` in a child process that is killed at its `rename`-th rename(), as a save killed
// just before it publishes.
void killed_during(int rename, const std::function<void()>& save) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    vantrel_kill_at_rename(rename);
    try {
      save();
    } catch (...) {
    }
    ::_exit(3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
}

// The temporary file of a killed save, and the second name a killed save of several files keeps of
// an old file, stay beside their targets until the next save of that same target, which removes
// them; a save of another target in the folder leaves them.
TEST_F(FileTest, LeftoversOfKilledSavesGoWithTheNextSaveOfTheirTarget) {
  write_file_atomically(path("a.json"), "old a");
  killed_during(1, [&] { write_file_atomically(path("a.json"), std::string(4096, 'x')); });
  const std::string texts[] = {"new a", "new b"};
  const vantrel::json::FileText files[] = {{path("a.json"), texts[0]}, {path("b.json"), texts[1]}};
  killed_during(2, [&] { write_files_atomically(files); });
  // a.json was published and its second name kept; b.json's temporary file waits for its rename.
  EXPECT_EQ(read_file(path("a.json")), "new a");
  EXPECT_EQ(leftovers_of("a.json").size(), 2u);
  EXPECT_EQ(leftovers_of("b.json").size(), 1u);

  write_file_atomically(path("c.json"), "c");
  EXPECT_EQ(entries(), 5u);
  write_file_atomically(path("a.json"), "a again");
  EXPECT_EQ(names(), (std::vector<std::string>{leftovers_of("b.json")[0], "a.json", "c.json"}));
  write_files_atomically(files);
  EXPECT_EQ(names(), (std::vector<std::string>{"a.json", "b.json", "c.json"}));
}

// Only entries whose writer is certainly gone are removed: a save still running in another process,
// a name of another form, another machine's or namespace's writer, and a link that looks like a
// leftover all stay; a number reused by a later process does not keep a dead writer's file.
TEST_F(FileTest, LeftoversOfLiveOrUnknownWritersStay) {
  write_file_atomically(path("a.json"), "old a");
  killed_during(1, [&] { write_file_atomically(path("a.json"), "killed"); });
  ASSERT_EQ(leftovers_of("a.json").size(), 1u);
  // ".a.json.tmp-{pid}-{start}-{space}-{serial}-{random}" of the dead writer.
  const std::string dead = leftovers_of("a.json")[0];
  std::vector<std::string> fields;
  std::stringstream split(dead.substr(std::string(".a.json.tmp-").size()));
  for (std::string field; std::getline(split, field, '-');) fields.push_back(field);
  ASSERT_EQ(fields.size(), 5u);
  const std::string space = fields[2];
  const std::string other_space = space == "00000000" ? "00000001" : "00000000";
  const std::string reused = ".a.json.tmp-" + std::to_string(::getpid()) + "-1-" + space + "-7-7";
  const std::vector<std::string> kept = {
      ".a.json.tmp-" + fields[0] + "-" + fields[3] + "-" + fields[4],  // the form older saves wrote
      ".a.json.tmp-" + fields[0] + "-" + fields[1] + "-" + other_space + "-1-1",
      ".a.json.bak.tmp-" + fields[0] + "-" + fields[1] + "-" + space + "-1-1",
  };
  for (const std::string& name : kept) std::ofstream(path(name)) << "kept";
  std::ofstream(path(reused)) << "gone";
  const std::string link = ".a.json.old-" + fields[0] + "-" + fields[1] + "-" + space + "-2-2";
  write_file_atomically(path("outside.json"), "pointed at");
  fs::create_symlink("outside.json", path(link));

  // A writer in another process, held inside its save until this process has saved.
  int gate[2];
  ASSERT_EQ(::pipe(gate), 0);
  const pid_t live = ::fork();
  ASSERT_GE(live, 0);
  if (live == 0) {
    ::close(gate[1]);
    write_file_atomically(path("a.json"), [&](const vantrel::json::TextSink& sink) {
      sink("live ");
      char byte = 0;
      if (::read(gate[0], &byte, 1) != 1) ::_exit(4);
      sink("writer");
    });
    ::_exit(0);
  }
  ::close(gate[0]);
  while (leftovers_of("a.json").size() < 5u + 1u) ::usleep(1000);  // the live writer's temporary exists

  write_file_atomically(path("a.json"), "this process");
  std::vector<std::string> expected = kept;
  expected.push_back(link);
  std::vector<std::string> now = leftovers_of("a.json");
  for (const std::string& name : {dead, reused}) {
    EXPECT_EQ(std::count(now.begin(), now.end(), name), 0) << name;
  }
  EXPECT_EQ(now.size(), 4u);  // the older form, the other space, the link and the live writer's temporary
  for (const std::string& name : expected) EXPECT_TRUE(fs::exists(fs::symlink_status(path(name)))) << name;
  EXPECT_EQ(read_file(path("outside.json")), "pointed at");

  ASSERT_EQ(::write(gate[1], "g", 1), 1);
  ::close(gate[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(live, &status, 0), live);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(read_file(path("a.json")), "live writer");
}

}  // namespace
