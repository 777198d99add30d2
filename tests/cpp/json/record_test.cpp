// Declared records on both read paths: object and array forms, field kinds, unknown keys,
// duplicates, value rules and their messages.

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_records.hpp"
#include "test_support.hpp"

namespace {

using namespace sample;

Point point(double x, double y, std::optional<std::string> label = std::nullopt, std::vector<std::uint32_t> tags = {}) {
  return Point{x, y, std::move(label), std::move(tags)};
}

struct ReadCase {
  std::string text;
  Point expected;
};

TEST(Record, ObjectAndArrayFormsRead) {
  const std::vector<ReadCase> cases = {
      {R"({"x":1})", point(1, 1.5)},
      {R"({"tags":[3,4],"label":"p","y":2,"x":1})", point(1, 2, "p", {3, 4})},
      {R"({"x":1,"label":null})", point(1, 1.5)},
      {R"({"x":-2,"unknown":{"deep":[[1]]},"other":null,"y":0})", point(-2, 0)},
      {" {\n \"x\" : 3 ,\t\"y\" : 4 } ", point(3, 4)},
      {R"([1,2,"p",[3]])", point(1, 2, "p", {3})},
      {R"([1,2,null])", point(1, 2)},
      {R"([1,2,null,[]])", point(1, 2)},
      {R"({"x":1,"X":5,"x ":6})", point(1, 1.5)},  // keys match byte for byte
      {R"({"\u0078":7})", point(7, 1.5)},          // after unescaping
  };
  for (const auto& c : cases) {
    EXPECT_EQ(js::from_text<Point>(c.text), c.expected) << c.text;
    EXPECT_EQ(js::from_value<Point>(js::parse(c.text)), c.expected) << c.text;
    std::istringstream in(c.text);
    EXPECT_EQ(js::from_stream<Point>(in), c.expected) << c.text;
  }
}

TEST(Record, TextPathMessages) {
  const std::vector<ErrorCase> cases = {
      {"{}", "missing field `x` at line 1 column 2"},
      {R"({"y":2,"label":"a"})", "missing field `x` at line 1 column 19"},
      {R"({"x":1,"x":1})", "duplicate field `x` at line 1 column 10"},
      {R"({"x":1,"y":2,"y":[)", "duplicate field `y` at line 1 column 16"},
      {"[]", "invalid length 0, expected struct Point with 4 elements at line 1 column 2"},
      // y is defaulted, so the first field the array cannot give is label, at position 2.
      {"[1]", "invalid length 2, expected struct Point with 4 elements at line 1 column 3"},
      {"[1,\n2\n]", "invalid length 2, expected struct Point with 4 elements at line 3 column 1"},
      {R"([1,2,null,[],5])", "trailing characters at line 1 column 14"},
      {R"([1,2,null,[],])", "trailing comma at line 1 column 14"},
      {"null", "invalid type: null, expected struct Point at line 1 column 4"},
      {"\"p\\n\"", "invalid type: string \"p\\n\", expected struct Point at line 1 column 5"},
      {"3", "invalid type: integer `3`, expected struct Point at line 1 column 1"},
      {"-3.5", "invalid type: floating point `-3.5`, expected struct Point at line 1 column 4"},
      {"true", "invalid type: boolean `true`, expected struct Point at line 1 column 4"},
      {R"({"x":null})", "invalid type: null, expected f64 at line 1 column 9"},
      {R"({"x":"1"})", "invalid type: string \"1\", expected f64 at line 1 column 8"},
      {R"({"x":[1]})", "invalid type: sequence, expected f64 at line 1 column 5"},
      {R"({"x":1e400})", "number out of range at line 1 column 10"},
      {R"({"x":1,"label":5})", "invalid type: integer `5`, expected a string at line 1 column 16"},
      {R"({"x":1,"tags":{}})", "invalid type: map, expected a sequence at line 1 column 14"},
      {R"({"x":1,"tags":[1,-1]})", "invalid value: integer `-1`, expected u32 at line 1 column 19"},
      {R"({"x":1,"tags":[4294967296]})", "invalid value: integer `4294967296`, expected u32 at line 1 column 25"},
      {R"({"x":1,"tags":[1.0]})", "invalid type: floating point `1.0`, expected u32 at line 1 column 18"},
      {R"({"x":1,"tags":[1e2]})", "invalid type: floating point `100.0`, expected u32 at line 1 column 18"},
      {R"({"x":1,"tags":[-0]})", "invalid type: floating point `-0.0`, expected u32 at line 1 column 17"},
      {R"({"x":1,"tags":[1,]})", "trailing comma at line 1 column 18"},
      {R"({"x":1} x)", "trailing characters at line 1 column 9"},
      {R"({"x":1,)", "EOF while parsing a value at line 1 column 7"},
      {R"({"x":1)", "EOF while parsing an object at line 1 column 6"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"", "EOF while parsing a value at line 1 column 0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of([&] { js::from_text<Point>(c.text); }), c.message) << "input: " << c.text;
    std::istringstream in(c.text);
    EXPECT_EQ(error_of([&] { js::from_stream<Point>(in); }), c.message) << "stream input: " << c.text;
  }
}

TEST(Record, GenericValuePathMessagesHaveNoPosition) {
  const std::vector<ErrorCase> cases = {
      {"{}", "missing field `x`"},
      {R"({"y":2})", "missing field `x`"},
      {"[]", "invalid length 0, expected struct Point with 4 elements"},
      {"[1]", "invalid length 2, expected struct Point with 4 elements"},
      {R"([1,2,null,[],5])", "invalid length 5, expected fewer elements in array"},
      {"null", "invalid type: null, expected struct Point"},
      {"\"p\"", "invalid type: string \"p\", expected struct Point"},
      {R"({"x":null})", "invalid type: null, expected f64"},
      {R"({"x":1,"tags":[-1]})", "invalid value: integer `-1`, expected u32"},
      {R"({"x":1,"tags":[2.5]})", "invalid type: floating point `2.5`, expected u32"},
      {R"({"x":1,"tags":{}})", "invalid type: map, expected a sequence"},
      {R"({"x":1,"label":false})", "invalid type: boolean `false`, expected a string"},
  };
  for (const auto& c : cases) {
    const js::Value v = js::parse(c.text);
    EXPECT_EQ(error_of([&] { js::from_value<Point>(v); }), c.message) << "input: " << c.text;
  }
}

TEST(Record, RepeatedKeyFailsOnTextPathButLastWinsOnValuePath) {
  const std::string text = R"({"x":1,"y":2,"x":1})";
  EXPECT_EQ(error_of([&] { js::from_text<Point>(text); }), "duplicate field `x` at line 1 column 16");
  EXPECT_EQ(js::from_value<Point>(js::parse(R"({"x":1,"y":2,"x":5})")), point(5, 2));
  // Unknown keys may repeat freely.
  EXPECT_EQ(js::from_text<Point>(R"({"u":1,"x":1,"u":2})"), point(1, 1.5));
}

TEST(Record, FailedReadLeavesTheTargetUnchanged) {
  Point target = point(9, 9, "keep", {1});
  js::Reader r(R"({"x":1,"y":2,"tags":[1,"bad"]})");
  EXPECT_THROW(js::Codec<Point>::read(r, target), js::JsonError);
  EXPECT_EQ(target, point(9, 9, "keep", {1}));
  EXPECT_THROW(js::Codec<Point>::read_value(js::parse(R"({"y":2})"), target), js::JsonError);
  EXPECT_EQ(target, point(9, 9, "keep", {1}));
}

TEST(Record, IntegerAndFloatFieldRules) {
  const std::string head = R"({"name":"m","loss":"L2","points":[],"feature":)";
  EXPECT_EQ(js::from_text<Model>(head + "18446744073709551615}").feature, std::numeric_limits<std::size_t>::max());
  const std::vector<ErrorCase> cases = {
      {head + "3.0}", "invalid type: floating point `3.0`, expected usize at line 1 column 49"},
      {head + "-1}", "invalid value: integer `-1`, expected usize at line 1 column 48"},
      {head + "18446744073709551616}",
       "invalid type: floating point `1.8446744073709552e+19`, expected usize at line 1 column 66"},
      {head + "0,\"shift\":2147483648}", "invalid value: integer `2147483648`, expected i32 at line 1 column 66"},
      {head + "0,\"shift\":-2147483649}", "invalid value: integer `-2147483649`, expected i32 at line 1 column 67"},
      {head + "0,\"seed\":-5}", "invalid value: integer `-5`, expected u64 at line 1 column 57"},
      {head + "0,\"weight\":1e39}", "number out of range at line 1 column 61"},
      {head + "0,\"weight\":null}", "invalid type: null, expected f32 at line 1 column 61"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of([&] { js::from_text<Model>(c.text); }), c.message) << "input: " << c.text;
  }
  const Model m = js::from_text<Model>(head + "0,\"shift\":-2147483648,\"weight\":0.1,\"seed\":null}");
  EXPECT_EQ(m.shift, std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(m.weight, 0.1f);
  EXPECT_FALSE(m.seed.has_value());
  // Doubles accept integers; an integer literal too long for 64 bits is still a number.
  EXPECT_EQ(js::from_text<Point>(R"({"x":3})").x, 3.0);
  EXPECT_EQ(js::from_text<Point>(R"({"x":-123456789012345678901234567890})").x, -123456789012345678901234567890.0);
}

TEST(Record, SingleFloatsReadExactlyFromTheirDecimalText) {
  // Converting through double first would round twice; this value sits just above the midpoint
  // between two floats but its nearest double lies exactly on it.
  const std::string text = "1.0000000596046448";
  float direct = 0.0f;
  js::Reader r(text);
  direct = r.read_f32();
  EXPECT_EQ(direct, 1.00000011920928955078125f);
  EXPECT_EQ(static_cast<float>(1.0000000596046448), 1.0f);
}

std::string nested_in_record(int levels) {
  // "metadata" is a generic value inside the record, which takes one level itself.
  return R"({"name":"m","loss":"L2","points":[],"feature":0,"metadata":)" + std::string(levels, '[') +
         std::string(levels, ']') + "}";
}

TEST(Record, NestingBudgetCountsTheRecordLevels) {
  EXPECT_NO_THROW(js::from_text<Model>(nested_in_record(126)));
  EXPECT_EQ(error_of([] { js::from_text<Model>(nested_in_record(127)); }),
            "recursion limit exceeded at line 1 column 186");
  // The same value, when the record does not know the key, is skipped at no cost.
  std::string skipped = nested_in_record(1000);
  skipped.replace(skipped.find("metadata"), 8, "unknown1");
  EXPECT_NO_THROW(js::from_text<Model>(skipped));
}

TEST(Record, RoundTripThroughBothWritersAndAllReadPaths) {
  Model m;
  m.name = "caf\xc3\xa9 \"q\"\n";
  m.loss = Bins{256};
  m.kernel = Kernel::Tricube;
  m.points = {point(1, 2), point(-0.0, 1e-7, "x", {1, 2, 3})};
  m.feature = 12;
  m.shift = -4;
  m.weight = 0.3f;
  m.seed = std::numeric_limits<std::uint64_t>::max();
  m.scores = {{"b", 0.5}, {"a", 1e300}};
  m.metadata = js::parse(R"({"z":[1,-2,3.5,"s",null,true],"a":{}})");
  for (const std::string& text : {js::to_string(m), js::to_string_pretty(m)}) {
    EXPECT_EQ(js::from_text<Model>(text), m) << text;
    EXPECT_EQ(js::from_value<Model>(js::parse(text)), m) << text;
    std::istringstream in(text);
    EXPECT_EQ(js::from_stream<Model>(in), m) << text;
  }
}

TEST(Record, NonFiniteDoublesAreWrittenAsNullAndRefusedOnRead) {
  const std::string text = js::to_string(point(std::numeric_limits<double>::quiet_NaN(), -INFINITY));
  EXPECT_EQ(text, R"({"x":null,"y":null})");
  EXPECT_EQ(error_of([&] { js::from_text<Point>(text); }), "invalid type: null, expected f64 at line 1 column 9");
  EXPECT_EQ(error_of([&] { js::from_value<Point>(js::parse(text)); }), "invalid type: null, expected f64");
}

}  // namespace
