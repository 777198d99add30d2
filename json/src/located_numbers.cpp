#include "vantrel/json/located_numbers.hpp"

namespace vantrel::json {

void Codec<LocatedNumbers>::read(Reader& r, LocatedNumbers& out) {
  LocatedNumbers located;
  r.read_array("a sequence", [&] {
    located.offset = r.offset();
    bool first = true;
    while (r.next_element(first)) {
      r.read_f64();
      ++located.count;
    }
  });
  out = located;
}

LocatedNumbersReader::LocatedNumbersReader(std::string_view text, const LocatedNumbers& numbers)
    : reader_(text.substr(numbers.offset)) {}

double LocatedNumbersReader::next() {
  if (!reader_.next_element(first_)) throw reader_.locate(custom_error("the located array holds no further number"));
  return reader_.read_f64();
}

}  // namespace vantrel::json
