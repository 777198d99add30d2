#pragma once

// Whole-file reads and atomic saves for every artifact of the module. A save never leaves a
// half-written file at the target: the text goes to a temporary file beside the file that will
// be replaced, is flushed to the disk, then renamed over it. A save that is killed before its
// rename leaves that temporary file (and, for files published together, second names of the old
// files); once a later save of the same target has replaced it, that save removes the ones whose
// writing process is gone, and only those.

#include <exception>
#include <span>
#include <string>
#include <string_view>

#include "vantrel/json/writer.hpp"

namespace vantrel::json {

// A failed file operation. `opened()` tells whether the file itself had been opened (the read or
// the write of an open file failed) or not (the path could not be opened, created or replaced);
// callers that report the two differently look at it. what() is the system's text, e.g.
// "No such file or directory (os error 2)", or a sentence of ours for refused targets.
class FileError : public std::exception {
 public:
  FileError(std::string text, int code, bool opened);
  static FileError from_errno(int code, bool opened);

  const char* what() const noexcept override { return text_.c_str(); }
  int code() const noexcept { return code_; }
  bool opened() const noexcept { return opened_; }

 private:
  std::string text_;
  int code_;
  bool opened_;
};

// Writes `text` to `path`. Symbolic links are followed to the file they name (created when it does
// not exist yet); the link itself is never replaced. A regular file is replaced atomically and
// keeps its permission bits; a character device or a FIFO that has a reader is written in place;
// any other kind of file (directory, block device, socket) is refused. A failure leaves the old
// file as it was.
void write_file_atomically(const std::string& path, std::string_view text);

// The same save of the text `produce` hands to its sink, piece by piece: a large text goes to the
// temporary file as it is made instead of being held whole (a device or FIFO still gets it whole, as
// it cannot take back a partial text). An exception from `produce` fails the save; the old file stays.
using TextProducer = std::function<void(const TextSink&)>;
void write_file_atomically(const std::string& path, const TextProducer& produce);

// Files that are published together, the last one committing the others: every target is checked
// and every temporary file written and flushed before the first rename; the renames follow the
// list's order, each one flushed to its directory before the next. A reported failure leaves every
// old file: the files a failed rename follows are put back from hard links to them made before the
// first rename (absent ones removed again); only a crash within the renames publishes some of them.
// Targets are followed through links like write_file_atomically's but must be regular files (or
// absent), on a file system that has hard links.
struct FileText {
  std::string path;
  std::string_view text;
};
void write_files_atomically(std::span<const FileText> files);

// The whole content of the file at `path`.
std::string read_file(const std::string& path);

}  // namespace vantrel::json
