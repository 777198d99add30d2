// Test-only: stands in front of the C library's rename() so a test can make one chosen call fail,
// the way a full disk or a vanished directory would halfway through a save of several files. C++
// tests link it; Python tests preload it (LD_PRELOAD) into a child interpreter. Nothing shipped
// links it, so no program of a user can reach it.

#include <fcntl.h>
#include <stdio.h>

#include <atomic>
#include <cerrno>

namespace {

std::atomic<int> renames_until_failure{0};
std::atomic<int> failure_code{0};

}  // namespace

extern "C" {

// The `countdown`-th rename() from now (1: the next one) fails with errno `code`; 0 disarms.
__attribute__((visibility("default"))) void vantrel_fail_rename(int countdown, int code) {
  failure_code.store(code);
  renames_until_failure.store(countdown);
}

__attribute__((visibility("default"))) int rename(const char* from, const char* to) noexcept {
  int left = renames_until_failure.load();
  while (left > 0 && !renames_until_failure.compare_exchange_weak(left, left - 1)) {
  }
  if (left == 1) {
    errno = failure_code.load();
    return -1;
  }
  return ::renameat(AT_FDCWD, from, AT_FDCWD, to);
}

}  // extern "C"
