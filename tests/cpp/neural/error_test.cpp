#include <gtest/gtest.h>

#include "vantrel/json/error.hpp"
#include "vantrel/json/file.hpp"
#include "vantrel/neural/error.hpp"

namespace vantrel::neural {
namespace {

TEST(NeuralErrorTest, DisplayTextsOfEveryVariant) {
  struct Case {
    NeuralError error;
    const char* display;
    const char* debug;
  };
  const Case cases[] = {
      {NeuralError::invalid_argument("dim must be positive"), "invalid argument: dim must be positive",
       "InvalidArgument(\"dim must be positive\")"},
      {NeuralError::invalid_argument(""), "invalid argument: ", "InvalidArgument(\"\")"},
      {NeuralError::io("No such file or directory (os error 2)"), "io error: No such file or directory (os error 2)",
       "Io(\"No such file or directory (os error 2)\")"},
      {NeuralError::json("missing field `kind` at line 3 column 4"),
       "json error: missing field `kind` at line 3 column 4", "Json(\"missing field `kind` at line 3 column 4\")"},
      {NeuralError::checksum_mismatch("aa", "bb"), "checksum mismatch: expected aa, got bb",
       "ChecksumMismatch { expected: \"aa\", actual: \"bb\" }"},
      {NeuralError::duplicate_id(18446744073709551615ULL), "duplicate embedding id: 18446744073709551615",
       "DuplicateId(18446744073709551615)"},
      {NeuralError::invalid_row_count(3, 2), "row count mismatch: expected 3, got 2",
       "InvalidRowCount { expected: 3, actual: 2 }"},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(c.error.what(), c.display);
    EXPECT_EQ(c.error.debug_string(), c.debug);
  }
  const NeuralError rows = NeuralError::invalid_row_count(3, 2);
  EXPECT_EQ(rows.kind(), NeuralErrorKind::InvalidRowCount);
  EXPECT_EQ(rows.expected_count(), 3u);
  EXPECT_EQ(rows.actual_count(), 2u);
}

TEST(NeuralErrorTest, JsonAndFileFailuresPassOnWithTheirOwnText) {
  const NeuralError json = NeuralError::from(vantrel::json::missing_field("kind").at(3, 4));
  EXPECT_EQ(json.kind(), NeuralErrorKind::Json);
  EXPECT_STREQ(json.what(), "json error: missing field `kind` at line 3 column 4");
  const NeuralError io = NeuralError::from(vantrel::json::FileError::from_errno(2, false));
  EXPECT_EQ(io.kind(), NeuralErrorKind::Io);
  EXPECT_STREQ(io.what(), "io error: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace vantrel::neural
