// Atomic saves and whole-file reads.

#include "vantrel/json/file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "leftovers.hpp"

namespace vantrel::json {

FileError::FileError(std::string text, int code, bool opened)
    : text_(std::move(text)), code_(code), opened_(opened) {}

FileError FileError::from_errno(int code, bool opened) {
  return FileError(std::system_category().message(code) + " (os error " + std::to_string(code) + ")", code,
                   opened);
}

namespace {

[[noreturn]] void fail(int code, bool opened = false) { throw FileError::from_errno(code, opened); }

void check_path(const std::string& path) {
  if (path.find('\0') != std::string::npos) {
    throw FileError("file name contained an unexpected NUL byte", EINVAL, false);
  }
}

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  // Closes now; returns the errno of a failed close, 0 on success.
  int close() {
    const int fd = std::exchange(fd_, -1);
    return ::close(fd) == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

void write_all(int fd, std::string_view text) {
  const char* data = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(errno, true);
    }
    data += n;
    left -= static_cast<std::size_t>(n);
  }
}

// The file a save writes: `path` itself, or the end of the chain of symbolic links that starts
// there. Linux gives up on chains longer than 40 links; so do we.
struct Target {
  std::filesystem::path path;
  bool exists = false;
  struct stat status {};
};

Target resolve_target(const std::string& path) {
  Target target;
  target.path = path;
  for (int hops = 0; hops <= 40; ++hops) {
    if (::lstat(target.path.c_str(), &target.status) != 0) {
      if (errno == ENOENT) return target;
      fail(errno);
    }
    if (!S_ISLNK(target.status.st_mode)) {
      target.exists = true;
      return target;
    }
    std::string link(static_cast<std::size_t>(target.status.st_size > 0 ? target.status.st_size : 255) + 1, '\0');
    while (true) {
      const ssize_t n = ::readlink(target.path.c_str(), link.data(), link.size());
      if (n < 0) fail(errno);
      if (static_cast<std::size_t>(n) < link.size()) {
        link.resize(static_cast<std::size_t>(n));
        break;
      }
      link.resize(link.size() * 2);
    }
    const std::filesystem::path next(link);
    target.path = next.is_absolute() ? next : target.path.parent_path() / next;
  }
  fail(ELOOP);
}

// A new hidden entry beside `target`, made by `make(path)` under a name no other save uses; `make`
// returns false with errno set when it could not, EEXIST meaning the name is taken. The name tells
// a later save of the same target whose entry it is (detail::leftover_name).
template <class Make>
std::filesystem::path make_beside(const std::filesystem::path& target, const char* kind, Make make) {
  static std::atomic<unsigned> counter{0};
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string serial = std::to_string(counter++) + "-" + std::to_string(random());
    std::filesystem::path path = target.parent_path() / detail::leftover_name(target, kind, serial);
    if (make(path)) return path;
    if (errno != EEXIST) fail(errno);
  }
  fail(EEXIST);
}

// A temporary file beside the target, removed unless it was renamed over the target.
class TemporaryFile {
 public:
  explicit TemporaryFile(const std::filesystem::path& target) {
    path_ = make_beside(target, "tmp", [&](const std::filesystem::path& path) {
      fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      return fd_ >= 0;
    });
  }
  ~TemporaryFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!renamed_) ::unlink(path_.c_str());
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  void append(std::string_view text) { write_all(fd_, text); }

  // Flushes what was written to the disk and closes the file.
  void finish() {
    if (::fsync(fd_) != 0) fail(errno, true);
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) fail(errno, true);
  }

  void write(std::string_view text) {
    append(text);
    finish();
  }

  void replace(const Target& target) {
    // An existing file keeps its permission bits; a new one gets 0666 less the creation mask.
    if (target.exists) ::chmod(path_.c_str(), target.status.st_mode & 07777);
    if (::rename(path_.c_str(), target.path.c_str()) != 0) fail(errno);
    renamed_ = true;
  }

 private:
  std::filesystem::path path_;
  int fd_ = -1;
  bool renamed_ = false;
};

// A second name (a hard link) beside a file that a save is about to replace, so that the file can be
// put back if the save fails later; removed when it was not needed.
class PreviousFile {
 public:
  explicit PreviousFile(const std::filesystem::path& target)
      : path_(make_beside(target, "old", [&](const std::filesystem::path& path) {
          return ::link(target.c_str(), path.c_str()) == 0;
        })) {}
  ~PreviousFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  PreviousFile(const PreviousFile&) = delete;
  PreviousFile& operator=(const PreviousFile&) = delete;

  // Best effort: the save already reports the failure that called for it.
  void restore(const std::filesystem::path& target) {
    if (::rename(path_.c_str(), target.c_str()) == 0) path_.clear();
  }

 private:
  std::filesystem::path path_;
};

