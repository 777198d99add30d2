// Sizes beyond what the process can hold are refused as allocation failures that name the
// arguments asking for them.

#include <cstddef>
#include <limits>
#include <new>
#include <string>
#include <type_traits>

#include <gtest/gtest.h>

#include "vantrel/accel/capacity.hpp"

namespace vantrel::accel {
namespace {

std::string refusal_of(std::initializer_list<std::size_t> factors, std::size_t element_size) {
  try {
    require_capacity("bucket_count 7", factors, element_size);
  } catch (const std::bad_alloc& error) {
    EXPECT_NE(dynamic_cast<const CapacityExceeded*>(&error), nullptr);
    return error.what();
  }
  return "<no refusal>";
}

TEST(Capacity, RefusesWhatCannotBeHeldAndNamesWhatAskedForIt) {
  const std::size_t capacity = memory_capacity_bytes();
  ASSERT_GT(capacity, std::size_t{1} << 20);
  const std::string limit = " bytes, more than the " + std::to_string(capacity) +
                            " bytes of memory this process can hold";
  EXPECT_EQ(refusal_of({capacity / 8}, 8), "<no refusal>");
  EXPECT_EQ(refusal_of({}, 1), "<no refusal>");
  EXPECT_EQ(refusal_of({0, std::numeric_limits<std::size_t>::max()}, 8), "<no refusal>");
  EXPECT_EQ(refusal_of({capacity / 8 + 1}, 8),
            "bucket_count 7 is too large: it would need " + std::to_string((capacity / 8 + 1) * 8) + limit);
  EXPECT_EQ(refusal_of({std::size_t{1} << 62, std::size_t{1} << 62}, 8),
            "bucket_count 7 is too large: it would need more than 18446744073709551615" + limit);
}

TEST(Capacity, RefusalCopiesWithoutThrowing) {
  static_assert(std::is_nothrow_copy_constructible_v<CapacityExceeded>);
  const CapacityExceeded original("n 3 is too large");
  const CapacityExceeded copy = original;
  EXPECT_STREQ(copy.what(), "n 3 is too large");
}

}  // namespace
}  // namespace vantrel::accel
