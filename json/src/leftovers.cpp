// Leftovers of killed saves: names that tell their target and their writer, and their removal.

#include "leftovers.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <vector>

namespace vantrel::json::detail {

namespace {

// A process as the names record it. Process numbers and start times only mean something within one
// boot and one process namespace; `space` is a digest of both.
struct Writer {
  std::uint64_t pid = 0;
  std::uint64_t start = 0;
  std::uint32_t space = 0;
};

std::optional<std::string> read_small_file(const char* path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return text;
}

// Field 22 of /proc/<pid>/stat: the start time in clock ticks after boot. The command name before
// it is in parentheses and may itself hold spaces and parentheses, so fields are counted after the
// last ')'.
std::optional<std::uint64_t> start_time(const std::string& stat_path) {
  const std::optional<std::string> text = read_small_file(stat_path.c_str());
  if (!text) return std::nullopt;
  const std::size_t close = text->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(text->substr(close + 1));
  std::string field;
  for (int k = 3; k <= 22; ++k) {
    if (!(fields >> field)) return std::nullopt;
  }
  std::uint64_t ticks = 0;
  const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), ticks);
  if (error != std::errc() || end != field.data() + field.size()) return std::nullopt;
  return ticks;
}

// 32-bit FNV-1a.
std::uint32_t digest(std::string_view text) {
  std::uint32_t hash = 2166136261u;
  for (const char c : text) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
  return hash;
}

// This process, or nothing when /proc does not tell. Read on every call: a forked child is another
// writer than its parent.
std::optional<Writer> this_writer() {
  const std::optional<std::string> boot = read_small_file("/proc/sys/kernel/random/boot_id");
  char names[256];
  const ssize_t length = ::readlink("/proc/self/ns/pid", names, sizeof names);
  const std::optional<std::uint64_t> start = start_time("/proc/self/stat");
  if (!boot || boot->empty() || length <= 0 || !start) return std::nullopt;
  return Writer{static_cast<std::uint64_t>(::getpid()), *start,
                digest(*boot + std::string(names, static_cast<std::size_t>(length)))};
}

std::string hex8(std::uint32_t value) {
  static const char digits[] = "0123456789abcdef";
  std::string out(8, '0');
  for (int k = 7; k >= 0; --k, value >>= 4) out[static_cast<std::size_t>(k)] = digits[value & 15u];
  return out;
}

bool parse_decimal(std::string_view text, std::uint64_t& out) {
  if (text.empty() || text.size() > 20) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  return error == std::errc() && end == text.data() + text.size();
}

bool parse_hex8(std::string_view text, std::uint32_t& out) {
  if (text.size() != 8) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out, 16);
  return error == std::errc() && end == text.data() + text.size();
}

// The writer of `entry` when it is a name leftover_name gives for the target named `target`:
// exactly "." + target + ".tmp-" or ".old-", then five fields, each of its own form. Any other name
// (another target's, one of an older form, one a user made) is nothing.
std::optional<Writer> writer_of(std::string_view entry, std::string_view target) {
  if (entry.size() < target.size() + 2 || entry[0] != '.' || entry.substr(1, target.size()) != target ||
      entry[target.size() + 1] != '.') {
    return std::nullopt;
  }
  std::string_view rest = entry.substr(target.size() + 2);
  if (rest.substr(0, 4) != "tmp-" && rest.substr(0, 4) != "old-") return std::nullopt;
  rest.remove_prefix(4);
  std::vector<std::string_view> fields;
  while (true) {
    const std::size_t dash = rest.find('-');
    fields.push_back(rest.substr(0, dash));
    if (dash == std::string_view::npos) break;
    rest.remove_prefix(dash + 1);
  }
  Writer writer;
  std::uint64_t serial = 0;
  if (fields.size() != 5 || !parse_decimal(fields[0], writer.pid) || !parse_decimal(fields[1], writer.start) ||
      !parse_hex8(fields[2], writer.space) || !parse_decimal(fields[3], serial) ||
      !parse_decimal(fields[4], serial)) {
    return std::nullopt;
  }
  return writer;
}

// Gone only when that is certain: a writer of another boot or namespace (another machine sharing
// the folder, a container) cannot be judged from here and counts as alive.
bool is_gone(const Writer& writer, const Writer& self) {
  if (writer.space != self.space || writer.pid == 0 || writer.pid > static_cast<std::uint64_t>(INT32_MAX)) {
    return false;
  }
  const pid_t pid = static_cast<pid_t>(writer.pid);
  if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
  // A process of that number runs: the writer only if it started when the writer did.
  const std::optional<std::uint64_t> start = start_time("/proc/" + std::to_string(writer.pid) + "/stat");
  return start && *start != writer.start;
}

class Directory {
 public:
  explicit Directory(const std::filesystem::path& path)
      : fd_(::open(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (fd_ >= 0) {
      // fdopendir takes over its own descriptor, so that fd_ stays usable for the *at calls.
      const int listing = ::dup(fd_);
      if (listing >= 0) {
        stream_ = ::fdopendir(listing);
        if (!stream_) ::close(listing);
      }
    }
  }
  ~Directory() {
    if (stream_) ::closedir(stream_);
    if (fd_ >= 0) ::close(fd_);
  }
  Directory(const Directory&) = delete;
  Directory& operator=(const Directory&) = delete;

  int fd() const { return fd_; }
  DIR* stream() const { return stream_; }

 private:
  int fd_ = -1;
  DIR* stream_ = nullptr;
};

}  // namespace

std::string leftover_name(const std::filesystem::path& target, std::string_view kind, std::string_view serial) {
  const std::optional<Writer> self = this_writer();
  // A writer this process cannot name is written so that no later save takes it for a judgeable one.
  const std::string writer = self ? std::to_string(self->pid) + "-" + std::to_string(self->start) + "-" +
                                        hex8(self->space)
                                  : std::to_string(::getpid()) + "-0-unknown";
  return "." + target.filename().string() + "." + std::string(kind) + "-" + writer + "-" + std::string(serial);
}

void remove_leftovers(const std::filesystem::path& target) noexcept {
  try {
    const std::optional<Writer> self = this_writer();
    if (!self) return;
    const std::string name = target.filename().string();
    Directory directory(target.parent_path());
    if (!directory.stream()) return;
    std::vector<std::string> stale;
    while (const dirent* entry = ::readdir(directory.stream())) {
      const std::optional<Writer> writer = writer_of(entry->d_name, name);
      if (writer && is_gone(*writer, *self)) stale.emplace_back(entry->d_name);
    }
    for (const std::string& entry : stale) {
      // Only what a save makes: a regular file (a temporary, or a second name of an old target).
      // A link is never followed, whatever its name.
      struct stat status {};
      if (::fstatat(directory.fd(), entry.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(status.st_mode)) {
        continue;
      }
      ::unlinkat(directory.fd(), entry.c_str(), 0);
    }
  } catch (...) {
    // Best effort: the save itself has succeeded.
  }
}

}  // namespace vantrel::json::detail
