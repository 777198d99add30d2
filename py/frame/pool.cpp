#include "frame/pool.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include <tbb/global_control.h>
#include <tbb/info.h>
#include <tbb/task_arena.h>

#include "frame/errors.h"

namespace vantrel::py {
namespace {

constexpr std::uint64_t kMaxWorkers = 65535;

// The process-wide cache; never destroyed, so pools outlive every caller (and static destruction).
struct PoolCache {
  std::mutex mutex;
  bool poisoned = false;
  std::unordered_map<std::uint64_t, std::shared_ptr<tbb::task_arena>> pools;
};

PoolCache& cache() {
  static PoolCache* instance = new PoolCache();
  return *instance;
}

// The pool's refusals read like the engine's refusals of a job's input, which callers already handle.
DeferredException no_pool(const std::string& reason) { return value_error_from_string("invalid input: " + reason); }

std::shared_ptr<tbb::task_arena> pool_for(std::uint64_t size) {
  PoolCache& c = cache();
  std::lock_guard<std::mutex> lock(c.mutex);
  if (c.poisoned) throw no_pool("thread-pool cache poisoned");
  try {
    auto found = c.pools.find(size);
    if (found != c.pools.end()) return found->second;
    std::shared_ptr<tbb::task_arena> pool;
    try {
      // The process-wide limit bounds every arena anyway; asking for more only makes the library
      // print a warning.
      const auto limit = static_cast<std::uint64_t>(
          tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism));
      const std::uint64_t workers = std::min({size, kMaxWorkers, std::max<std::uint64_t>(limit, 1)});
      pool = std::make_shared<tbb::task_arena>(static_cast<int>(workers));
      pool->initialize();
    } catch (const std::exception& error) {
      // Nothing is stored: the next request for this size tries again.
      throw no_pool(error.what());
    }
    c.pools.emplace(size, pool);
    return pool;
  } catch (const DeferredException&) {
    throw;
  } catch (...) {
    // A fault while the map is being changed leaves it in doubt for every later caller.
    c.poisoned = true;
    throw;
  }
}

}  // namespace

std::uint64_t resolved_pool_size(std::optional<std::uint64_t> n_threads) {
  if (n_threads) return *n_threads;
  const int available = tbb::info::default_concurrency();
  return available > 0 ? static_cast<std::uint64_t>(available) : 1;
}

void run_job_in_worker_pool(std::optional<std::uint64_t> n_threads, const std::function<void()>& job) {
  std::shared_ptr<tbb::task_arena> pool = pool_for(resolved_pool_size(n_threads));
  pool->execute(job);
}

}  // namespace vantrel::py
