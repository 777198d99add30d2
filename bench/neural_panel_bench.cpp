// The neural panel forecaster on a panel read from CSV: fit on the history, forecast h days with
// the known future covariates.
//
//   neural_panel_bench <train.csv> <future.csv> <h> [repeats=3] [epochs=10] [--n-forecasts 7]
//                      [--lags 7] [--changepoints 25] [--changepoints-range 0.8] [--learning-rate 0.01]
//                      [--weight-decay 0] [--local-l2 0] [--loss smooth_l1|mse|mae|pinball]
//                      [--ar-layers 16,16] [--newer-sample-weight] [--global-seasonality]
//                      [--out <forecasts.csv>]
//
// Both CSVs hold "series,t,value,promo,price" rows (t: day index; the future file's values are
// ignored). The model: n_lags 7, n_forecasts 7, quantiles 0.1/0.5/0.9, 25 changepoints with local
// trends, weekly (3) and yearly (6) Fourier terms shared and per series (glocal), the "promo" event
// and the "price" regressor, on the CPU backend; the options above replace those settings and the
// forecaster's own training defaults, as a user would configure them. Prints the best fit + forecast
// time of `repeats` runs (the fit is sequential), the fit's peak heap growth beside the frame's own
// heap, and the peak heap of building the known-future map from the future frame (as the Python
// classes do on every call) beside that frame's heap, counted from this process's allocations.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "allocation_counter.hpp"
#include "bench_support.hpp"
#include "forecast_csv.hpp"
#include "vantrel/forecasting/global.hpp"
#include "vantrel/forecasting/schema.hpp"
#include "vantrel/neural/forecasting/neural_panel.hpp"

