#include "vantrel/core/tree/builder/residual_rows.hpp"

namespace vantrel::core {

ResidualRowPool::Buffer ResidualRowPool::acquire(std::size_t rows) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    for (std::size_t i = 0; i < free_.size(); ++i) {
      if (free_[i].capacity < rows) continue;
      Buffer out = std::move(free_[i]);
      free_[i] = std::move(free_.back());
      free_.pop_back();
      return out;
    }
  }
  return {nullptr, nullptr, rows};
}

void ResidualRowPool::release(Buffer&& buffer) noexcept {
  if (!buffer.rows && !buffer.ranks) return;
  try {
    const std::lock_guard<std::mutex> lock(mutex_);
    free_.push_back(std::move(buffer));
  } catch (...) {
    // Not kept: the buffer is freed with `buffer`.
  }
}

}  // namespace vantrel::core
