// Feeds arbitrary bytes to every read path of the JSON layer. Besides crashes and sanitizer
// reports it checks three properties:
//  - a generic value that was read is written (compact and indented) and read back unchanged;
//  - the stream input gives the same value or the same error text as the text input;
//  - a value the reader accepts is also accepted when a record skips it as an unknown key;
//  - the record readers (text and generic-value paths) fail only with JsonError.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "test_records.hpp"

namespace {

namespace js = vantrel::json;

struct Outcome {
  std::optional<js::Value> value;
  std::string error;
};

template <class F>
Outcome outcome_of(F&& read) {
  Outcome o;
  try {
    o.value = read();
  } catch (const js::JsonError& e) {
    o.error = e.what();
  }
  return o;
}

[[noreturn]] void property_broken(const char* what) {
  std::fprintf(stderr, "property broken: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const Outcome from_text = outcome_of([&] { return js::parse(text); });
  std::istringstream in{std::string(text)};
  const Outcome from_stream = outcome_of([&] { return js::parse(in); });
  if (from_text.value.has_value() != from_stream.value.has_value()) property_broken("stream and text disagree");
  if (from_text.value) {
    if (!(*from_text.value == *from_stream.value)) property_broken("stream and text values differ");
    const js::Value& v = *from_text.value;
    if (!(js::parse(js::to_string(v)) == v)) property_broken("compact round trip");
    if (!(js::parse(js::to_string_pretty(v)) == v)) property_broken("pretty round trip");
  } else if (from_text.error != from_stream.error) {
    property_broken("stream and text errors differ");
  }

  // Skipping walks values without recursion or budget; it must accept whatever parsing accepts.
  bool skipped = true;
  try {
    js::from_text<sample::Point>("{\"x\":1,\"unknown\":" + std::string(text) + "\n}");
  } catch (const js::JsonError&) {
    skipped = false;
  }
  if (from_text.value && !skipped) property_broken("a parsed value could not be skipped");

  try {
    const sample::Model m = js::from_text<sample::Model>(text);
    // Whatever was read is written and read back to the same record.
    if (!(js::from_text<sample::Model>(js::to_string_pretty(m)) == m)) {
      // NaN cannot arise from text, so equality must hold.
      property_broken("record round trip");
    }
  } catch (const js::JsonError&) {
  }
  if (from_text.value) {
    try {
      js::from_value<sample::Model>(*from_text.value);
    } catch (const js::JsonError&) {
    }
    try {
      js::from_value<sample::Loss>(*from_text.value);
    } catch (const js::JsonError&) {
    }
  }
  try {
    js::from_text<std::vector<sample::Loss>>(text);
  } catch (const js::JsonError&) {
  }
  return 0;
}
