// Writes a forecast as "series,h,mean" rows, the form the peer scripts score.
#pragma once

#include <cstdio>
#include <cstdlib>

#include "vantrel/forecasting/result.hpp"

namespace vantrel::bench {

inline void write_forecasts(const char* path, const forecasting::ForecastResult& result) {
  FILE* out = std::fopen(path, "w");
  if (out == nullptr) {
    std::perror(path);
    std::exit(2);
  }
  std::fprintf(out, "series,h,mean\n");
  for (const forecasting::ForecastPrediction& p : result.predictions()) {
    std::fprintf(out, "%s,%llu,%.17g\n", p.series_id.c_str(), static_cast<unsigned long long>(p.horizon), p.mean);
  }
  std::fclose(out);
}

}  // namespace vantrel::bench
