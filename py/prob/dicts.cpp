#include "prob/dicts.h"

#include <initializer_list>
#include <utility>

namespace vantrel::py::prob {
namespace {

// A new dict with the entries in the order given (the callers give them in byte order of the keys).
Ref float_dict(std::initializer_list<std::pair<const char*, double>> entries) {
  Ref dict = check(PyDict_New());
  for (const auto& [key, value] : entries) {
    Ref item = check(PyFloat_FromDouble(value));
    check_status(PyDict_SetItemString(dict.get(), key, item.get()));
  }
  return dict;
}

double as_float(std::size_t count) { return static_cast<double>(count); }

}  // namespace

Ref hit_rates_dict(const core::RankHitRates& rates) {
  return float_dict({{"asset_count", as_float(rates.asset_count)},
                     {"directional_extreme_count", as_float(rates.directional_extreme_count)},
                     {"directional_extreme_rate", rates.directional_extreme_rate},
                     {"exact_bucket_rate", rates.exact_bucket_rate},
                     {"within_one_bucket_rate", rates.within_one_bucket_rate}});
}

Ref portfolio_summary_dict(const core::PortfolioSummary& summary) {
  return float_dict({{"gross_exposure", summary.gross_exposure},
                     {"long_count", as_float(summary.long_count)},
                     {"long_return", summary.long_return},
                     {"net_exposure", summary.net_exposure},
                     {"net_return", summary.net_return},
                     {"short_count", as_float(summary.short_count)},
                     {"short_return", summary.short_return}});
}

}  // namespace vantrel::py::prob
