// Timings of the deep decision models on data written by bench/deep_models_peer_bench.py (raw
// little-endian doubles, one row after another), printed as one JSON object per line so that the
// peer script can set them beside scikit-learn.
//
//   deep_models_bench event <train> <test> <features>      rows: features..., label
//   deep_models_bench service <train> <test> <features>    rows: features..., baseline, actual
//   deep_models_bench temporal-fit <panel> <steps> <entities> <lookback> <horizon> <forecast out>
//   deep_models_bench temporal-predict <entities> <backend>
//   deep_models_bench pair <architecture> <train> <test> [epochs [learning rate [embedding dim]]]
//       rows: source, target, value; 0 keeps an option at its default
//   deep_models_bench json <event|service|temporal|pair> <dir> [lookback horizon]
//       the path of the model's Python functions from the JSON texts in <dir>: parse, compute and
//       write (event: features.json, labels.f64, test.json; service: rows.json, test.json;
//       temporal: panel.json; pair: rows.json, options.json, test.json); best of three.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "vantrel/accel/backend.hpp"
#include "vantrel/json/codec.hpp"
#include "vantrel/neural/deep/directional_pair.hpp"
#include "vantrel/neural/deep/event_outcome.hpp"
#include "vantrel/neural/deep/service_residual.hpp"
#include "vantrel/neural/deep/temporal_entity.hpp"

namespace {

using namespace vantrel::neural;
using Clock = std::chrono::steady_clock;
using Rows = std::vector<std::vector<double>>;

std::vector<double> read_doubles(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) throw std::runtime_error("cannot open " + path);
  const auto bytes = static_cast<std::size_t>(in.tellg());
  std::vector<double> values(bytes / sizeof(double));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(values.data()), static_cast<std::streamsize>(values.size() * sizeof(double)));
  return values;
}

Rows rows_of(const std::vector<double>& values, std::size_t width) {
  Rows rows(values.size() / width);
  for (std::size_t i = 0; i < rows.size(); ++i) rows[i].assign(values.begin() + i * width, values.begin() + (i + 1) * width);
  return rows;
}

void event(const std::string& train_path, const std::string& test_path, std::size_t d) {
  const Rows train = rows_of(read_doubles(train_path), d + 1);
  const Rows test = rows_of(read_doubles(test_path), d + 1);
  Rows x, x_test;
  std::vector<double> y, y_test;
  for (const auto& r : train) {
    x.emplace_back(r.begin(), r.end() - 1);
    y.push_back(r.back());
  }
  for (const auto& r : test) {
    x_test.emplace_back(r.begin(), r.end() - 1);
    y_test.push_back(r.back());
  }
  const auto t0 = Clock::now();
  const DeepEventArtifact artifact = fit_event_outcome(x, y, "cpu");
  const double fit_ms = vantrel::bench::since_ms(t0);
  const auto t1 = Clock::now();
  const auto predictions = predict_event_outcome(artifact, x_test);
  const double predict_ms = vantrel::bench::since_ms(t1);
  double loss = 0.0;
  for (std::size_t i = 0; i < y_test.size(); ++i) {
    const double p = std::min(std::max(predictions[i].probability, 1e-15), 1.0 - 1e-15);
    loss -= y_test[i] * std::log(p) + (1 - y_test[i]) * std::log(1 - p);
  }
  std::printf("{\"model\": \"event\", \"fit_s\": %.4f, \"predict_s\": %.4f, \"log_loss\": %.6f}\n", fit_ms / 1e3,
              predict_ms / 1e3, loss / y_test.size());
}

std::vector<DeepServiceResidualRow> service_rows(const Rows& rows, std::size_t d) {
  std::vector<DeepServiceResidualRow> out;
  for (const auto& r : rows) out.push_back({r[d], r[d + 1], std::vector<double>(r.begin(), r.begin() + d)});
  return out;
}

void service(const std::string& train_path, const std::string& test_path, std::size_t d) {
  const auto train = service_rows(rows_of(read_doubles(train_path), d + 2), d);
  const auto test = service_rows(rows_of(read_doubles(test_path), d + 2), d);
  const auto t0 = Clock::now();
  const DeepServiceResidualArtifact artifact = fit_service_residual(train, "cpu");
  const double fit_ms = vantrel::bench::since_ms(t0);
  const auto t1 = Clock::now();
  const auto predictions = predict_service_residual(artifact, test);
  const double predict_ms = vantrel::bench::since_ms(t1);
  double squares = 0.0;
  for (std::size_t i = 0; i < test.size(); ++i) squares += std::pow(predictions[i].prediction - *test[i].actual_value, 2);
  std::printf("{\"model\": \"service\", \"fit_s\": %.4f, \"predict_s\": %.4f, \"rmse\": %.6f}\n", fit_ms / 1e3,
              predict_ms / 1e3, std::sqrt(squares / test.size()));
}

