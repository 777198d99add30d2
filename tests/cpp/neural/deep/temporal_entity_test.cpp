#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include "test_support.hpp"
#include "vantrel/json/error.hpp"
#include "vantrel/neural/deep/temporal_entity.hpp"

namespace vantrel::neural {
namespace {

using testing::error_of;
using Rows = std::vector<std::vector<double>>;

// Seasonal entities with their own levels and a shared trend.
Rows panel(std::size_t steps, std::size_t entities, unsigned seed, double noise = 0.1) {
  std::mt19937_64 engine(seed);
  std::normal_distribution<double> normal;
  Rows y(steps, std::vector<double>(entities));
  for (std::size_t t = 0; t < steps; ++t) {
    for (std::size_t e = 0; e < entities; ++e) {
      y[t][e] = 5.0 + static_cast<double>(e % 7) + 0.02 * t + std::sin(0.5 * t + e) + noise * normal(engine);
    }
  }
  return y;
}

// (X^T X + 1e-4 I) w = X^T y by a Cholesky factorisation, independent of the model's solver.
std::vector<double> ridge_solve(const Rows& x, const std::vector<double>& y) {
  const std::size_t m = x[0].size();
  Rows g(m, std::vector<double>(m, 0.0));
  std::vector<double> b(m, 0.0);
  for (std::size_t i = 0; i < x.size(); ++i) {
    for (std::size_t a = 0; a < m; ++a) {
      b[a] += x[i][a] * y[i];
      for (std::size_t c = 0; c < m; ++c) g[a][c] += x[i][a] * x[i][c];
    }
  }
  for (std::size_t a = 0; a < m; ++a) g[a][a] += 1e-4;
  Rows l(m, std::vector<double>(m, 0.0));
  for (std::size_t a = 0; a < m; ++a) {
    for (std::size_t c = 0; c <= a; ++c) {
      double s = g[a][c];
      for (std::size_t k = 0; k < c; ++k) s -= l[a][k] * l[c][k];
      l[a][c] = a == c ? std::sqrt(s) : s / l[c][c];
    }
  }
  std::vector<double> z(m), w(m);
  for (std::size_t a = 0; a < m; ++a) {
    double s = b[a];
    for (std::size_t k = 0; k < a; ++k) s -= l[a][k] * z[k];
    z[a] = s / l[a][a];
  }
  for (std::size_t a = m; a-- > 0;) {
    double s = z[a];
    for (std::size_t k = a + 1; k < m; ++k) s -= l[k][a] * w[k];
    w[a] = s / l[a][a];
  }
  return w;
}

TEST(TemporalEntityTest, FitChecksInOrder) {
  const double inf = std::numeric_limits<double>::infinity();
  const Rows ok = panel(6, 2, 1);
  const std::vector<std::tuple<Rows, std::uint64_t, std::uint64_t, std::string>> cases{
      {{}, 1, 1, "panel matrix must be non-empty"},
      {{{}}, 1, 1, "panel matrix must be non-empty"},
      {{{1.0, 2.0}, {1.0}}, 1, 1, "panel rows must be finite and have the same width"},
      {{{1.0, 2.0}, {1.0, inf}}, 1, 1, "panel rows must be finite and have the same width"},
      {ok, 0, 1, "lookback and horizon must be positive"},
      {ok, 1, 0, "lookback and horizon must be positive"},
      {ok, 6, 1, "panel history must exceed lookback"},
      {ok, 3, 3, "panel history must exceed lookback plus horizon"},
      {ok, 3, std::numeric_limits<std::uint64_t>::max(), "panel history must exceed lookback plus horizon"},
      {ok, 3, 2, "<no error>"},
  };
  for (const auto& [rows, lookback, horizon, message] : cases) {
    const std::string got = error_of([&] { fit_temporal_entity(rows, lookback, horizon, "cpu"); });
    EXPECT_EQ(got, message == "<no error>" ? message : "invalid argument: " + message);
  }
}

TEST(TemporalEntityTest, ShapesOfTheArtifact) {
  const std::vector<std::tuple<std::uint64_t, std::uint64_t, std::size_t>> cases{{1, 2, 7}, {2, 2, 7}, {9, 6, 15}, {10, 6, 15}};
  for (const auto& [lookback, heads, width] : cases) {
    const auto artifact = fit_temporal_entity(panel(lookback + 8, 3, 2), lookback, 2, "cpu");
    EXPECT_EQ(artifact.attention_heads, heads);
    EXPECT_EQ(artifact.attention_queries.size(), heads);
    EXPECT_EQ(artifact.attention_keys[0].size(), lookback);
    ASSERT_EQ(artifact.decoder_weights.size(), 2u);
    EXPECT_EQ(artifact.decoder_weights[1][2].size(), width);
    EXPECT_EQ(artifact.last_window.size(), lookback);
    EXPECT_EQ(artifact.schema_hash, "temporal_entity:3:5564534102605005053");
    for (const auto& q : artifact.attention_queries) {
      for (const double v : q) EXPECT_LE(std::abs(v), 1.0 / std::sqrt(double(lookback)));
    }
  }
}

TEST(TemporalEntityTest, DecodersAreTheRidgeSolutionOverEveryWindow) {
  const std::uint64_t L = 4, h = 3;
  // Noisy series keep the attention columns apart, so that two solvers agree to 1e-9.
  const Rows y = panel(40, 5, 3, 2.0);
  const auto artifact = fit_temporal_entity(y, L, h, "cpu");
  const std::size_t windows = 40 - L - h + 1;
  for (std::size_t e = 0; e < 5; ++e) {
    Rows x;
    for (std::size_t i = 0; i < windows; ++i) {
      const Rows window(y.begin() + i, y.begin() + i + L);
      x.push_back(temporal_entity_features(window, e, artifact.attention_queries, artifact.attention_keys));
    }
    for (std::size_t k = 0; k < h; ++k) {
      std::vector<double> target;
      double sum = 0;
      for (std::size_t i = 0; i < windows; ++i) {
        target.push_back(y[i + L + k][e]);
        sum += y[i + L + k][e];
      }
      const std::vector<double> w = ridge_solve(x, target);
      for (std::size_t a = 0; a < w.size(); ++a) {
        EXPECT_NEAR(artifact.decoder_weights[k][e][a], w[a], 1e-9 * std::max(1.0, std::abs(w[a])));
      }
      EXPECT_NEAR(artifact.intercepts[k][e], sum / windows, 1e-12);
    }
  }
}

TEST(TemporalEntityTest, ShortestHistoryHasTwoWindows) {
  // T = L + h + 1 leaves T - L - h + 1 = 2 training windows.
  const Rows y = panel(6, 2, 4);
  const auto artifact = fit_temporal_entity(y, 3, 2, "cpu");
  EXPECT_DOUBLE_EQ(artifact.intercepts[1][0], (y[4][0] + y[5][0]) / 2);
  // A constant panel: collinear columns, kept solvable by the ridge term.
  const Rows flat(12, std::vector<double>(3, 2.5));
  const auto constant = fit_temporal_entity(flat, 2, 1, "cpu");
  const auto forecast = predict_temporal_entity(constant, 3);
  for (const auto& row : forecast) {
    for (const double v : row) EXPECT_NEAR(v, 2.5, 1e-3);
  }
}

TEST(TemporalEntityTest, RecursiveForecasts) {
  const auto artifact = fit_temporal_entity(panel(50, 4, 5), 5, 2, "cpu");
  EXPECT_EQ(predict_temporal_entity(artifact, 0).size(), 2u);
  const auto forecast = predict_temporal_entity(artifact, 4);
  ASSERT_EQ(forecast.size(), 4u);
  // Step 0 by hand; later steps slide the window over the forecasts and reuse the last decoder.
  Rows window = artifact.last_window;
  for (std::size_t s = 0; s < 4; ++s) {
    std::vector<double> row;
    for (std::size_t e = 0; e < 4; ++e) {
      const auto f = temporal_entity_features(window, e, artifact.attention_queries, artifact.attention_keys);
      const auto& w = artifact.decoder_weights[std::min<std::size_t>(s, 1)][e];
      double sum = 0;
      for (std::size_t j = 0; j < f.size(); ++j) sum += w[j] * f[j];
      row.push_back(sum);
    }
    EXPECT_EQ(forecast[s], row) << s;
    window.erase(window.begin());
    window.push_back(row);
  }
  EXPECT_EQ(write_deep_temporal_entity_forecast_json({{1.0, 2.5}}), "[[1.0,2.5]]");
}

TEST(TemporalEntityTest, IndependentOfTheNumberOfThreads) {
  const Rows y = panel(60, 70, 6);
  const auto run = [&](int threads) {
    tbb::task_arena arena(threads);
    return arena.execute([&] { return fit_temporal_entity(y, 6, 3, "cpu"); });
  };
  EXPECT_EQ(write_deep_temporal_entity_artifact_json(run(1)), write_deep_temporal_entity_artifact_json(run(4)));
}

TEST(TemporalEntityTest, ArtifactIsCheckedBeforeForecasting) {
  const auto good = fit_temporal_entity(panel(20, 3, 7), 3, 2, "cpu");
  using Edit = std::function<void(DeepTemporalEntityArtifact&)>;
  const std::vector<std::pair<Edit, std::string>> cases{
      {[](auto& a) { a.last_window.pop_back(); }, "temporal entity artifact last window does not match lookback"},
      {[](auto& a) { a.lookback = 0; a.last_window.clear(); }, "temporal entity artifact lookback must be positive"},
      {[](auto& a) { a.entity_count = 0; }, "temporal entity artifact entity_count must be positive"},
      {[](auto& a) { a.entity_count = 4; }, "temporal entity artifact last_window rows must hold entity_count values"},
      {[](auto& a) { a.last_window[1].pop_back(); }, "temporal entity artifact last_window rows must hold entity_count values"},
      {[](auto& a) { a.decoder_weights.clear(); }, "temporal entity artifact decoder_weights is empty"},
      {[](auto& a) { a.decoder_weights[1].pop_back(); },
       "temporal entity artifact decoder_weights must hold entity_count rows per step"},
      {[](auto& a) { a.attention_keys.pop_back(); },
       "temporal entity artifact attention_keys has fewer rows than attention_queries"},
      // Shorter rows are read over what they have: no refusal, no reading past their ends.
      {[](auto& a) { a.decoder_weights[0][0].resize(2); a.attention_queries[0].resize(1); }, "<no error>"},
  };
  for (const auto& [edit, message] : cases) {
    DeepTemporalEntityArtifact artifact = good;
    edit(artifact);
    const std::string got = error_of([&] { predict_temporal_entity(artifact, 3); });
    EXPECT_EQ(got, message == "<no error>" ? message : "invalid argument: " + message);
  }
}

TEST(TemporalEntityTest, DocumentsRoundTripAndRefuseBadCounts) {
  const auto artifact = fit_temporal_entity(panel(20, 3, 8), 3, 2, "cpu");
  const std::string text = write_deep_temporal_entity_artifact_json(artifact);
  EXPECT_EQ(text.rfind(R"({"model_class":"TemporalEntityTransformer","model_version":"1","lookback":3,"horizon":2,)"
                       R"("entity_count":3,"attention_heads":3,)",
                       0),
            0u);
  EXPECT_EQ(read_deep_temporal_entity_artifact_json(text), artifact);
  EXPECT_EQ(write_deep_temporal_entity_artifact_json(read_deep_temporal_entity_artifact_json(text)), text);
  const auto message_of = [](const std::string& document) {
    try {
      read_deep_temporal_entity_artifact_json(document);
    } catch (const json::JsonError& error) {
      return error.message();
    }
    return std::string("<no error>");
  };
  const std::string tail = R"(,"horizon":1,"entity_count":1,"attention_heads":2,"attention_queries":[],)"
                           R"("attention_keys":[],"decoder_weights":[],"intercepts":[],"residual_scales":[],)"
                           R"("last_window":[],"schema_hash":"h"})";
  EXPECT_EQ(message_of(R"({"model_class":"c","model_version":"v","lookback":-1)" + tail),
            "invalid value: integer `-1`, expected u64");
  EXPECT_EQ(message_of(R"({"model_class":"c","model_version":"v","lookback":2.5)" + tail),
            "invalid type: floating point `2.5`, expected u64");
  const auto read = read_deep_temporal_entity_artifact_json(R"({"model_class":"c","model_version":"v","lookback":1)" + tail);
  EXPECT_EQ(read.backend, accel::default_backend_selection());
  EXPECT_EQ(message_of(R"(["c","v",1,1,1,2,[],[],[],[],[],[]])"),
            "invalid length 12, expected struct DeepTemporalEntityArtifact with 14 elements");
  EXPECT_EQ(message_of(R"(["c","v",1,1,1,2,[],[],[],[],[],[],"h"])"), "<no error>");
}

TEST(TemporalEntityTest, HelpersReadTheShortestLengths) {
  // Equal scores: the plain mean; the shortest of the three lengths decides.
  EXPECT_DOUBLE_EQ(attention_readout(std::vector<double>{1.0, 3.0, 100.0}, std::vector<double>{0.0, 0.0},
                                     std::vector<double>{0.5, 0.5, 0.5}),
                   2.0);
  EXPECT_EQ(attention_readout({}, {}, {}), 0.0);
  // A zero column is skipped, the rest solved; the larger pivot is taken.
  EXPECT_EQ(solve_gauss_jordan({{0.0, 0.0}, {0.0, 2.0}}, {5.0, 4.0}), (std::vector<double>{5.0, 2.0}));
  EXPECT_EQ(solve_gauss_jordan({{1.0, 1.0}, {2.0, 0.0}}, {3.0, 2.0}), (std::vector<double>{1.0, 2.0}));
  EXPECT_EQ(error_of([] { solve_gauss_jordan({{1.0, 1.0}, {2.0}}, {3.0, 2.0}); }),
            "invalid argument: linear system must be square and match its right-hand side");
}

TEST(TemporalEntityTest, DeviceFitAndGroupedForecastMatchTheCpu) {
  if (!testing::webgpu_available()) GTEST_SKIP() << "no WebGPU adapter on this machine";
  const auto cpu = fit_temporal_entity(panel(40, 300, 9), 8, 2, "cpu");
  // The Gram matrix in single precision: forecasts agree to that rounding, amplified by the solve.
  // 300 entities x 15 features x 300 entities crosses the threshold and takes two entity groups.
  DeepTemporalEntityArtifact on_device = cpu;
  on_device.backend = testing::webgpu();
  const auto grouped = predict_temporal_entity(on_device, 3);
  const auto plain = predict_temporal_entity(cpu, 3);
  for (std::size_t s = 0; s < 3; ++s) {
    for (std::size_t e = 0; e < 300; ++e) EXPECT_NEAR(grouped[s][e], plain[s][e], 1e-3 * std::abs(plain[s][e]));
  }
  // The device's Gram matrix and cross products are single precision: its decoders solve the
  // double-precision normal equations up to that rounding (the residual, not the solution, is what
  // the rounding bounds, the system being ill-conditioned).
  const Rows y = panel(40, 40, 10);
  const auto device = fit_temporal_entity(y, 8, 2, "webgpu");
  EXPECT_EQ(device.backend.selected, "webgpu");
  const std::size_t windows = 40 - 8 - 2 + 1;
  for (std::size_t e = 0; e < 40; e += 7) {
    Rows x;
    for (std::size_t i = 0; i < windows; ++i) {
      const Rows window(y.begin() + i, y.begin() + i + 8);
      x.push_back(temporal_entity_features(window, e, device.attention_queries, device.attention_keys));
    }
    const std::size_t m = x[0].size();
    for (std::size_t k = 0; k < 2; ++k) {
      const std::vector<double>& w = device.decoder_weights[k][e];
      double worst = 0, scale = 0;
      for (std::size_t a = 0; a < m; ++a) {
        double g_w = 1e-4 * w[a], b = 0, g_abs = 0;
        for (std::size_t i = 0; i < windows; ++i) {
          b += x[i][a] * y[i + 8 + k][e];
          for (std::size_t c = 0; c < m; ++c) {
            g_w += x[i][a] * x[i][c] * w[c];
            g_abs += std::abs(x[i][a] * x[i][c] * w[c]);
          }
        }
        worst = std::max(worst, std::abs(g_w - b));
        scale = std::max(scale, g_abs + std::abs(b));
      }
      EXPECT_LT(worst, 1e-5 * scale) << e << " " << k;
    }
  }
}

}  // namespace
}  // namespace vantrel::neural
