#include "vantrel/forecasting/model.hpp"

#include <type_traits>

#include <gtest/gtest.h>

namespace vantrel::forecasting {
namespace {

// Owners hold forecasters only through the interface: it is abstract and deletes through the base.
static_assert(std::is_abstract_v<ForecastingModel>);
static_assert(std::has_virtual_destructor_v<ForecastingModel>);

TEST(ForecastingModelTest, InterfaceIsAbstract) { SUCCEED(); }

}  // namespace
}  // namespace vantrel::forecasting
