#pragma once

// A hash index from 64-bit ids to positions: open addressing with linear probing over a power-of-
// two table at most half full, so lookups by id stay a few memory reads however the ids are
// spread (the ids go through SplitMix64's finaliser first).

#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <optional>
#include <vector>

namespace vantrel::neural {

class IdIndex {
 public:
  IdIndex() = default;
  // Room for `expected` ids without growing.
  explicit IdIndex(std::size_t expected) { reserve(expected); }

  std::size_t size() const noexcept { return size_; }

  // The position stored for `id`, if any.
  std::optional<std::size_t> find(std::uint64_t id) const noexcept {
    if (slots_.empty()) return std::nullopt;
    for (std::size_t s = slot_of(id);; s = (s + 1) & mask_) {
      const Slot& slot = slots_[s];
      if (slot.position_plus_one == 0) return std::nullopt;
      if (slot.id == id) return slot.position_plus_one - 1;
    }
  }

  // Stores `position` for a new id and returns it; for an id already present, returns the stored
  // position and stores nothing.
  std::size_t insert(std::uint64_t id, std::size_t position) {
    if ((size_ + 1) * 2 > slots_.size()) grow();
    for (std::size_t s = slot_of(id);; s = (s + 1) & mask_) {
      Slot& slot = slots_[s];
      if (slot.position_plus_one == 0) {
        slot.id = id;
        slot.position_plus_one = position + 1;
        ++size_;
        return position;
      }
      if (slot.id == id) return slot.position_plus_one - 1;
    }
  }

  void reserve(std::size_t expected) {
    if (expected > std::numeric_limits<std::size_t>::max() / 4) throw std::bad_alloc();
    std::size_t capacity = 16;
    while (capacity < expected * 2) {
      capacity *= 2;
    }
    if (capacity > slots_.size()) rehash(capacity);
  }

 private:
  struct Slot {
    std::uint64_t id = 0;
    std::size_t position_plus_one = 0;  // 0 marks an empty slot
  };

  static std::uint64_t mix(std::uint64_t z) noexcept {
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  std::size_t slot_of(std::uint64_t id) const noexcept { return static_cast<std::size_t>(mix(id)) & mask_; }

  void grow() { rehash(slots_.empty() ? 16 : slots_.size() * 2); }
  void rehash(std::size_t capacity) {
    std::vector<Slot> old(capacity);
    old.swap(slots_);
    mask_ = capacity - 1;
    size_ = 0;
    for (const Slot& slot : old) {
      if (slot.position_plus_one != 0) insert(slot.id, slot.position_plus_one - 1);
    }
  }

  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
  std::size_t size_ = 0;
};

}  // namespace vantrel::neural
