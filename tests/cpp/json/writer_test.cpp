// Writers byte for byte: compact and indented layouts, key order and omissions, sorted generic
// objects, strings.

#include <limits>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "test_records.hpp"

namespace {

using namespace sample;

Model sample_model() {
  Model m;
  m.name = "m";
  m.loss = Huber{1.0};
  m.kernel = Kernel::Gaussian;
  m.points = {Point{1.0, 2.0, std::nullopt, {}}, Point{0.5, 1e16, "p", {7, 8}}};
  m.feature = 3;
  m.shift = -1;
  m.weight = 0.1f;
  m.seed = std::nullopt;
  m.scores = {{"zeta", 1.0}, {"Alpha", 2.0}, {"alpha", 3.0}};
  m.metadata = js::Object{{"b", js::Value(js::Array{})}, {"a", js::Value(js::Object{})}};
  return m;
}

TEST(Writer, CompactRecordKeepsDeclarationOrderAndOmissions) {
  EXPECT_EQ(js::to_string(sample_model()),
            R"({"name":"m","loss":{"Huber":{"delta":1.0}},"kernel":"Gaussian",)"
            R"("points":[{"x":1.0,"y":2.0},{"x":0.5,"y":1e+16,"label":"p","tags":[7,8]}],)"
            R"("feature":3,"shift":-1,"weight":0.1,"seed":null,)"
            R"("scores":{"Alpha":2.0,"alpha":3.0,"zeta":1.0},"metadata":{"a":{},"b":[]}})");
}

TEST(Writer, PrettyLayoutIndentsByTwoSpacesWithoutFinalNewline) {
  const std::string expected =
      "{\n"
      "  \"name\": \"m\",\n"
      "  \"loss\": {\n"
      "    \"Huber\": {\n"
      "      \"delta\": 1.0\n"
      "    }\n"
      "  },\n"
      "  \"kernel\": \"Gaussian\",\n"
      "  \"points\": [\n"
      "    {\n"
      "      \"x\": 1.0,\n"
      "      \"y\": 2.0\n"
      "    },\n"
      "    {\n"
      "      \"x\": 0.5,\n"
      "      \"y\": 1e+16,\n"
      "      \"label\": \"p\",\n"
      "      \"tags\": [\n"
      "        7,\n"
      "        8\n"
      "      ]\n"
      "    }\n"
      "  ],\n"
      "  \"feature\": 3,\n"
      "  \"shift\": -1,\n"
      "  \"weight\": 0.1,\n"
      "  \"seed\": null,\n"
      "  \"scores\": {\n"
      "    \"Alpha\": 2.0,\n"
      "    \"alpha\": 3.0,\n"
      "    \"zeta\": 1.0\n"
      "  },\n"
      "  \"metadata\": {\n"
      "    \"a\": {},\n"
      "    \"b\": []\n"
      "  }\n"
      "}";
  EXPECT_EQ(js::to_string_pretty(sample_model()), expected);
}

// A streamed text is the whole text cut into pieces: every piece but the last holds at least the chunk
// (the cut comes before the value or key that passes it), whatever the chunk and the layout.
TEST(Writer, StreamedTextIsTheWholeTextInPieces) {
  for (const js::Layout layout : {js::Layout::Compact, js::Layout::Pretty}) {
    std::string whole;
    js::write_to(whole, sample_model(), layout);
    for (const std::size_t chunk : {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{64}, whole.size()}) {
      SCOPED_TRACE(chunk);
      std::vector<std::string> pieces;
      js::stream_to([&](std::string_view piece) { pieces.emplace_back(piece); }, sample_model(), layout, chunk);
      std::string joined;
      for (std::size_t k = 0; k < pieces.size(); ++k) {
        EXPECT_FALSE(pieces[k].empty());
        if (k + 1 < pieces.size()) {
          EXPECT_GE(pieces[k].size(), chunk);
        }
        joined += pieces[k];
      }
      EXPECT_EQ(joined, whole);
      EXPECT_EQ(pieces.size() > 1, chunk < whole.size() / 2);
    }
  }
}

TEST(Writer, ListsOfPairsAreNestedArraysOneElementPerLine) {
  const std::vector<std::pair<std::uint32_t, double>> pairs = {{1, 0.5}, {2, -1.0}};
  EXPECT_EQ(js::to_string(pairs), "[[1,0.5],[2,-1.0]]");
  EXPECT_EQ(js::to_string_pretty(pairs), "[\n  [\n    1,\n    0.5\n  ],\n  [\n    2,\n    -1.0\n  ]\n]");
  using Pairs = std::vector<std::pair<std::uint32_t, double>>;
  EXPECT_EQ(js::from_text<Pairs>("[[1,0.5],[2,-1]]"), pairs);
  EXPECT_EQ(js::to_string_pretty(std::vector<double>{}), "[]");
  EXPECT_EQ(js::to_string_pretty(js::Value(js::Object{})), "{}");
  EXPECT_EQ(js::to_string_pretty(js::Value(3.0)), "3.0");
}

TEST(Writer, FixedLengthArraysReadAndWrite) {
  const std::array<float, 3> triple = {0.1f, 2.0f, -3.5f};
  EXPECT_EQ(js::to_string(triple), "[0.1,2.0,-3.5]");
  EXPECT_EQ((js::from_text<std::array<float, 3>>("[0.1,2,-3.5]")), triple);
  std::string message;
  try {
    js::from_text<std::array<float, 3>>("[1,2]");
  } catch (const js::JsonError& e) {
    message = e.what();
  }
  EXPECT_EQ(message, "invalid length 2, expected an array of length 3 at line 1 column 5");
}

TEST(Writer, GenericObjectsWriteKeysInByteOrder) {
  js::Object o;
  o.emplace("\xc3\xa9", 1);
  o.emplace("b", 2);
  o.emplace("B", 3);
  o.emplace("a", 4);
  o.emplace("", 5);
  o.emplace("aa", 6);
  EXPECT_EQ(js::to_string(js::Value(o)), "{\"\":5,\"B\":3,\"a\":4,\"aa\":6,\"b\":2,\"\xc3\xa9\":1}");
  // The same for a text-keyed map field.
  const std::map<std::string, int> m = {{"\xc3\xa9", 1}, {"z", 2}};
  EXPECT_EQ(js::to_string(m), "{\"z\":2,\"\xc3\xa9\":1}");
}

TEST(Writer, ARecordAsAGenericValueHasSortedKeys) {
  const js::Value v = js::to_value(Point{1.0, 2.0, "p", {3}});
  EXPECT_EQ(js::to_string(v), R"({"label":"p","tags":[3],"x":1.0,"y":2.0})");
}

TEST(Writer, StringsUseTheStandardEscapes) {
  const std::string raw = std::string("q\"b\\s/\b\f\n\r\t") + '\x01' + '\x1f' + '\x7f' + "\xc3\xa9" + '\0';
  const std::string written = js::to_string(js::Value(raw));
  EXPECT_EQ(written, std::string("\"q\\\"b\\\\s/\\b\\f\\n\\r\\t\\u0001\\u001f\x7f\xc3\xa9\\u0000\""));
  EXPECT_EQ(js::parse(written).as_string(), raw);
}

TEST(Writer, IntegersAndSignedValues) {
  const js::Value v = js::Array{js::Value(std::numeric_limits<std::uint64_t>::max()),
                                js::Value(std::numeric_limits<std::int64_t>::min()), js::Value(-0.0), js::Value(7),
                                js::Value(-7), js::Value(true), js::Value(nullptr)};
  EXPECT_EQ(js::to_string(v), "[18446744073709551615,-9223372036854775808,-0.0,7,-7,true,null]");
  EXPECT_EQ(js::parse(js::to_string(v)), v);
}

}  // namespace
