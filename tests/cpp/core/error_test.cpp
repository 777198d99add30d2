#include <gtest/gtest.h>

#include "vantrel/core/error.hpp"

namespace vantrel::core {
namespace {

TEST(ModelErrorTest, DisplayTextCarriesTheCasePrefix) {
  struct Case {
    ModelError error;
    ModelErrorKind kind;
    const char* display;
  };
  const Case cases[] = {
      {ModelError::invalid_input("x must be finite"), ModelErrorKind::InvalidInput, "invalid input: x must be finite"},
      {ModelError::invalid_input(""), ModelErrorKind::InvalidInput, "invalid input: "},
      {ModelError::io("No such file or directory (os error 2)"), ModelErrorKind::Io,
       "model IO error: No such file or directory (os error 2)"},
      {ModelError::serialization("expected value at line 1 column 1"), ModelErrorKind::Serialization,
       "serialization error: expected value at line 1 column 1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.kind(), c.kind);
    EXPECT_STREQ(c.error.what(), c.display);
  }
}

TEST(ModelErrorTest, IsAStdException) {
  try {
    throw_invalid_input("bad");
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "invalid input: bad");
  }
}

}  // namespace
}  // namespace vantrel::core
