// N-BEATS and N-HiTS on a panel read from CSV: fit on every series' history, forecast h steps.
//
//   neural_forecast_bench <train.csv> <h> <nbeats|nhits> <input_size> [repeats=3] [pooling=2]
//                         [--out <forecasts.csv>]
//
// The CSV holds "series,t,value" rows (t: day index). Prints the best fit + forecast time of
// `repeats` runs on the CPU backend (the fit is one sequential gradient descent, so the time does
// not depend on the thread count), and the fit's peak heap growth beside the frame's targets and the
// network, measured by counting this process's allocations. With --out the forecasts are written as
// "series,h,mean" rows for the peer script to score.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "allocation_counter.hpp"
#include "bench_support.hpp"
#include "forecast_csv.hpp"
#include "vantrel/forecasting/schema.hpp"
#include "vantrel/neural/forecasting/nbeats.hpp"
#include "vantrel/neural/forecasting/nhits.hpp"

namespace {

using namespace vantrel;
using vantrel::bench::since_ms;

forecasting::ForecastFrame read_panel(const char* path) {
  FILE* in = std::fopen(path, "r");
  if (in == nullptr) {
    std::perror(path);
    std::exit(2);
  }
  std::vector<forecasting::ForecastRow> rows;
  char line[256];
  std::fgets(line, sizeof(line), in);  // header
  const std::int64_t start = 1704067200;  // 2024-01-01
  while (std::fgets(line, sizeof(line), in)) {
    char* first = std::strchr(line, ',');
    if (first == nullptr) continue;
    *first = '\0';
    char* second = std::strchr(first + 1, ',');
    if (second == nullptr) continue;
    const long t = std::strtol(first + 1, nullptr, 10);
    const double value = std::strtod(second + 1, nullptr);
    rows.push_back(forecasting::ForecastRow{line, forecasting::ForecastTimestamp{start + t * 86400, 0}, value, {}});
  }
  std::fclose(in);
  return forecasting::forecast_frame_new(std::move(rows), forecasting::ForecastFrequency::Daily, {});
}

std::unique_ptr<forecasting::ForecastingModel> make_model(const std::string& kind, std::uint64_t input_size,
                                                          std::uint64_t pooling) {
  const accel::BackendSelection cpu{"cpu", "cpu", {"cpu"}};
  if (kind == "nhits") {
    return std::make_unique<neural::NHiTSForecaster>(neural::NHiTSConfig{cpu, input_size, 16, 80, 0.01, pooling});
  }
  return std::make_unique<neural::NBeatsForecaster>(neural::NBeatsConfig{cpu, input_size, 16, 80, 0.01});
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr,
                 "usage: %s <train.csv> <h> <nbeats|nhits> <input_size> [repeats] [pooling] [--out file]\n",
                 argv[0]);
    return 2;
  }
  std::vector<const char*> positional;
  const char* out_path = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--out") == 0 && i + 1 < argc) {
      out_path = argv[++i];
    } else {
      positional.push_back(argv[i]);
    }
  }
  const forecasting::ForecastFrame frame = read_panel(positional[0]);
  const std::uint64_t horizon = std::strtoull(positional[1], nullptr, 10);
  const std::string kind = positional[2];
  const std::uint64_t input_size = std::strtoull(positional[3], nullptr, 10);
  const int repeats = positional.size() > 4 ? std::atoi(positional[4]) : 3;
  const std::uint64_t pooling = positional.size() > 5 ? std::strtoull(positional[5], nullptr, 10) : 2;

  double best_ms = 0.0;
  std::size_t fit_growth = 0;
  std::size_t network_bytes = 0;
  forecasting::ForecastResult result = [&] {
    std::unique_ptr<forecasting::ForecastingModel> warm = make_model(kind, input_size, pooling);
    warm->fit(frame);
    return warm->predict(horizon);
  }();
  for (int r = 0; r < repeats; ++r) {
    std::unique_ptr<forecasting::ForecastingModel> model = make_model(kind, input_size, pooling);
    const std::size_t before = vantrel::bench::live_bytes.load();
    vantrel::bench::reset_peak();
    const auto t0 = std::chrono::steady_clock::now();
    model->fit(frame);
    const std::size_t growth = vantrel::bench::peak_bytes.load() - before;
    result = model->predict(horizon);
    const double ms = since_ms(t0);
    if (r == 0 || ms < best_ms) best_ms = ms;
    fit_growth = growth;
    const auto* nbeats = dynamic_cast<const neural::NBeatsForecaster*>(model.get());
    const auto* nhits = dynamic_cast<const neural::NHiTSForecaster*>(model.get());
    const neural::BlockNetwork& network = nbeats ? nbeats->network() : nhits->network();
    network_bytes = (network.w1.size() + network.b1.size() + network.w2.size() + 1) * sizeof(double);
  }
  const std::size_t target_bytes = frame.rows().size() * sizeof(double);
  std::printf("%s_fit_forecast %.1f ms (best of %d; %zu series, %zu rows, h %llu, input %llu)\n", kind.c_str(),
              best_ms, repeats, frame.series().size(), frame.rows().size(),
              static_cast<unsigned long long>(horizon), static_cast<unsigned long long>(input_size));
  std::printf("%s_fit_memory %zu bytes beyond the frame; targets %zu bytes, network %zu bytes; "
              "ratio to two target copies plus the network %.2f\n",
              kind.c_str(), fit_growth, target_bytes, network_bytes,
              static_cast<double>(fit_growth) / static_cast<double>(2 * target_bytes + network_bytes));
  if (out_path != nullptr) vantrel::bench::write_forecasts(out_path, result);
  return 0;
}
