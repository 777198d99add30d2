#include "vantrel/forecasting/model.hpp"

#include <type_traits>

#include <gtest/gtest.h>

#include "forecasting/forecasting_support.hpp"

namespace vantrel::forecasting {
namespace {

using testing::daily_panel;
using testing::invalid_input_message;
using testing::LastValueModel;

// Owners hold forecasters only through the interface: it is abstract and deletes through the base.
static_assert(std::is_abstract_v<ForecastingModel>);
static_assert(std::has_virtual_destructor_v<ForecastingModel>);

TEST(ForecastingModelTest, ClonesCarryStateAndStayIndependent) {
  LastValueModel original;
  original.fit(daily_panel({"a"}, 2));
  const ForecastingModelPtr copy = original.clone();
  EXPECT_EQ(copy->name(), "last_value");
  EXPECT_EQ(copy->predict(1), original.predict(1));
  copy->fit(daily_panel({"a", "b"}, 2));
  EXPECT_EQ(copy->predict(1).predictions().size(), 2u);
  EXPECT_EQ(original.predict(1).predictions().size(), 1u);
  EXPECT_EQ(invalid_input_message([&] { original.predict(0); }), "forecast horizon must be positive");
}

}  // namespace
}  // namespace vantrel::forecasting
