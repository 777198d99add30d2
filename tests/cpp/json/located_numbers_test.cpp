// Arrays of numbers located in a text instead of held: read with the checks and messages of a
// held array, and read again from where they stand.

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.hpp"
#include "vantrel/json/located_numbers.hpp"

namespace {

namespace js = vantrel::json;
using sample::error_of;

TEST(LocatedNumbers, ReadAgainAsAHeldArrayReadsThem) {
  const std::vector<std::string> texts = {
      "[]", " [ 1 , 2.5E-3,\n-0 ,18446744073709551616, -7, 1e+2 ]", "[0.1,-1.5e-320]",
  };
  for (const std::string& text : texts) {
    const std::vector<double> held = js::from_text<std::vector<double>>(text);
    const js::LocatedNumbers located = js::from_text<js::LocatedNumbers>(text);
    ASSERT_EQ(located.count, held.size()) << text;
    js::LocatedNumbersReader again(text, located);
    for (const double value : held) {
      const double read = again.next();
      EXPECT_EQ(read, value) << text;
      EXPECT_EQ(std::signbit(read), std::signbit(value)) << text;
    }
    EXPECT_NE(error_of([&] { again.next(); }), "<no error>") << text;
  }
}

TEST(LocatedNumbers, RefusedAsAHeldArrayIs) {
  for (const std::string text : {"[1,\"a\"]", "[1,]", "[1 2]", "[1e400]", "[null]", "{}", "[1", "[1]x"}) {
    EXPECT_EQ(error_of([&] { js::from_text<js::LocatedNumbers>(text); }),
              error_of([&] { js::from_text<std::vector<double>>(text); }))
        << text;
  }
}

TEST(LocatedNumbers, ReaderOffsetCountsStreamedBytes) {
  // A document several stream buffers long, numbers straddling the refills: the offset counts
  // every byte consumed, and the numbers read as from the text held whole.
  std::string doc = "[";
  for (int i = 0; i < 4000; ++i) doc += (i ? ", " : "") + std::to_string(i) + ".5e-1";
  doc += "]  ";
  ASSERT_GT(doc.size(), 2 * js::Reader::kStreamBufferSize);
  std::istringstream in(doc);
  js::Reader streamed(in);
  js::Reader held(doc);
  std::vector<double> values[2];
  for (int k = 0; k < 2; ++k) {
    js::Reader& r = k == 0 ? streamed : held;
    js::Codec<std::vector<double>>::read(r, values[k]);
    EXPECT_EQ(r.offset(), doc.size() - 2);
  }
  EXPECT_EQ(values[0], values[1]);
  EXPECT_EQ(values[0][3999], 399.95);
}

}  // namespace
