// Coordinate matrices, time indexes and panel indexes: construction checks, timestamp readings
// and JSON forms.

#include <cmath>
#include <limits>

#include "test_support.hpp"
#include "vantrel/geo_core/coordinate_matrix.hpp"
#include "vantrel/geo_core/panel_index.hpp"
#include "vantrel/geo_core/time_index.hpp"

namespace vantrel::geo_core {
namespace {

using testing::geo_error;
using testing::kInf;
using testing::kNaN;

TEST(CoordinateMatrix, ChecksLengthBeforeFiniteness) {
  struct Case {
    std::vector<double> x, y;
    const char* message;
  };
  const Case cases[] = {
      {{}, {}, "x and y must have the same positive length"},
      {{1, 2}, {kNaN}, "x and y must have the same positive length"},
      {{1}, {kInf}, "coordinates must be finite"},
      {{kNaN}, {1}, "coordinates must be finite"},
      {{-0.0}, {1e308}, "<no error>"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(geo_error([&] { coordinate_matrix_new(c.x, c.y, std::nullopt, std::nullopt); }), c.message);
  }
}

TEST(CoordinateMatrix, JsonRoundTrips) {
  const CoordinateMatrix plain = coordinate_matrix_new({1}, {2}, std::nullopt, std::nullopt);
  EXPECT_EQ(coordinate_matrix_to_json(plain), R"({"x":[1.0],"y":[2.0],"crs":null,"id_col":null})");
  EXPECT_EQ(coordinate_matrix_from_json(coordinate_matrix_to_json(plain)), plain);
  const CoordinateMatrix noted = coordinate_matrix_new({0.1, -2.5e-7}, {3e20, 4}, "EPSG:4326", "site");
  EXPECT_EQ(coordinate_matrix_from_json(coordinate_matrix_to_json(noted)), noted);
  EXPECT_EQ(coordinate_matrix_from_json(R"([[1],[2],null,"id"])"), coordinate_matrix_new({1}, {2}, std::nullopt, "id"));
  EXPECT_EQ(geo_error([] { coordinate_matrix_from_json(R"({"x":[1],"y":[]})"); }),
            "x and y must have the same positive length");
  EXPECT_EQ(geo_error([] { coordinate_matrix_from_json(R"({"x":[1]})"); }),
            "serialization failed: missing field `y` at line 1 column 9");
  EXPECT_EQ(geo_error([] { coordinate_matrix_from_json(R"([[1],[2]])"); }),
            "serialization failed: invalid length 2, expected struct CoordinateMatrix with 4 elements at line 1 column 9");
  EXPECT_EQ(geo_error([] { coordinate_matrix_from_json("3"); }),
            "serialization failed: invalid type: integer `3`, expected struct CoordinateMatrix at line 1 column 1");
}

TEST(TimeIndex, ReadsTimestampTextAsForecastsDo) {
  struct Case {
    const char* text;
    const char* json_form;  // or the error
  };
  const Case cases[] = {
      {"2024-01-01", "2024-01-01T00:00:00Z"},
      {"2024-01-01T10:00:00", "2024-01-01T10:00:00Z"},
      {"2024-03-01T10:00:00+02:00", "2024-03-01T08:00:00Z"},
      {"2024-01-01 10:00:00Z", "2024-01-01T10:00:00Z"},
      {"2024-01-01t10:00:00z", "2024-01-01T10:00:00Z"},
      {"2024-01-01T00:30:00-01:15", "2024-01-01T01:45:00Z"},
      {"2024-01-01T00:00:00.25Z", "2024-01-01T00:00:00.250Z"},
      {"2024-01-01T00:00:00.000001Z", "2024-01-01T00:00:00.000001Z"},
      {"2024-01-01T00:00:00.123456789Z", "2024-01-01T00:00:00.123456789Z"},
      {"2024-02-29T23:59:59+00:00", "2024-02-29T23:59:59Z"},
      {"1969-12-31T23:59:59.5Z", "1969-12-31T23:59:59.500Z"},
      // What a forecast frame or result writes: no offset (UTC), with or without a fraction.
      {"2024-01-01 10:00:00", "2024-01-01T10:00:00Z"},
      {"2024-01-01T10:00:00.5", "2024-01-01T10:00:00.500Z"},
      {"2024-01-01T10:00", "2024-01-01T10:00:00Z"},
      {" 2024-01-01", "2024-01-01T00:00:00Z"},
      // A finer fraction than the nanosecond is refused, never cut.
      {"2024-01-01T00:00:00.1234567891Z", "invalid timestamp 2024-01-01T00:00:00.1234567891Z"},
      {"2023-02-29", "invalid timestamp 2023-02-29"},
      {"2024-01-01T24:00:00Z", "invalid timestamp 2024-01-01T24:00:00Z"},
      {"2024-01-01T10:00:00 UTC", "invalid timestamp 2024-01-01T10:00:00 UTC"},
      {"0000-01-01T00:00:00+00:01", "invalid timestamp 0000-01-01T00:00:00+00:01"},  // before year 0
  };
  for (const Case& c : cases) {
    std::string got;
    try {
      const TimeIndex index = time_index_new({c.text}, std::nullopt, std::nullopt);
      const std::string json = time_index_to_json(index);
      got = json.substr(json.find('"', 14) + 1);
      got = got.substr(0, got.find('"'));
    } catch (const GeoCoreError& error) {
      got = error.what();
    }
    EXPECT_EQ(got, c.json_form) << c.text;
  }
}

TEST(TimeIndex, WritesAndReadsItsJsonForm) {
  const TimeIndex index = time_index_new({"2024-01-01"}, std::nullopt, std::nullopt);
  EXPECT_EQ(index.timezone, "UTC");
  EXPECT_EQ(time_index_to_json(index), R"({"timestamps":["2024-01-01T00:00:00Z"],"frequency":null,"timezone":"UTC"})");
  EXPECT_EQ(time_index_timestamp_strings(index), std::vector<std::string>{"2024-01-01T00:00:00+00:00"});

  // The time zone is a label only; repeats and decreasing instants keep their order.
  const TimeIndex paris =
      time_index_new({"2024-01-01T10:00:00+02:00", "2023-01-01", "2023-01-01"}, "D", "Europe/Paris");
  EXPECT_EQ(time_index_timestamp_strings(paris),
            (std::vector<std::string>{"2024-01-01T08:00:00+00:00", "2023-01-01T00:00:00+00:00",
                                      "2023-01-01T00:00:00+00:00"}));
  EXPECT_EQ(time_index_from_json(time_index_to_json(paris)), paris);

  EXPECT_EQ(geo_error([] { time_index_new({}, std::nullopt, std::nullopt); }), "timestamps must not be empty");
  EXPECT_EQ(geo_error([] { time_index_new({"2024-01-01", "bad", "worse"}, std::nullopt, std::nullopt); }),
            "invalid timestamp bad");

  // Inside JSON: an offset (or UTC after optional white space) is required.
  const TimeIndex lenient = time_index_from_json(
      R"({"timezone":"UTC","timestamps":["2024-01-01 10:00:00 utc","2024-01-01t10:00:00Z","2024-01-01T12:00:00 +02:00"]})");
  EXPECT_EQ(time_index_timestamp_strings(lenient), std::vector<std::string>(3, "2024-01-01T10:00:00+00:00"));
  EXPECT_FALSE(lenient.frequency.has_value());
  const std::vector<std::pair<std::string, std::string>> failures = {
      {R"({"timestamps":[],"timezone":"UTC"})", "timestamps must not be empty"},
      {R"({"timestamps":["2024-01-01T00:00:00Z"]})",
       "serialization failed: missing field `timezone` at line 1 column 39"},
      {R"({"timestamps":["2024-01-01"],"timezone":"UTC"})",
       "serialization failed: invalid value: string \"2024-01-01\", expected an RFC 3339 date and time with an "
       "offset at line 1 column 27"},
      {R"([["2024-01-01T00:00:00Z"],null])",
       "serialization failed: invalid length 2, expected struct TimeIndex with 3 elements at line 1 column 31"},
  };
  for (const auto& [json, message] : failures) {
    EXPECT_EQ(geo_error([&] { time_index_from_json(json); }), message) << json;
  }
}

TEST(IndexRecordsJson, RefuseToWriteWhatCouldNotBeReadBack) {
  CoordinateMatrix matrix = coordinate_matrix_new({1}, {2}, std::nullopt, std::nullopt);
  matrix.y[0] = kInf;  // bypassing the constructor
  EXPECT_EQ(geo_error([&] { coordinate_matrix_to_json(matrix); }),
            "serialization failed: cannot write a non-finite number in field `y`");
  TimeIndex index = time_index_new({"9999-12-31T23:59:59Z"}, std::nullopt, std::nullopt);
  EXPECT_EQ(time_index_from_json(time_index_to_json(index)), index);
  index.timestamps[0].seconds += 1;
  EXPECT_EQ(geo_error([&] { time_index_to_json(index); }),
            "serialization failed: cannot write a timestamp outside the years 0000 to 9999 in field `timestamps`");
  EXPECT_EQ(geo_error([] { time_index_new({"9999-12-31T23:00:00-02:00"}, std::nullopt, std::nullopt); }),
            "invalid timestamp 9999-12-31T23:00:00-02:00");
}

TEST(PanelIndex, ChecksIdsAndTimeLength) {
  const TimeIndex two = time_index_new({"2024-01-01", "2024-01-02"}, std::nullopt, std::nullopt);
  EXPECT_EQ(geo_error([] { panel_index_new({}, std::nullopt); }), "entity ids must be non-empty");
  EXPECT_EQ(geo_error([] { panel_index_new({"a", ""}, std::nullopt); }), "entity ids must be non-empty");
  EXPECT_EQ(geo_error([&] { panel_index_new({"a", "b", "a"}, two); }), "time length must match entity ids");

  const PanelIndex plain = panel_index_new({"b", "a"}, std::nullopt);
  EXPECT_EQ(panel_index_to_json(plain), R"({"entity_ids":["b","a"],"time":null})");
  EXPECT_EQ(panel_index_from_json(panel_index_to_json(plain)), plain);
  const PanelIndex timed = panel_index_new({"b", "a"}, two);
  EXPECT_EQ(panel_index_to_json(timed),
            R"({"entity_ids":["b","a"],"time":{"timestamps":["2024-01-01T00:00:00Z","2024-01-02T00:00:00Z"],"frequency":null,"timezone":"UTC"}})");
  EXPECT_EQ(panel_index_from_json(panel_index_to_json(timed)), timed);
  // The nested time index is taken as read: an empty one meets the length check.
  EXPECT_EQ(geo_error([] { panel_index_from_json(R"({"entity_ids":["a"],"time":{"timestamps":[],"timezone":"UTC"}})"); }),
            "time length must match entity ids");
  EXPECT_EQ(geo_error([] { panel_index_from_json(R"({"time":null})"); }),
            "serialization failed: missing field `entity_ids` at line 1 column 13");
}

}  // namespace
}  // namespace vantrel::geo_core
