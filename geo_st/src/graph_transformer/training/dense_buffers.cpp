#include "graph_transformer/training/dense_buffers.hpp"

#include <map>
#include <mutex>

namespace vantrel::geo_st {

namespace {

constexpr std::size_t pooled_bytes = std::size_t{1} << 16;
constexpr std::size_t page = 4096;

struct Pool {
  std::mutex guard;
  std::multimap<std::size_t, void*> free;  // by rounded size
};

Pool& pool() {
  static Pool* instance = new Pool();  // never destroyed: blocks may be given back at exit
  return *instance;
}

std::size_t rounded(std::size_t bytes) { return (bytes + page - 1) / page * page; }

}  // namespace

void* take_dense_buffer(std::size_t bytes) {
  if (bytes < pooled_bytes) return ::operator new(bytes);
  const std::size_t size = rounded(bytes);
  Pool& p = pool();
  {
    const std::lock_guard<std::mutex> lock(p.guard);
    const auto found = p.free.find(size);
    if (found != p.free.end()) {
      void* block = found->second;
      p.free.erase(found);
      return block;
    }
  }
  return ::operator new(size);
}

void give_dense_buffer(void* block, std::size_t bytes) noexcept {
  if (block == nullptr) return;
  if (bytes < pooled_bytes) {
    ::operator delete(block);
    return;
  }
  Pool& p = pool();
  try {
    const std::lock_guard<std::mutex> lock(p.guard);
    p.free.emplace(rounded(bytes), block);
  } catch (...) {
    ::operator delete(block);  // no room to remember it: let it go
  }
}

void trim_dense_buffers() noexcept {
  Pool& p = pool();
  std::multimap<std::size_t, void*> blocks;
  {
    const std::lock_guard<std::mutex> lock(p.guard);
    blocks.swap(p.free);
  }
  for (const auto& [size, block] : blocks) ::operator delete(block);
}

}  // namespace vantrel::geo_st
