// Externally tagged enums on both read paths, their messages, and their written forms.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_records.hpp"
#include "test_support.hpp"

namespace {

using namespace sample;

struct LossCase {
  std::string text;
  Loss expected;
};

TEST(Enum, AcceptedFormsOnTheTextPath) {
  const std::vector<LossCase> cases = {
      {R"("L2")", L2{}},
      {R"({"L2":null})", L2{}},
      {" { \"L1\" : null } ", L1{}},
      {R"({"Huber":{"delta":2}})", Huber{2.0}},
      {R"({"Huber":[2.0]})", Huber{2.0}},
      {R"({"Huber":{"delta":2,"extra":[1]}})", Huber{2.0}},
      {R"({"LogL2":{}})", Offset{1.0}},
      {R"({"LogL2":[]})", Offset{1.0}},
      {R"({"AxisHistogram":{"bins":256}})", Bins{256}},
      {R"({"AxisHistogram":[256]})", Bins{256}},
      {R"({"AxisHistogram":{"bins":0}})", Bins{0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(js::from_text<Loss>(c.text), c.expected) << c.text;
  }
}

TEST(Enum, TextPathMessages) {
  const std::string all = "one of `L2`, `L1`, `Huber`, `LogL2`, `AxisHistogram`";
  const std::vector<ErrorCase> cases = {
      {R"("l2")", "unknown variant `l2`, expected " + all + " at line 1 column 4"},
      {R"({"huber":{"delta":1}})", "unknown variant `huber`, expected " + all + " at line 1 column 8"},
      {R"("Huber")", "invalid type: unit variant, expected newtype variant at line 1 column 7"},
      {R"("AxisHistogram")", "invalid type: unit variant, expected struct variant at line 1 column 15"},
      {R"({"L2":0})", "invalid type: integer `0`, expected unit at line 1 column 7"},
      {R"({"L2":{}})", "invalid type: map, expected unit at line 1 column 6"},
      {R"({"Huber":{}})", "missing field `delta` at line 1 column 11"},
      {R"({"Huber":5})", "invalid type: integer `5`, expected struct HuberLossConfig at line 1 column 10"},
      {R"({"Huber":[]})", "invalid length 0, expected struct HuberLossConfig with 1 element at line 1 column 11"},
      {R"({"AxisHistogram":[]})",
       "invalid length 0, expected struct variant LossConfig::AxisHistogram with 1 element at line 1 column 19"},
      {R"({"AxisHistogram":true})",
       "invalid type: boolean `true`, expected struct variant LossConfig::AxisHistogram at line 1 column 21"},
      {R"({"AxisHistogram":{"bins":-1}})", "invalid value: integer `-1`, expected u64 at line 1 column 27"},
      {R"({"AxisHistogram":{"bins":2.5}})", "invalid type: floating point `2.5`, expected u64 at line 1 column 28"},
      {R"({"AxisHistogram":[1,2]})", "trailing characters at line 1 column 21"},
      {R"({"L1":null,"L2":null})", "expected value at line 1 column 10"},
      {"{}", "expected value at line 1 column 2"},
      {"null", "expected value at line 1 column 1"},
      {"[]", "expected value at line 1 column 1"},
      {"7", "expected value at line 1 column 1"},
      {"{1:null}", "key must be a string at line 1 column 2"},
      {R"({"L2" null})", "expected `:` at line 1 column 7"},
      {R"({"L2":null)", "EOF while parsing an object at line 1 column 10"},
      {"{", "EOF while parsing a value at line 1 column 1"},
      {"", "EOF while parsing a value at line 1 column 0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of([&] { js::from_text<Loss>(c.text); }), c.message) << "input: " << c.text;
  }
}

TEST(Enum, GenericValuePath) {
  EXPECT_EQ(js::from_value<Loss>(js::parse(R"("L2")")), Loss(L2{}));
  EXPECT_EQ(js::from_value<Loss>(js::parse(R"({"L1":null})")), Loss(L1{}));
  EXPECT_EQ(js::from_value<Loss>(js::parse(R"({"Huber":[2.0]})")), Loss(Huber{2.0}));
  EXPECT_EQ(js::from_value<Loss>(js::parse(R"({"LogL2":{}})")), Loss(Offset{1.0}));
  EXPECT_EQ(js::from_value<Loss>(js::parse(R"({"AxisHistogram":{"bins":256}})")), Loss(Bins{256}));

  const std::vector<ErrorCase> cases = {
      // A struct variant's fields come only as an object from a parsed value.
      {R"({"AxisHistogram":[256]})", "invalid type: sequence, expected struct variant"},
      {R"({"AxisHistogram":7})", "invalid type: integer `7`, expected struct variant"},
      {R"({"AxisHistogram":{}})", "missing field `bins`"},
      {R"({"L1":null,"L2":null})", "invalid value: map, expected map with a single key"},
      {"{}", "invalid value: map, expected map with a single key"},
      {"null", "invalid type: null, expected string or map"},
      {"[]", "invalid type: sequence, expected string or map"},
      {R"("Huber")", "invalid type: unit variant, expected newtype variant"},
      {R"("AxisHistogram")", "invalid type: unit variant, expected struct variant"},
      {R"({"L2":0})", "invalid type: integer `0`, expected unit"},
      {R"("l2")", "unknown variant `l2`, expected one of `L2`, `L1`, `Huber`, `LogL2`, `AxisHistogram`"},
  };
  for (const auto& c : cases) {
    const js::Value v = js::parse(c.text);
    EXPECT_EQ(error_of([&] { js::from_value<Loss>(v); }), c.message) << "input: " << c.text;
  }
}

TEST(Enum, WrittenFormsRoundTrip) {
  const std::vector<std::pair<Loss, std::string>> cases = {
      {L2{}, R"("L2")"},
      {L1{}, R"("L1")"},
      {Huber{0.5}, R"({"Huber":{"delta":0.5}})"},
      {Offset{1.0}, R"({"LogL2":{"offset":1.0}})"},
      {Bins{64}, R"({"AxisHistogram":{"bins":64}})"},
  };
  for (const auto& [loss, text] : cases) {
    EXPECT_EQ(js::to_string(loss), text);
    EXPECT_EQ(js::from_text<Loss>(text), loss);
    EXPECT_EQ(js::from_value<Loss>(js::parse(text)), loss);
    EXPECT_EQ(js::from_text<Loss>(js::to_string_pretty(loss)), loss);
  }
  EXPECT_EQ(js::to_string_pretty(Loss(Bins{64})), "{\n  \"AxisHistogram\": {\n    \"bins\": 64\n  }\n}");
}

TEST(Enum, UnitEnumsAcceptAliasesAndWriteTheCanonicalName) {
  EXPECT_EQ(js::from_text<Kernel>(R"("triangular")"), Kernel::Linear);
  EXPECT_EQ(js::from_text<Kernel>(R"({"Gaussian":null})"), Kernel::Gaussian);
  EXPECT_EQ(js::from_value<Kernel>(js::parse(R"({"Tricube":null})")), Kernel::Tricube);
  EXPECT_EQ(js::to_string(Kernel::Linear), R"("Linear")");
  EXPECT_EQ(js::to_string(js::from_text<Kernel>(R"("triangular")")), R"("Linear")");
  EXPECT_EQ(error_of([] { js::from_text<Kernel>(R"("linear")"); }),
            "unknown variant `linear`, expected one of `Linear`, `triangular`, `Gaussian`, `Tricube` at line 1 column 8");
  EXPECT_EQ(error_of([] { js::from_text<Kernel>(R"({"Linear":1})"); }),
            "invalid type: integer `1`, expected unit at line 1 column 11");
  EXPECT_EQ(error_of([] { js::from_value<Kernel>(js::parse(R"({"Linear":1})")); }),
            "invalid type: integer `1`, expected unit");
}

TEST(Enum, UnknownVariantListsOneTwoOrManyNames) {
  const std::string_view one[] = {"A"};
  const std::string_view two[] = {"A", "B"};
  const std::string_view three[] = {"A", "B", "C"};
  EXPECT_STREQ(js::unknown_variant("x", one, 1).what(), "unknown variant `x`, expected `A`");
  EXPECT_STREQ(js::unknown_variant("x", two, 2).what(), "unknown variant `x`, expected `A` or `B`");
  EXPECT_STREQ(js::unknown_variant("x", three, 3).what(), "unknown variant `x`, expected one of `A`, `B`, `C`");
}

TEST(Enum, ErrorsInsideARecordFieldGetThePositionOfTheField) {
  const std::string head = R"({"name":"m","points":[],"feature":0,"loss":)";
  EXPECT_EQ(error_of([&] { js::from_text<Model>(head + R"("Huber"})"); }),
            "invalid type: unit variant, expected newtype variant at line 1 column 51");
  EXPECT_EQ(error_of([&] { js::from_text<Model>(head + R"("Nope"})"); }),
            "unknown variant `Nope`, expected one of `L2`, `L1`, `Huber`, `LogL2`, `AxisHistogram` at line 1 column 49");
  EXPECT_EQ(error_of([&] { js::from_text<Model>(head + R"({"L2":null,"kernel":"Gaussian"})"); }),
            "expected value at line 1 column 53");
}

}  // namespace
