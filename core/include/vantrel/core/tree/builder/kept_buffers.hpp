#pragma once
// Buffers of a fit's nodes kept for reuse by later nodes and trees instead of being returned to the
// system (fresh pages cost a fault each).

#include <cstddef>
#include <limits>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace vantrel::core {

// Kept buffers (any movable type with a `capacity` in entries), up to `max_entries` entries in all:
// over the limit the smallest go first. Safe to use from several workers.
template <class Buffer>
class KeptBuffers {
 public:
  explicit KeptBuffers(std::size_t max_entries = std::numeric_limits<std::size_t>::max())
      : max_entries_(max_entries) {}

  // The smallest kept buffer that holds `entries`, if any.
  std::optional<Buffer> take(std::size_t entries) {
    const std::lock_guard<std::mutex> lock(mutex_);
    std::size_t best = free_.size();
    for (std::size_t i = 0; i < free_.size(); ++i) {
      if (free_[i].capacity >= entries && (best == free_.size() || free_[i].capacity < free_[best].capacity)) best = i;
    }
    if (best == free_.size()) return std::nullopt;
    kept_ -= free_[best].capacity;
    Buffer out = std::move(free_[best]);
    free_[best] = std::move(free_.back());
    free_.pop_back();
    return out;
  }

  // Keeps `buffer` within the limit (drops it when even that fails).
  void keep(Buffer&& buffer) noexcept {
    if (buffer.capacity == 0 || buffer.capacity > max_entries_) return;
    try {
      const std::lock_guard<std::mutex> lock(mutex_);
      free_.push_back(std::move(buffer));
      kept_ += free_.back().capacity;
      while (kept_ > max_entries_) {
        std::size_t smallest = 0;
        for (std::size_t i = 1; i < free_.size(); ++i) {
          if (free_[i].capacity < free_[smallest].capacity) smallest = i;
        }
        kept_ -= free_[smallest].capacity;
        free_[smallest] = std::move(free_.back());
        free_.pop_back();
      }
    } catch (...) {
      // Not kept: the buffer is freed with `buffer`.
    }
  }

  // Entries held for reuse.
  std::size_t kept_entries() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return kept_;
  }

 private:
  std::size_t max_entries_;
  mutable std::mutex mutex_;
  std::vector<Buffer> free_;
  std::size_t kept_ = 0;
};

}  // namespace vantrel::core
