// Test-only: stands in front of the C library's rename() so a test can make one chosen call fail,
// the way a full disk or a vanished directory would halfway through a save of several files, or
// kill the process at that call, the way a crash or a kill -9 would just before a save publishes. C++
// tests link it; Python tests preload it (LD_PRELOAD) into a child interpreter. Nothing shipped
// links it, so no program of a user can reach it.

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>

#include <atomic>
#include <cerrno>

namespace {

std::atomic<int> renames_until_failure{0};
std::atomic<int> failure_code{0};
std::atomic<bool> failure_kills{false};

}  // namespace

extern "C" {

// The `countdown`-th rename() from now (1: the next one) fails with errno `code`; 0 disarms.
__attribute__((visibility("default"))) void vantrel_fail_rename(int countdown, int code) {
  failure_code.store(code);
  failure_kills.store(false);
  renames_until_failure.store(countdown);
}

// The `countdown`-th rename() from now kills this process (SIGKILL) instead of renaming.
__attribute__((visibility("default"))) void vantrel_kill_at_rename(int countdown) {
  failure_kills.store(true);
  renames_until_failure.store(countdown);
}

__attribute__((visibility("default"))) int rename(const char* from, const char* to) noexcept {
  int left = renames_until_failure.load();
  while (left > 0 && !renames_until_failure.compare_exchange_weak(left, left - 1)) {
  }
  if (left == 1) {
    if (failure_kills.load()) ::raise(SIGKILL);
    errno = failure_code.load();
    return -1;
  }
  return ::renameat(AT_FDCWD, from, AT_FDCWD, to);
}

}  // extern "C"
