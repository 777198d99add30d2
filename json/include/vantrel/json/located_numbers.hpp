#pragma once

// Arrays of numbers checked where they stand in a text held in memory, but not kept: a record read
// with them holds where each array's elements begin and how many there are, and the numbers are
// read again from the text when they are used. This serves work over many large documents at once
// (a reduction of several records into one), whose arrays together would not fit beside the texts.

#include <cstddef>
#include <string_view>

#include "vantrel/json/codec.hpp"

namespace vantrel::json {

struct LocatedNumbers {
  std::size_t offset = 0;  // of the byte after the opening bracket, in the text it was read from
  std::size_t count = 0;

  friend bool operator==(const LocatedNumbers&, const LocatedNumbers&) = default;
};

// Read exactly as a std::vector<double> is (the same checks and messages, element by element), but
// only located. Reading only: a located array has no text of its own to write.
template <>
struct Codec<LocatedNumbers> {
  static void read(Reader& r, LocatedNumbers& out);
};

// The numbers of a located array, one at a time, from the text it was located in.
class LocatedNumbersReader {
 public:
  LocatedNumbersReader(std::string_view text, const LocatedNumbers& numbers);
  // The next element; calls beyond the located count fail as reading past the array would.
  double next();

 private:
  Reader reader_;
  bool first_ = true;
};

}  // namespace vantrel::json
