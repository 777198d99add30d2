// The generic reader: accepted values, every syntax message with its position, the nesting budget
// and the stream input.

#include <cmath>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_records.hpp"
#include "test_support.hpp"

namespace {

using namespace sample;
using js::Value;

struct SyntaxCase {
  std::string text;
  std::string message;
};

TEST(Reader, SyntaxMessagesCarryThePositionWhereReadingStopped) {
  const std::vector<SyntaxCase> cases = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \n ", "EOF while parsing a value at line 2 column 1"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"{\"a\":1,", "EOF while parsing a value at line 1 column 7"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"ab\\", "EOF while parsing a string at line 1 column 4"},
      {"\"\\u12", "EOF while parsing a string at line 1 column 5"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e-", "EOF while parsing a value at line 1 column 3"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"nulx", "expected ident at line 1 column 4"},
      {"trUe", "expected ident at line 1 column 3"},
      {"[fals]", "expected ident at line 1 column 6"},
      {"[x]", "expected value at line 1 column 2"},
      {"[,1]", "expected value at line 1 column 2"},
      {"]", "expected value at line 1 column 1"},
      {"\n\n  x", "expected value at line 3 column 3"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{\"a\":1,2:3}", "key must be a string at line 1 column 8"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\u12x4\"", "invalid escape at line 1 column 6"},
      {"\"\\uDC00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\uD800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\uD800x\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\uD800\\n\"", "unexpected end of hex escape at line 1 column 9"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 3"},
      {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 5"},
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {"01", "invalid number at line 1 column 2"},
      {"-x", "invalid number at line 1 column 2"},
      {"1.x", "invalid number at line 1 column 3"},
      {"1e+x", "invalid number at line 1 column 4"},
      {"+1", "expected value at line 1 column 1"},
      {".5", "expected value at line 1 column 1"},
      {"1e400", "number out of range at line 1 column 5"},
      {"[-1.5e99999]", "number out of range at line 1 column 11"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"[1, \n ]", "trailing comma at line 2 column 2"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"[1]x", "trailing characters at line 1 column 4"},
      {"{}\n}", "trailing characters at line 2 column 1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of([&] { js::parse(c.text); }), c.message) << "input: " << c.text;
  }
}

TEST(Reader, ErrorKeepsMessagePositionAndCategoryApart) {
  try {
    js::parse("[1,\n  x]");
    FAIL() << "no error";
  } catch (const js::JsonError& e) {
    EXPECT_EQ(e.message(), "expected value");
    EXPECT_EQ(e.line(), 2u);
    EXPECT_EQ(e.column(), 3u);
    EXPECT_EQ(e.category(), js::ErrorCategory::Syntax);
    EXPECT_STREQ(e.what(), "expected value at line 2 column 3");
  }
  try {
    js::parse("[1,");
    FAIL() << "no error";
  } catch (const js::JsonError& e) {
    EXPECT_EQ(e.category(), js::ErrorCategory::Eof);
  }
  const js::JsonError unplaced = js::missing_field("x");
  EXPECT_FALSE(unplaced.has_position());
  EXPECT_STREQ(unplaced.what(), "missing field `x`");
  EXPECT_EQ(unplaced.category(), js::ErrorCategory::Data);
}

TEST(Reader, NumbersStayExact) {
  const Value max_u = js::parse("18446744073709551615");
  ASSERT_EQ(max_u.kind(), Value::Kind::Unsigned);
  EXPECT_EQ(max_u.as_unsigned(), std::numeric_limits<std::uint64_t>::max());

  const Value min_i = js::parse("-9223372036854775808");
  ASSERT_EQ(min_i.kind(), Value::Kind::Signed);
  EXPECT_EQ(min_i.as_signed(), std::numeric_limits<std::int64_t>::min());

  // Beyond 64 bits an integer becomes the nearest double.
  const Value big = js::parse("18446744073709551616");
  ASSERT_EQ(big.kind(), Value::Kind::Double);
  EXPECT_EQ(big.as_double_exact(), 18446744073709551616.0);
  EXPECT_EQ(js::parse("-9223372036854775809").kind(), Value::Kind::Double);

  // Negative zero is not an integer.
  const Value negative_zero = js::parse("-0");
  ASSERT_EQ(negative_zero.kind(), Value::Kind::Double);
  EXPECT_TRUE(std::signbit(negative_zero.as_double_exact()));
  EXPECT_EQ(js::parse("0").kind(), Value::Kind::Unsigned);
  EXPECT_EQ(js::parse("-7").as_signed(), -7);

  struct FloatCase {
    const char* text;
    double value;
  };
  const std::vector<FloatCase> floats = {
      {"0.1", 0.1},
      {"2.5E3", 2500.0},
      {"1e-7", 1e-7},
      {"-1.5e+2", -150.0},
      {"9007199254740993", 9007199254740992.0},  // ties to even
      {"2.2250738585072011e-308", 2.2250738585072011e-308},
      {"4.9e-324", 4.9e-324},
      {"1.7976931348623157e308", 1.7976931348623157e308},
      {"1e-400", 0.0},
      {"0.30000000000000004", 0.30000000000000004},
      {"123456789012345678901234567890", 123456789012345678901234567890.0},
  };
  for (const auto& f : floats) {
    EXPECT_EQ(js::parse(f.text).as_number(), f.value) << f.text;
  }
  EXPECT_TRUE(std::signbit(js::parse("-1e-400").as_double_exact()));
}

TEST(Reader, StringsUnescape) {
  EXPECT_EQ(js::parse(R"("a\"b\\c\/d\b\f\n\r\t")").as_string(), "a\"b\\c/d\b\f\n\r\t");
  EXPECT_EQ(js::parse(R"("\u0041\u00e9\u20AC")").as_string(), "A\xc3\xa9\xe2\x82\xac");
  EXPECT_EQ(js::parse(R"("\ud83d\ude00")").as_string(), "\xf0\x9f\x98\x80");
  EXPECT_EQ(js::parse("\"caf\xc3\xa9\"").as_string(), "caf\xc3\xa9");
  EXPECT_EQ(js::parse(R"("\u0000")").as_string(), std::string(1, '\0'));
}

TEST(Reader, ObjectsSortKeysAndKeepTheLastRepeatedKey) {
  const Value v = js::parse(R"({"b":1,"a":{"z":null,"y":[true,false]},"b":3})");
  ASSERT_TRUE(v.is_object());
  EXPECT_EQ(v.as_object().size(), 2u);
  EXPECT_EQ(v.find("b")->as_unsigned(), 3u);
  EXPECT_EQ(js::to_string(v), R"({"a":{"y":[true,false],"z":null},"b":3})");
  EXPECT_EQ(v.find("missing"), nullptr);
}

TEST(Reader, WhitespaceAroundEveryTokenIsAccepted) {
  const Value v = js::parse(" \t\r\n{ \"a\" :\n[ 1 ,\t2 ] , \"b\" : null }\r\n\t ");
  EXPECT_EQ(js::to_string(v), R"({"a":[1,2],"b":null})");
}

std::string nested_arrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(Reader, NestingBudgetAllows127LevelsAndRefusesThe128th) {
  EXPECT_NO_THROW(js::parse(nested_arrays(127)));
  EXPECT_EQ(error_of([] { js::parse(nested_arrays(128)); }), "recursion limit exceeded at line 1 column 128");
  EXPECT_EQ(error_of([] { js::parse(std::string(100000, '[')); }), "recursion limit exceeded at line 1 column 128");
  // Objects count as well, and closed levels return their unit.
  std::string mixed;  // 126 levels
  for (int i = 0; i < 63; ++i) mixed += "{\"k\":[";
  mixed += "1";
  for (int i = 0; i < 63; ++i) mixed += "]}";
  EXPECT_NO_THROW(js::parse("[" + mixed + "," + mixed + "]"));
  EXPECT_EQ(error_of([&] { js::parse("[[" + mixed + "]]"); }).substr(0, 24), "recursion limit exceeded");
}

TEST(Reader, StreamInputMatchesTextInputAcrossBufferBoundaries) {
  // A document several buffers long, with strings, escapes and numbers straddling the 8192-byte
  // refills.
  std::string doc = "[";
  for (int i = 0; i < 3000; ++i) {
    if (i != 0) doc += ",\n ";
    doc += "{\"name\":\"item \\u00e9 " + std::to_string(i) + "\",\"v\":" + std::to_string(i) + ".25e-3}";
  }
  doc += "]";
  ASSERT_GT(doc.size(), 3 * js::Reader::kStreamBufferSize);
  std::istringstream in(doc);
  EXPECT_EQ(js::parse(in), js::parse(doc));

  const std::string broken = doc.substr(0, doc.size() - 40) + "?";
  std::istringstream broken_in(broken);
  const std::string from_text = error_of([&] { js::parse(broken); });
  EXPECT_EQ(error_of([&] { js::parse(broken_in); }), from_text);
  EXPECT_NE(from_text.find("at line 3000 column"), std::string::npos) << from_text;
}

// Serves a few bytes, then fails the way a broken device does.
class FailingBuffer : public std::streambuf {
 public:
  FailingBuffer() { setg(data_, data_, data_ + 5); }

 protected:
  int_type underflow() override { throw std::runtime_error("device gone"); }

 private:
  char data_[6] = "[1,2,";
};

TEST(Reader, AFailedStreamReadIsAnIoErrorWithoutPosition) {
  FailingBuffer buffer;
  std::istream in(&buffer);
  try {
    js::parse(in);
    FAIL() << "no error";
  } catch (const js::JsonError& e) {
    EXPECT_EQ(e.category(), js::ErrorCategory::Io);
    EXPECT_FALSE(e.has_position());
    EXPECT_STREQ(e.what(), "failed to read from the input stream");
  }
}

TEST(Reader, SkippedValuesAreCheckedButCostNoBudget) {
  // Unknown keys of a record are skipped with a walk that never recurses.
  const std::string deep = std::string(200, '[') + "{\"k\":[1,-2.5e3,\"s\\n\",true,null,{}]}" + std::string(200, ']');
  const auto p = js::from_text<Point>("{\"x\":1,\"unknown\":" + deep + "}");
  EXPECT_EQ(p.x, 1.0);
  const auto far = js::from_text<Point>("{\"x\":2,\"unknown\":" + std::string(100000, '[') + std::string(100000, ']') + "}");
  EXPECT_EQ(far.x, 2.0);

  const std::vector<SyntaxCase> cases = {
      {R"({"x":1,"u":[1,]})", "expected value at line 1 column 15"},
      {R"({"x":1,"u":{"a":1,}})", "key must be a string at line 1 column 19"},
      {R"({"x":1,"u":[1 2]})", "expected `,` or `]` at line 1 column 15"},
      {R"({"x":1,"u":{"a" 1}})", "expected `:` at line 1 column 17"},
      {R"({"x":1,"u":{"a":1 "b":2}})", "expected `,` or `}` at line 1 column 19"},
      {R"({"x":1,"u":[01]})", "invalid number at line 1 column 14"},
      {R"({"x":1,"u":"\q"})", "invalid escape at line 1 column 14"},
      {R"({"x":1,"u":nul})", "expected ident at line 1 column 15"},
      {R"({"x":1,"u":[[[)", "EOF while parsing a list at line 1 column 14"},
      {R"({"x":1,"u":{"a":1)", "EOF while parsing an object at line 1 column 17"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of([&] { js::from_text<Point>(c.text); }), c.message) << "input: " << c.text;
  }
}

}  // namespace
