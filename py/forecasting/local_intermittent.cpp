// CrostonForecaster, SbaForecaster and TsbForecaster: one flat demand rate per series from the
// Croston, SBA or TSB method.
#include <vantrel/forecasting/intermittent/forecasters.hpp>

#include "forecasting/local_classes.h"
#include "forecasting/local_frame.h"
#include "frame/frame.h"

namespace vantrel::py::forecasting {
namespace {

namespace engine = ::vantrel::forecasting;

engine::CrostonForecaster make_croston(double alpha) { return engine::CrostonForecaster(alpha); }
engine::SbaForecaster make_sba(double alpha) { return engine::SbaForecaster(alpha); }
engine::TsbForecaster make_tsb(double alpha, double beta) { return engine::TsbForecaster(alpha, beta); }

const Class<engine::CrostonForecaster> croston_class = local_forecaster_class(
    Class<engine::CrostonForecaster>("CrostonForecaster").constructor<&make_croston>({arg("alpha") = 0.2}));

const Class<engine::SbaForecaster> sba_class = local_forecaster_class(
    Class<engine::SbaForecaster>("SbaForecaster").constructor<&make_sba>({arg("alpha") = 0.2}));

const Class<engine::TsbForecaster> tsb_class = local_forecaster_class(
    Class<engine::TsbForecaster>("TsbForecaster").constructor<&make_tsb>({arg("alpha") = 0.2, arg("beta") = 0.2}));

}  // namespace

const ClassDef& croston_forecaster = croston_class;
const ClassDef& sba_forecaster = sba_class;
const ClassDef& tsb_forecaster = tsb_class;

}  // namespace vantrel::py::forecasting