// Devices and FIFOs are written where they are: replacing them by a plain file would take the
// device away from every other program. A FIFO without a reader fails (ENXIO) instead of blocking.
void write_in_place(const Target& target, std::string_view text) {
  Descriptor file(::open(target.path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (file.get() < 0) fail(errno);
  const int flags = ::fcntl(file.get(), F_GETFL);
  if (flags < 0 || ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) fail(errno, true);
  write_all(file.get(), text);
  if (const int code = file.close(); code != 0) fail(code, true);
}

// The target of a single-file save, checked: true when it is a device or FIFO to be written in place,
// false when it is a regular file (or nothing yet) to be replaced.
bool written_in_place(const Target& target) {
  if (!target.exists) return false;
  const mode_t kind = target.status.st_mode & S_IFMT;
  if (kind == S_IFCHR || kind == S_IFIFO) return true;
  if (kind == S_IFDIR) fail(EISDIR);
  if (kind != S_IFREG) {
    throw FileError("cannot write to " + target.path.string() +
                        ": it is neither a regular file, a character device nor a FIFO",
                    EINVAL, false);
  }
  // Replacing by rename would bypass a write-protected file; refuse it as opening it would.
  if (::access(target.path.c_str(), W_OK) != 0) fail(errno);
  return false;
}

}  // namespace

void write_file_atomically(const std::string& path, std::string_view text) {
  check_path(path);
  const Target target = resolve_target(path);
  if (written_in_place(target)) {
    write_in_place(target, text);
    return;
  }
  TemporaryFile temporary(target.path);
  temporary.write(text);
  temporary.replace(target);
  detail::remove_leftovers(target.path);
}

void write_file_atomically(const std::string& path, const TextProducer& produce) {
  check_path(path);
  const Target target = resolve_target(path);
  if (written_in_place(target)) {
    std::string text;
    produce([&](std::string_view piece) { text.append(piece); });
    write_in_place(target, text);
    return;
  }
  TemporaryFile temporary(target.path);
  produce([&](std::string_view piece) { temporary.append(piece); });
  temporary.finish();
  temporary.replace(target);
  detail::remove_leftovers(target.path);
}

namespace {

// Loads read what saves leave: a regular file, or a FIFO another program writes into. Any other
// kind of file is refused before it is opened: a device such as /dev/zero never ends, and opening
// some devices already acts on them. A directory opens and then fails to read, as it always has.
bool readable_kind(mode_t mode) { return S_ISREG(mode) || S_ISFIFO(mode) || S_ISDIR(mode); }

[[noreturn]] void refuse_kind(const std::string& path) {
  throw FileError("cannot read from " + path + ": it is neither a regular file nor a FIFO", EINVAL, false);
}

}  // namespace

void write_files_atomically(std::span<const FileText> files) {
  std::vector<Target> targets;
  for (const FileText& file : files) {
    check_path(file.path);
    Target target = resolve_target(file.path);
    if (target.exists) {
      const mode_t kind = target.status.st_mode & S_IFMT;
      if (kind == S_IFDIR) fail(EISDIR);
      if (kind != S_IFREG) {
        throw FileError("cannot replace " + target.path.string() + ": it is not a regular file", EINVAL, false);
      }
      if (::access(target.path.c_str(), W_OK) != 0) fail(errno);
    }
    targets.push_back(std::move(target));
  }
  std::vector<std::unique_ptr<TemporaryFile>> temporaries;
  for (std::size_t k = 0; k < files.size(); ++k) {
    temporaries.push_back(std::make_unique<TemporaryFile>(targets[k].path));
    temporaries.back()->write(files[k].text);
  }
  // Every file but the last may have to be put back when a later rename fails.
  std::vector<std::unique_ptr<PreviousFile>> previous(files.size());
  for (std::size_t k = 0; k + 1 < files.size(); ++k) {
    if (targets[k].exists) previous[k] = std::make_unique<PreviousFile>(targets[k].path);
  }
  std::size_t replaced = 0;
  try {
    for (std::size_t k = 0; k < files.size(); ++k) {
      temporaries[k]->replace(targets[k]);
      ++replaced;
      // The rename reaches the disk before the next file's, so the last file never lands alone.
      if (k + 1 < files.size()) {
        const std::filesystem::path parent = targets[k].path.parent_path();
        Descriptor directory(::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (directory.get() < 0 || ::fsync(directory.get()) != 0) fail(errno);
      }
    }
  } catch (...) {
    // The old set stands again: replaced files go back, files that were absent go away.
    for (std::size_t k = replaced; k-- > 0;) {
      if (previous[k]) {
        previous[k]->restore(targets[k].path);
      } else {
        ::unlink(targets[k].path.c_str());
      }
    }
    throw;
  }
  for (const Target& target : targets) detail::remove_leftovers(target.path);
}

std::string read_file(const std::string& path) {
  check_path(path);
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) fail(errno);
  if (!readable_kind(status.st_mode)) refuse_kind(path);
  Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) fail(errno);
  // The path may have been replaced since it was looked at.
  if (::fstat(file.get(), &status) != 0) fail(errno, true);
  if (!readable_kind(status.st_mode)) refuse_kind(path);
  std::string text;
  char buffer[65536];
  while (true) {
    const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(errno, true);
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

}  // namespace vantrel::json