namespace {

using namespace vantrel;
using vantrel::bench::since_ms;

constexpr std::int64_t kStart = 1704067200;  // 2024-01-01

std::vector<forecasting::ForecastRow> read_rows(const char* path) {
  FILE* in = std::fopen(path, "r");
  if (in == nullptr) {
    std::perror(path);
    std::exit(2);
  }
  std::vector<forecasting::ForecastRow> rows;
  char line[512];
  std::fgets(line, sizeof(line), in);
  while (std::fgets(line, sizeof(line), in)) {
    char* fields[5];
    fields[0] = line;
    for (int f = 1; f < 5; ++f) {
      char* comma = std::strchr(fields[f - 1], ',');
      if (comma == nullptr) std::exit(3);
      *comma = '\0';
      fields[f] = comma + 1;
    }
    const long t = std::strtol(fields[1], nullptr, 10);
    rows.push_back(forecasting::ForecastRow{
        fields[0], forecasting::ForecastTimestamp{kStart + t * 86400, 0}, std::strtod(fields[2], nullptr),
        forecasting::Covariates{{"event:promo:0", std::strtod(fields[3], nullptr)},
                                {"price", std::strtod(fields[4], nullptr)}}});
  }
  std::fclose(in);
  return rows;
}

neural::NeuralPanelLoss parse_loss(const char* name) {
  if (std::strcmp(name, "mse") == 0) return neural::NeuralPanelLoss::Mse;
  if (std::strcmp(name, "mae") == 0) return neural::NeuralPanelLoss::Mae;
  if (std::strcmp(name, "pinball") == 0) return neural::NeuralPanelLoss::Pinball;
  if (std::strcmp(name, "smooth_l1") == 0) return neural::NeuralPanelLoss::SmoothL1;
  std::fprintf(stderr, "unknown loss '%s'\n", name);
  std::exit(2);
}

// "16,16" -> {16, 16}; an empty text gives no hidden layers.
std::vector<std::uint64_t> parse_layer_widths(const char* text) {
  std::vector<std::uint64_t> widths;
  for (char* end = nullptr; *text != '\0'; text = *end == ',' ? end + 1 : end) {
    widths.push_back(std::strtoull(text, &end, 10));
    if (end == text) break;
  }
  return widths;
}

// The benchmark's model; the command line's options replace its settings as a user would.
neural::NeuralPanelConfig bench_config() {
  neural::NeuralPanelConfig config;
  config.backend = neural::neural_panel_backend("cpu");
  config.n_lags = 7;
  config.n_forecasts = 7;
  config.quantiles = {0.1, 0.5, 0.9};
  config.n_changepoints = 25;
  config.weekly_fourier_order = 3;
  config.yearly_fourier_order = 6;
  config.events = {{"promo", {0}}};
  config.future_regressors = {{"price", neural::NeuralPanelComponentMode::Additive}};
  config.trend_mode = neural::NeuralPanelSharing::Local;
  config.seasonality_global_local = neural::NeuralPanelSharing::Glocal;
  config.epochs = 10;
  return config;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<const char*> positional;
  const char* out_path = nullptr;
  neural::NeuralPanelConfig config = bench_config();
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--out") == 0 && i + 1 < argc) {
      out_path = argv[++i];
    } else if (std::strcmp(argv[i], "--n-forecasts") == 0 && i + 1 < argc) {
      config.n_forecasts = std::strtoull(argv[++i], nullptr, 10);
    } else if (std::strcmp(argv[i], "--changepoints") == 0 && i + 1 < argc) {
      config.n_changepoints = std::strtoull(argv[++i], nullptr, 10);
    } else if (std::strcmp(argv[i], "--lags") == 0 && i + 1 < argc) {
      config.n_lags = std::strtoull(argv[++i], nullptr, 10);
    } else if (std::strcmp(argv[i], "--changepoints-range") == 0 && i + 1 < argc) {
      config.changepoints_range = std::strtod(argv[++i], nullptr);
    } else if (std::strcmp(argv[i], "--learning-rate") == 0 && i + 1 < argc) {
      config.learning_rate = std::strtod(argv[++i], nullptr);
    } else if (std::strcmp(argv[i], "--weight-decay") == 0 && i + 1 < argc) {
      config.weight_decay = std::strtod(argv[++i], nullptr);
    } else if (std::strcmp(argv[i], "--local-l2") == 0 && i + 1 < argc) {
      config.local_l2 = std::strtod(argv[++i], nullptr);
    } else if (std::strcmp(argv[i], "--loss") == 0 && i + 1 < argc) {
      config.loss = parse_loss(argv[++i]);
    } else if (std::strcmp(argv[i], "--ar-layers") == 0 && i + 1 < argc) {
      config.ar_layers = parse_layer_widths(argv[++i]);
    } else if (std::strcmp(argv[i], "--newer-sample-weight") == 0) {
      config.newer_sample_weight = true;
    } else if (std::strcmp(argv[i], "--global-seasonality") == 0) {
      config.seasonality_global_local = neural::NeuralPanelSharing::Global;
    } else {
      positional.push_back(argv[i]);
    }
  }
  if (positional.size() < 3) {
    std::fprintf(stderr, "usage: %s <train.csv> <future.csv> <h> [repeats] [epochs] [--out file]\n", argv[0]);
    return 2;
  }
  const std::uint64_t horizon = std::strtoull(positional[2], nullptr, 10);
  const int repeats = positional.size() > 3 ? std::atoi(positional[3]) : 3;
  if (positional.size() > 4) config.epochs = std::strtoull(positional[4], nullptr, 10);

  const std::size_t before_frame = vantrel::bench::live_bytes.load();
  std::vector<forecasting::ForecastRow> train_rows = read_rows(positional[0]);
  const forecasting::ForecastFrame frame =
      forecasting::forecast_frame_with_default_metadata(std::move(train_rows), forecasting::ForecastFrequency::Daily);
  train_rows = {};
  const std::size_t frame_bytes = vantrel::bench::live_bytes.load() - before_frame;
  const std::size_t before_future = vantrel::bench::live_bytes.load();
  std::vector<forecasting::ForecastRow> future_rows = read_rows(positional[1]);
  const forecasting::ForecastFrame future = forecasting::forecast_frame_with_default_metadata(
      std::move(future_rows), forecasting::ForecastFrequency::Daily);
  future_rows = {};
  const std::size_t future_bytes = vantrel::bench::live_bytes.load() - before_future;
  // The known-future map as the Python classes build it, from the future frame, on every call.
  const std::size_t before_known = vantrel::bench::live_bytes.load();
  vantrel::bench::reset_peak();
  const neural::KnownFutureCovariates known = forecasting::known_future_covariates_from_frame(future);
  const std::size_t known_growth = vantrel::bench::peak_bytes.load() - before_known;

  double best_ms = 0.0;
  std::size_t fit_growth = 0;
  forecasting::ForecastResult result = [&] {
    neural::NeuralPanelConfig once = config;
    once.epochs = 1;
    neural::NeuralPanelForecaster warm(once);
    warm.fit(frame);
    return warm.predict_with_known_future(horizon, known);
  }();
  for (int r = 0; r < repeats; ++r) {
    neural::NeuralPanelForecaster model(config);
    const std::size_t before = vantrel::bench::live_bytes.load();
    vantrel::bench::reset_peak();
    const auto t0 = std::chrono::steady_clock::now();
    model.fit(frame);
    fit_growth = vantrel::bench::peak_bytes.load() - before;
    result = model.predict_with_known_future(horizon, known);
    const double ms = since_ms(t0);
    if (r == 0 || ms < best_ms) best_ms = ms;
  }
  std::printf("neural_panel_fit_forecast %.1f ms (best of %d; %zu series, %zu rows, h %llu, %llu epochs)\n", best_ms,
              repeats, frame.series().size(), frame.rows().size(), static_cast<unsigned long long>(horizon),
              static_cast<unsigned long long>(config.epochs));
  std::printf("neural_panel_fit_memory %zu bytes peak beyond the frame; frame %zu bytes; ratio %.2f\n", fit_growth,
              frame_bytes, static_cast<double>(fit_growth) / static_cast<double>(frame_bytes));
  std::printf("neural_panel_known_future_memory %zu bytes peak; future frame %zu bytes; ratio %.2f\n", known_growth,
              future_bytes, static_cast<double>(known_growth) / static_cast<double>(future_bytes));
  if (out_path != nullptr) vantrel::bench::write_forecasts(out_path, result);
  return 0;
}