void temporal_fit(const std::string& panel_path, std::size_t steps, std::size_t entities, std::size_t lookback,
                  std::size_t horizon, const std::string& forecast_path) {
  const Rows panel = rows_of(read_doubles(panel_path), entities);
  if (panel.size() != steps) throw std::runtime_error("panel size");
  const auto t0 = Clock::now();
  const DeepTemporalEntityArtifact artifact = fit_temporal_entity(panel, lookback, horizon, "cpu");
  const double fit_ms = vantrel::bench::since_ms(t0);
  const auto forecast = predict_temporal_entity(artifact, horizon);
  std::ofstream out(forecast_path, std::ios::binary);
  for (const auto& row : forecast) out.write(reinterpret_cast<const char*>(row.data()), row.size() * sizeof(double));
  std::printf("{\"model\": \"temporal_fit\", \"entities\": %zu, \"fit_s\": %.4f}\n", entities, fit_ms / 1e3);
}

// Resident and peak memory of this process in KiB, from /proc.
long status_kib(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::string(key).size());
  }
  return -1;
}

void temporal_predict(std::size_t entities, const std::string& backend) {
  const std::size_t steps = 40;
  std::uint64_t state = 7;
  Rows panel(steps, std::vector<double>(entities));
  for (std::size_t t = 0; t < steps; ++t) {
    for (std::size_t e = 0; e < entities; ++e) {
      panel[t][e] = 5.0 + (e % 7) + std::sin(0.5 * t + e) + vantrel::bench::uniform(state);
    }
  }
  DeepTemporalEntityArtifact artifact = fit_temporal_entity(panel, 8, 3, "cpu");
  artifact.backend = {backend, backend, {"cpu", backend}};
  // Bring the device up before measuring: its driver's memory is not the forecast's.
  DeepTemporalEntityArtifact small = fit_temporal_entity(Rows(panel.begin(), panel.end()), 8, 1, "cpu");
  small.backend = artifact.backend;
  predict_temporal_entity(small, 1);
  std::ofstream("/proc/self/clear_refs") << "5";  // restart the peak from the current resident size
  const long before = status_kib("VmRSS:");
  const auto t0 = Clock::now();
  const auto forecast = predict_temporal_entity(artifact, 3);
  const double ms = vantrel::bench::since_ms(t0);
  const long peak = status_kib("VmHWM:");
  std::printf(
      "{\"model\": \"temporal_predict\", \"backend\": \"%s\", \"entities\": %zu, \"steps\": 3, \"predict_s\": %.4f, "
      "\"rss_before_mib\": %.1f, \"peak_mib\": %.1f, \"peak_increase_mib\": %.1f, \"check\": %.6f}\n",
      backend.c_str(), entities, ms / 1e3, before / 1024.0, peak / 1024.0, (peak - before) / 1024.0, forecast[2][0]);
}

// Rows of (source index, target index, value) as ids "s{i}" and "t{j}" without features.
std::vector<DeepDirectionalPairRow> pair_rows(const std::string& path) {
  const std::vector<double> values = read_doubles(path);
  std::vector<DeepDirectionalPairRow> rows(values.size() / 3);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    rows[i].source_id = "s" + std::to_string(static_cast<long long>(values[3 * i]));
    rows[i].target_id = "t" + std::to_string(static_cast<long long>(values[3 * i + 1]));
    rows[i].target = values[3 * i + 2];
  }
  return rows;
}

void pair(const std::string& architecture, const std::string& train_path, const std::string& test_path,
          std::uint64_t epochs, double learning_rate, std::uint64_t embedding_dim) {
  const auto train = pair_rows(train_path);
  const auto test = pair_rows(test_path);
  DirectionalPairFitOptions options;
  options.architecture = architecture;
  if (epochs > 0) options.epochs = epochs;
  if (learning_rate > 0) options.learning_rate = learning_rate;
  if (embedding_dim > 0) options.embedding_dim = embedding_dim;
  const auto t0 = Clock::now();
  const DeepDirectionalPairArtifact artifact = fit_directional_pair(train, options, "cpu");
  const double fit_ms = vantrel::bench::since_ms(t0);
  const auto t1 = Clock::now();
  const std::vector<double> predictions = predict_directional_pair_artifact(artifact, test);
  const double predict_ms = vantrel::bench::since_ms(t1);
  double squares = 0.0;
  for (std::size_t i = 0; i < test.size(); ++i) squares += std::pow(predictions[i] - *test[i].target, 2);
  std::printf("{\"model\": \"%s\", \"fit_s\": %.4f, \"predict_s\": %.4f, \"rmse\": %.6f}\n", architecture.c_str(),
              fit_ms / 1e3, predict_ms / 1e3, std::sqrt(squares / test.size()));
}

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

