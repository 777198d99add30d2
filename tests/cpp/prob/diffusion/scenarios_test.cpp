#include <algorithm>
#include <limits>

#include <tbb/task_arena.h>

#include "test_support.hpp"
#include "vantrel/accel/capacity.hpp"
#include "vantrel/accel/interrupt.hpp"
#include "vantrel/json/number_format.hpp"
#include "vantrel/prob/diffusion/scenarios.hpp"

namespace vantrel::prob {
namespace {

using namespace testing;
using Edges = std::vector<DiffusionEdge>;

// The simulation written out plainly, in the orders it fixes.
struct Reference {
  std::vector<Table> scenarios;
  Table mean, variance;
  double correlation = 0.0;
  double mean_absolute_delta = 0.0, mean_variance = 0.0;
};

Reference simulate(const Table& forecast, const Edges& edges, std::size_t s_count, std::uint64_t steps, double scale) {
  const std::size_t h_count = forecast.size(), n = forecast[0].size(), rows = s_count * h_count;
  Table x(rows, Values(n));
  for (std::size_t r = 0; r < rows; ++r) {
    for (std::size_t j = 0; j < n; ++j) {
      const std::uint64_t k = (1103515245ull * r + 12345ull * (j + steps) + 1103725110ull) % 10000ull;
      x[r][j] = ((static_cast<double>(k) / 10000.0 - 0.5) * 2.0) * scale;
    }
  }
  Values divisor(n, 0.0);
  for (const auto& e : edges) divisor[e.target] += std::fabs(e.weight);
  for (double& d : divisor) d = std::max(d, 1.0);
  for (std::uint64_t step = 0; step < steps; ++step) {
    Table next = x;
    for (std::size_t r = 0; r < rows; ++r) {
      for (const auto& e : edges) next[r][e.target] = ((e.weight * 0.5) * x[r][e.source]) / divisor[e.target] + next[r][e.target];
    }
    x = next;
  }
  Reference ref;
  ref.scenarios.assign(s_count, Table(h_count, Values(n)));
  ref.mean.assign(h_count, Values(n, 0.0));
  ref.variance.assign(h_count, Values(n, 0.0));
  for (std::size_t s = 0; s < s_count; ++s) {
    for (std::size_t h = 0; h < h_count; ++h) {
      for (std::size_t j = 0; j < n; ++j) ref.scenarios[s][h][j] = x[s * h_count + h][j] + forecast[h][j];
    }
  }
  for (std::size_t h = 0; h < h_count; ++h) {
    for (std::size_t j = 0; j < n; ++j) {
      double sum = 0.0;
      for (std::size_t s = 0; s < s_count; ++s) sum += ref.scenarios[s][h][j];
      ref.mean[h][j] = sum / static_cast<double>(s_count);
      double squares = 0.0;
      for (std::size_t s = 0; s < s_count; ++s) {
        const double d = ref.scenarios[s][h][j] - ref.mean[h][j];
        squares += d * d;
      }
      ref.variance[h][j] = squares / static_cast<double>(s_count);
      ref.mean_absolute_delta += std::fabs(ref.mean[h][j] - forecast[h][j]);
      ref.mean_variance += ref.variance[h][j];
    }
  }
  ref.mean_absolute_delta /= static_cast<double>(h_count * n);
  ref.mean_variance /= static_cast<double>(h_count * n);
  double num = 0.0, den = 0.0;
  for (std::size_t h = 0; h < h_count && !edges.empty(); ++h) {
    double sum = 0.0;
    for (const double v : ref.mean[h]) sum += v;
    const double m = sum / static_cast<double>(n);
    Values z(n);
    double ss = 0.0;
    for (std::size_t j = 0; j < n; ++j) z[j] = ref.mean[h][j] - m;
    for (const double v : z) ss += v * v;
    if (ss <= 1e-12) continue;
    for (const auto& e : edges) {
      num += z[e.target] * (z[e.source] * e.weight);
      den += std::fabs(e.weight) * ss;
    }
  }
  ref.correlation = den > 1e-12 ? std::clamp(num / den, -1.0, 1.0) : 0.0;
  return ref;
}

void expect_matches(const DiffusionScenarioResult& result, const Reference& ref) {
  ASSERT_EQ(result.scenarios.size(), ref.scenarios.size());
  for (std::size_t s = 0; s < ref.scenarios.size(); ++s) {
    for (std::size_t h = 0; h < ref.mean.size(); ++h) {
      for (std::size_t j = 0; j < ref.mean[h].size(); ++j) {
        ASSERT_EQ(result.scenarios[s].at(h, j), ref.scenarios[s][h][j]) << s << " " << h << " " << j;
      }
    }
  }
  for (std::size_t h = 0; h < ref.mean.size(); ++h) {
    for (std::size_t j = 0; j < ref.mean[h].size(); ++j) {
      EXPECT_EQ(result.scenario_mean.at(h, j), ref.mean[h][j]);
      EXPECT_EQ(result.scenario_variance.at(h, j), ref.variance[h][j]);
    }
  }
  EXPECT_EQ(result.spatial_correlation, ref.correlation);
  EXPECT_EQ(result.point_forecast_comparison.at("mean_absolute_delta"), ref.mean_absolute_delta);
  EXPECT_EQ(result.point_forecast_comparison.at("mean_variance"), ref.mean_variance);
}

DiffusionScenarioResult run(const Table& forecast, const Edges& edges, std::uint64_t s, std::uint64_t k, double scale) {
  return prob_diffusion_scenario_generate(diffusion_scenario_config(s, k, scale, std::nullopt), forecast, edges);
}

TEST(DiffusionShock, HashedLattice) {
  EXPECT_DOUBLE_EQ(diffusion_shock(0, 0, 1, 1.0), 0.491);
  EXPECT_DOUBLE_EQ(diffusion_shock(0, 1, 1, 1.0), 0.96);
  EXPECT_DOUBLE_EQ(diffusion_shock(1, 0, 1, 1.0), -0.46);
  // The step count shifts the node index.
  EXPECT_EQ(diffusion_shock(5, 3, 2, 0.7), diffusion_shock(5, 4, 1, 0.7));
  for (std::uint64_t r = 0; r < 50; ++r) {
    const double v = diffusion_shock(r, 2 * r, 3, 2.0);
    EXPECT_GE(v, -2.0);
    EXPECT_LE(v, 0.9998 * 2.0);
  }
}

TEST(DiffusionScenarios, MatchTheStatedSimulation) {
  const Table forecast{{1.0, 2.0, 3.0, 4.0}, {0.5, -1.0, 2.5, 0.0}, {3.0, 3.0, -2.0, 1.0}};
  const Edges edges{{0, 1, 0.8}, {1, 2, -1.3}, {3, 0, 0.4}, {2, 2, 2.0}, {0, 1, 0.8}, {2, 3, 0.05}};
  for (const std::uint64_t steps : {1u, 3u}) {
    expect_matches(run(forecast, edges, 5, steps, 0.75), simulate(forecast, edges, 5, steps, 0.75));
  }
  expect_matches(run(forecast, {}, 3, 2, 1.0), simulate(forecast, {}, 3, 2, 1.0));
}

TEST(DiffusionScenarios, SmallGraphCases) {
  // Incoming weight 0.3 is divided by 1, not by 0.3.
  const DiffusionScenarioResult light = run(Table{{0.0, 0.0}}, Edges{{0, 1, 0.3}}, 1, 1, 1.0);
  EXPECT_EQ(light.scenarios[0].at(0, 1), diffusion_shock(0, 1, 1, 1.0) + (0.3 * 0.5) * diffusion_shock(0, 0, 1, 1.0));
  EXPECT_EQ(light.scenarios[0].at(0, 0), diffusion_shock(0, 0, 1, 1.0));
  // A lone self-loop of weight 4 multiplies by 1.5.
  const DiffusionScenarioResult loop = run(Table{{0.0, 0.0, 0.0}}, Edges{{2, 2, 4.0}}, 2, 1, 1.0);
  EXPECT_EQ(loop.scenarios[1].at(0, 2), 1.5 * diffusion_shock(1, 2, 1, 1.0));
  // One scenario: the mean is that scenario and the variance zero.
  const DiffusionScenarioResult one = run(Table{{1.0, 2.0}, {3.0, 4.0}}, Edges{{0, 1, 1.0}}, 1, 2, 0.5);
  EXPECT_EQ(one.scenario_mean, one.scenarios[0]);
  EXPECT_EQ(one.scenario_variance.values, (Values{0.0, 0.0, 0.0, 0.0}));
  // A single node is constant within its row: no correlation.
  EXPECT_EQ(run(Table{{1.0}, {2.0}}, Edges{{0, 0, 1.0}}, 3, 1, 1.0).spatial_correlation, 0.0);
  // No edges: no correlation, and every backend label is the CPU.
  const DiffusionScenarioResult none = run(Table{{1.0, 5.0, 2.0}}, {}, 4, 1, 1.0);
  EXPECT_EQ(none.spatial_correlation, 0.0);
  EXPECT_EQ(none.metadata.at("spatial_correlation_backend"), "cpu");
  // Different step counts give different shocks.
  EXPECT_NE(run(Table{{0.0, 0.0}}, {}, 1, 1, 1.0).scenarios[0], run(Table{{0.0, 0.0}}, {}, 1, 2, 1.0).scenarios[0]);
  // A negative weight counts with its sign; the result stays within [-1, 1].
  const Table forecast{{0.0, 10.0, 0.0, 10.0}};
  const Edges alternating{{0, 1, -1.0}, {1, 2, -1.0}, {2, 3, -1.0}};
  const DiffusionScenarioResult negative = run(forecast, alternating, 2, 1, 0.01);
  EXPECT_GT(negative.spatial_correlation, 0.0);
  EXPECT_LE(negative.spatial_correlation, 1.0);
  EXPECT_EQ(negative.spatial_correlation, simulate(forecast, alternating, 2, 1, 0.01).correlation);
}

TEST(DiffusionScenarios, ReproducibleOnAnyThreadCount) {
  Table forecast(6, Values(40));
  for (std::size_t h = 0; h < 6; ++h) forecast[h] = uniform_values(40, 400 + static_cast<unsigned>(h), -5.0, 5.0);
  Edges edges;
  for (std::uint64_t j = 0; j + 1 < 40; ++j) edges.push_back({j, j + 1, 0.5});
  const auto generate = [&] { return generate_diffusion_scenarios_json(forecast, edges, 300, 4, 0.5, std::nullopt); };
  const std::string first = generate();
  EXPECT_EQ(generate(), first);
  tbb::task_arena single(1);
  EXPECT_EQ(single.execute(generate), first);
}

TEST(DiffusionScenarios, JsonLayoutAndMetadata) {
  const std::string text = generate_diffusion_scenarios_json(Table{{1.0}}, {}, 1, 1, 0.5, std::nullopt);
  const double shock = diffusion_shock(0, 0, 1, 0.5);
  EXPECT_EQ(shock, ((0.7455 - 0.5) * 2.0) * 0.5);
  const std::string value = json::format_double(1.0 + shock);
  const std::string delta = json::format_double(std::fabs(1.0 + shock - 1.0));
  EXPECT_EQ(text, R"({"scenarios":[[[)" + value + R"(]]],"scenario_mean":[[)" + value + R"(]],"scenario_variance":[[0.0]],)"
                  R"("spatial_correlation":0.0,"point_forecast_comparison":{"mean_absolute_delta":)" + delta +
                  R"(,"mean_variance":0.0},"metadata":{"architecture":"geo_temporal_diffusion_scenario",)"
                  R"("auto_geo_enabled":"false","backend_requested":"cpu","backend_selected":"cpu",)"
                  R"("capability_tier":"experimental","diffusion_steps":"1","primary_benchmark_evidence":"false",)"
                  R"("scenario_count":"1","scenario_mean_backend":"cpu","scenario_variance_backend":"cpu",)"
                  R"("shock_scale":"0.5","spatial_correlation_backend":"cpu"}})");
  for (const auto& [scale, written] : std::vector<std::pair<double, std::string>>{
           {2.0, "2"}, {1e-7, "0.0000001"}, {123456.25, "123456.25"}, {1e21, "1000000000000000000000"}}) {
    EXPECT_EQ(run(Table{{0.0}}, {}, 1, 1, scale).metadata.at("shock_scale"), written);
  }
}

TEST(DiffusionScenarios, ValidationMessages) {
  const Table ok{{1.0, 2.0}};
  const double subnormal = std::numeric_limits<double>::denorm_min();
  expect_messages({
      {"backend first", [] { diffusion_scenario_config(0, 0, nan, "nope"); }, unknown_backend},
      {"scenario count", [] { diffusion_scenario_config(0, 1, 1.0, std::nullopt); }, "scenario_count must be positive"},
      {"steps", [] { diffusion_scenario_config(1, 0, 1.0, std::nullopt); }, "diffusion_steps must be positive"},
      {"negative zero", [] { diffusion_scenario_config(1, 1, -0.0, std::nullopt); }, "shock_scale must be finite and positive"},
      {"zero", [] { diffusion_scenario_config(1, 1, 0.0, std::nullopt); }, "shock_scale must be finite and positive"},
      {"NaN", [] { diffusion_scenario_config(1, 1, nan, std::nullopt); }, "shock_scale must be finite and positive"},
      {"infinite", [] { diffusion_scenario_config(1, 1, inf, std::nullopt); }, "shock_scale must be finite and positive"},
      {"subnormal", [&] { diffusion_scenario_config(1, 1, subnormal, std::nullopt); }, "<no error>"},
      {"no rows", [] { run(Table{}, {}, 1, 1, 1.0); }, "point_forecast must contain at least one horizon row"},
      {"no columns", [] { run(Table{{}}, {}, 1, 1, 1.0); }, "point_forecast must contain at least one node column"},
      {"width before values", [] { run(Table{{1.0, 2.0}, {nan}}, {}, 1, 1, 1.0); }, "point_forecast must have a fixed node width"},
      {"values", [] { run(Table{{1.0, 2.0}, {nan, 1.0}}, {}, 1, 1, 1.0); }, "point_forecast must contain only finite values"},
      {"edge column", [&] { run(ok, Edges{{0, 2, 1.0}}, 1, 1, 1.0); },
       "edge source and target must reference point_forecast columns"},
      {"edge weight", [&] { run(ok, Edges{{0, 1, nan}}, 1, 1, 1.0); }, "edge weights must be finite"},
      {"scenarios beyond memory", [&] { run(ok, {}, std::uint64_t{1} << 62, 1, 1.0); },
       "scenario_count is too large for the size of point_forecast"},
  });
  const DiffusionScenarioConfig config = diffusion_scenario_config(2, 3, 0.25, std::nullopt);
  EXPECT_EQ(config.capability_tier, "experimental");
  EXPECT_EQ(config.backend.selected, "cpu");
  EXPECT_EQ(config.metadata.size(), 6u);
  EXPECT_EQ(config.metadata.at("backend_requested"), "cpu");
}

// The number of steps sizes no output, only the time a call takes: an absurd count runs until a
// request to stop, which ends it between steps; a scenario count whose state cannot be held is
// refused before anything is allocated.
TEST(DiffusionScenarios, EndlessStepsStopOnRequestAndHugeEnsemblesAreRefused) {
  accel::set_interrupt_poll([] { return true; });
  EXPECT_THROW(run(Table{{1.0, 2.0}}, Edges{{0, 1, 1.0}}, 1, std::uint64_t{1} << 40, 0.5), accel::Interrupted);
  accel::set_interrupt_poll(nullptr);
  try {
    run(Table{{1.0, 2.0}}, {}, std::uint64_t{1} << 40, 1, 1.0);
    ADD_FAILURE() << "no refusal";
  } catch (const accel::CapacityExceeded& refused) {
    EXPECT_EQ(std::string(refused.what()).rfind("scenario_count 1099511627776 is too large: it would need ", 0), 0u)
        << refused.what();
  }
}

}  // namespace
}  // namespace vantrel::prob
