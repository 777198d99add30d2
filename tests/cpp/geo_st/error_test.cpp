#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vantrel/geo_st/error.hpp"

namespace vantrel::geo_st {
namespace {

TEST(GeoStErrorDisplay, EachCaseShowsItsText) {
  struct Case {
    GeoStError error;
    GeoStErrorKind kind;
    std::string display;
    std::string debug;
  };
  const std::vector<Case> cases = {
      {GeoStError::invalid_frame("node ids cannot be empty"), GeoStErrorKind::InvalidFrame,
       "invalid graph temporal frame: node ids cannot be empty", "InvalidFrame(\"node ids cannot be empty\")"},
      {GeoStError::not_fit(), GeoStErrorKind::NotFit, "model must be fit before prediction", "NotFit"},
      {GeoStError::io("No such file or directory"), GeoStErrorKind::Io, "io error: No such file or directory",
       "Io(\"No such file or directory\")"},
      {GeoStError::serialization("missing field `x` at line 1 column 2"), GeoStErrorKind::Serialization,
       "serialization error: missing field `x` at line 1 column 2",
       "Serialization(\"missing field `x` at line 1 column 2\")"},
      {GeoStError::invalid_backend("say \"hi\""), GeoStErrorKind::InvalidBackend,
       "invalid compute backend: say \"hi\"", "InvalidBackend(\"say \\\"hi\\\"\")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.kind(), c.kind);
    EXPECT_STREQ(c.error.what(), c.display.c_str());
    EXPECT_EQ(c.error.debug_string(), c.debug);
  }
}

}  // namespace
}  // namespace vantrel::geo_st