template <class Run>
double best_of_three_s(Run&& run) {
  double best = 1e300;
  for (int r = 0; r < 3; ++r) {
    const auto t0 = Clock::now();
    run();
    best = std::min(best, vantrel::bench::since_ms(t0) / 1e3);
  }
  return best;
}

// What the Python face does between receiving its texts and returning its result, so that the
// script can set the Python calls beside it.
void json_path(const std::string& model, const std::string& dir, std::uint64_t lookback, std::uint64_t horizon) {
  namespace js = vantrel::json;
  std::string artifact;
  std::size_t out = 0;
  double fit_s = 0.0, predict_s = 0.0;
  if (model == "event") {
    const std::string features = read_text(dir + "/features.json"), test = read_text(dir + "/test.json");
    const std::vector<double> labels = read_doubles(dir + "/labels.f64");
    fit_s = best_of_three_s([&] {
      artifact = write_deep_event_artifact_json(fit_event_outcome(js::from_text<Rows>(features), labels, "cpu"));
    });
    predict_s = best_of_three_s([&] {
      out = write_deep_event_prediction_rows_json(
                predict_event_outcome(read_deep_event_artifact_json(artifact), js::from_text<Rows>(test)))
                .size();
    });
  } else if (model == "service") {
    const std::string rows = read_text(dir + "/rows.json"), test = read_text(dir + "/test.json");
    fit_s = best_of_three_s([&] {
      artifact = write_deep_service_residual_artifact_json(
          fit_service_residual(read_deep_service_residual_rows_json(rows), "cpu"));
    });
    predict_s = best_of_three_s([&] {
      out = write_deep_service_residual_prediction_rows_json(
                predict_service_residual(read_deep_service_residual_artifact_json(artifact),
                                         read_deep_service_residual_rows_json(test)))
                .size();
    });
  } else if (model == "temporal") {
    const std::string panel = read_text(dir + "/panel.json");
    fit_s = best_of_three_s([&] {
      artifact = write_deep_temporal_entity_artifact_json(
          fit_temporal_entity(js::from_text<Rows>(panel), lookback, horizon, "cpu"));
    });
    predict_s = best_of_three_s([&] {
      out = write_deep_temporal_entity_forecast_json(
                predict_temporal_entity(read_deep_temporal_entity_artifact_json(artifact), horizon))
                .size();
    });
  } else if (model == "pair") {
    const std::string rows = read_text(dir + "/rows.json"), options = read_text(dir + "/options.json");
    const std::string test = read_text(dir + "/test.json");
    fit_s = best_of_three_s([&] {
      const DeepDirectionalPairArtifact fitted = fit_directional_pair(
          read_deep_directional_pair_rows_json(rows), read_directional_pair_fit_options_json(options), "cpu");
      artifact = write_deep_directional_pair_artifact_json(fitted);
    });
    predict_s = best_of_three_s([&] {
      out = predict_directional_pair_artifact(read_deep_directional_pair_artifact_json(artifact),
                                              read_deep_directional_pair_rows_json(test))
                .size();
    });
  } else {
    throw std::runtime_error("unknown model " + model);
  }
  std::printf("{\"model\": \"%s\", \"fit_s\": %.4f, \"predict_s\": %.4f, \"outputs\": %zu}\n", model.c_str(), fit_s,
              predict_s, out);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  try {
    // The first backend listing of a process probes the WebGPU device (about half a second with a
    // software adapter); a session pays it once, so it stays out of the timings.
    const auto probe_start = Clock::now();
    vantrel::accel::list_available_backends();
    std::fprintf(stderr, "backend probe %.3f s\n", vantrel::bench::since_ms(probe_start) / 1e3);
    if (mode == "event" && argc == 5) {
      event(argv[2], argv[3], std::stoul(argv[4]));
    } else if (mode == "service" && argc == 5) {
      service(argv[2], argv[3], std::stoul(argv[4]));
    } else if (mode == "temporal-fit" && argc == 8) {
      temporal_fit(argv[2], std::stoul(argv[3]), std::stoul(argv[4]), std::stoul(argv[5]), std::stoul(argv[6]), argv[7]);
    } else if (mode == "pair" && argc >= 5 && argc <= 8) {
      pair(argv[2], argv[3], argv[4], argc >= 6 ? std::stoull(argv[5]) : 0, argc >= 7 ? std::stod(argv[6]) : 0.0,
           argc == 8 ? std::stoull(argv[7]) : 0);
    } else if (mode == "json" && (argc == 4 || argc == 6)) {
      json_path(argv[2], argv[3], argc == 6 ? std::stoull(argv[4]) : 0, argc == 6 ? std::stoull(argv[5]) : 0);
    } else if (mode == "temporal-predict" && argc == 4) {
      temporal_predict(std::stoul(argv[2]), argv[3]);
    } else {
      std::fprintf(stderr, "usage: see the head of deep_models_bench.cpp\n");
      return 2;
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  return 0;
}
