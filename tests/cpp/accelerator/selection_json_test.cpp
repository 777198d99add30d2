#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vantrel/accel/selection_json.hpp"
#include "vantrel/json/error.hpp"
#include "vantrel/json/reader.hpp"

namespace vantrel::accel {
namespace {

// The message of the JsonError `read` throws (position included), or a marker.
template <class F>
std::string json_error_of(F&& read) {
  try {
    read();
  } catch (const json::JsonError& error) {
    return error.message();
  }
  return "<no error>";
}

const BackendSelection sample{"auto", "webgpu", {"cpu", "webgpu"}};

TEST(SelectionJson, CompactAndIndentedLayouts) {
  EXPECT_EQ(backend_selection_to_json(sample),
            R"({"requested":"auto","selected":"webgpu","available":["cpu","webgpu"]})");
  EXPECT_EQ(backend_selection_to_json_pretty(sample),
            "{\n"
            "  \"requested\": \"auto\",\n"
            "  \"selected\": \"webgpu\",\n"
            "  \"available\": [\n"
            "    \"cpu\",\n"
            "    \"webgpu\"\n"
            "  ]\n"
            "}");
  const BackendSelection empty{"cpu", "cpu", {}};
  EXPECT_EQ(backend_selection_to_json_pretty(empty),
            "{\n  \"requested\": \"cpu\",\n  \"selected\": \"cpu\",\n  \"available\": []\n}");
}

TEST(SelectionJson, RoundTripsThroughEveryReader) {
  const std::vector<BackendSelection> selections = {
      sample, default_backend_selection(), {"rocm", "CPU \"quoted\"", {}}};
  for (const auto& selection : selections) {
    for (const std::string& text :
         {backend_selection_to_json(selection), backend_selection_to_json_pretty(selection)}) {
      EXPECT_EQ(backend_selection_from_json(text), selection) << text;
      std::istringstream stream(text);
      EXPECT_EQ(backend_selection_from_stream(stream), selection) << text;
      EXPECT_EQ(backend_selection_from_value(json::parse(text)), selection) << text;
    }
  }
}

TEST(SelectionJson, ObjectKeysInAnyOrderExtraKeysIgnored) {
  const std::string text =
      R"({"available":["cpu"],"note":{"deep":[1,2,{"x":null}]},"selected":"cpu","requested":"cpu"})";
  const BackendSelection expected{"cpu", "cpu", {"cpu"}};
  EXPECT_EQ(backend_selection_from_json(text), expected);
  EXPECT_EQ(backend_selection_from_value(json::parse(text)), expected);
}

TEST(SelectionJson, ArrayFormHoldsTheThreeFieldsInOrder) {
  const std::string text = R"(["metal", "metal", ["cpu", "metal"]])";
  const BackendSelection expected{"metal", "metal", {"cpu", "metal"}};
  EXPECT_EQ(backend_selection_from_json(text), expected);
  EXPECT_EQ(backend_selection_from_value(json::parse(text)), expected);
}

TEST(SelectionJson, ReadFailuresUseTheJsonLayersMessages) {
  struct Case {
    std::string text;
    std::string message;
  };
  const std::vector<Case> cases = {
      {R"({"requested":"auto","selected":"cpu"})", "missing field `available`"},
      {R"({"requested":"auto","requested":"cpu","selected":"cpu","available":[]})",
       "duplicate field `requested`"},
      {R"(["auto","cpu"])", "invalid length 2, expected struct BackendSelection with 3 elements"},
      {R"("cpu")", "invalid type: string \"cpu\", expected struct BackendSelection"},
      {R"(7)", "invalid type: integer `7`, expected struct BackendSelection"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json_error_of([&] { backend_selection_from_json(c.text); }), c.message) << c.text;
  }
  // Parsed values resolved repeated keys already; the other failures read the same.
  EXPECT_EQ(json_error_of([] {
              backend_selection_from_value(json::parse(R"({"requested":"a","selected":"b"})"));
            }),
            "missing field `available`");
  EXPECT_EQ(json_error_of([] { backend_selection_from_value(json::parse(R"(["a"])")); }),
            "invalid length 1, expected struct BackendSelection with 3 elements");
  EXPECT_EQ(json_error_of([] { backend_selection_from_value(json::Value(nullptr)); }),
            "invalid type: null, expected struct BackendSelection");
}

}  // namespace
}  // namespace vantrel::accel
