// The frozen patch encoder against its definition written out (uneven heads included), its patch
// counts and positions, its independence of the thread count, and its accelerated form.

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "graph_transformer/gt_fixtures.hpp"
#include "vantrel/accel/backend.hpp"
#include "vantrel/geo_st/graph_transformer/encoder.hpp"

namespace vantrel::geo_st {
namespace {

using testing::Rows;
using Vec = std::vector<double>;

TrainableGraphTransformerState encoder_state(std::size_t nodes, std::uint64_t hidden, std::uint64_t heads,
                                             std::uint64_t periodicity, std::uint64_t context, std::uint64_t seed = 3) {
  PaperGraphTransformerConfig config = testing::small_gt_config();
  config.profile = GraphTransformerProfile::LongShortFusion;
  config.hidden_size = hidden;
  config.attention_heads = heads;
  config.periodicity = periodicity;
  config.lookback = context;
  return testing::gt_state(nodes, config, 2, seed);
}

Rows history(std::size_t rows, std::size_t nodes, std::uint64_t seed = 5) {
  testing::Noise noise(seed);
  Rows out(rows, Vec(nodes));
  for (auto& row : out) {
    for (double& v : row) v = noise.next();
  }
  return out;
}

// K x H rows: bias + sum over inputs in order, as the dense layers compute.
Rows dense(const Vec& p, std::uint64_t start, const Rows& x, std::size_t in, std::size_t out) {
  Rows y(x.size(), Vec(out));
  for (std::size_t r = 0; r < x.size(); ++r) {
    for (std::size_t j = 0; j < out; ++j) {
      double acc = p[start + in * out + j];
      for (std::size_t k = 0; k < in; ++k) acc += x[r][k] * p[start + k * out + j];
      y[r][j] = acc;
    }
  }
  return y;
}

Rows layer_norm(const Vec& p, std::uint64_t gamma, const Rows& x) {
  Rows y = x;
  for (auto& row : y) {
    const double w = double(row.size());
    double sum = 0.0;
    for (const double v : row) sum += v;
    const double mean = sum / w;
    double sq = 0.0;
    for (const double v : row) sq += (v - mean) * (v - mean);
    const double dev = std::sqrt(sq / w + 1e-5);
    for (std::size_t i = 0; i < row.size(); ++i) row[i] = (row[i] - mean) / dev * p[gamma + i] + p[gamma + row.size() + i];
  }
  return y;
}

// One node's patch states after the embedding and four post-norm layers.
Rows reference_encoder(const TrainableGraphTransformerState& s, const Rows& rows, std::size_t node) {
  const Vec& p = s.parameters;
  const GraphTransformerParameterLayout e = state_parameter_layout(s);
  const std::size_t H = s.hidden, A = s.attention_heads, L = patch_length(s.periodicity);
  const std::size_t K = rows.size() / L, W = patch_rows(s.context_window, s.periodicity);
  Rows x(K, Vec(H));
  for (std::size_t q = 0; q < K; ++q) {
    for (std::size_t i = 0; i < H; ++i) {
      double acc = p[e[34] + L * H + i];
      for (std::size_t k = 0; k < L; ++k) acc += p[e[34] + k * H + i] * rows[q * L + k][node];
      acc += p[e[32] + (q % W) * H + i];
      x[q][i] = std::sqrt(double(H)) * acc;
    }
  }
  for (std::size_t l = 0; l < 4; ++l) {
    const std::uint64_t slot = l * H * (H + 1);
    const Rows q = dense(p, e[5] + slot, x, H, H), k = dense(p, e[6] + slot, x, H, H), v = dense(p, e[7] + slot, x, H, H);
    Rows context(K, Vec(H, 0.0));
    for (std::size_t c = 0; c < A; ++c) {
      const std::size_t lo = c * H / A, hi = (c + 1) * H / A;
      const double scale = 1.0 / std::sqrt(double(hi - lo));
      for (std::size_t i = 0; i < K; ++i) {
        Vec score(K);
        double top = -INFINITY;
        for (std::size_t j = 0; j < K; ++j) {
          double acc = 0.0;
          for (std::size_t u = lo; u < hi; ++u) acc += q[i][u] * k[j][u];
          score[j] = acc;
          if (acc > top) top = acc;
        }
        double sum = 0.0;
        for (std::size_t j = 0; j < K; ++j) {
          score[j] = std::exp(scale * score[j] - scale * top);
          sum += score[j];
        }
        for (std::size_t j = 0; j < K; ++j) score[j] /= sum > 1e-12 ? sum : 1e-12;
        for (std::size_t u = lo; u < hi; ++u) {
          double acc = 0.0;
          for (std::size_t j = 0; j < K; ++j) acc += score[j] * v[j][u];
          context[i][u] = acc;
        }
      }
    }
    Rows attended = dense(p, e[37] + slot, context, H, H);
    for (std::size_t i = 0; i < K; ++i) {
      for (std::size_t u = 0; u < H; ++u) attended[i][u] = x[i][u] + attended[i][u];
    }
    const Rows y = layer_norm(p, e[36] + l * 4 * H, attended);
    const std::uint64_t ff = e[35] + l * H * (8 * H + 5);
    Rows hidden = dense(p, ff, y, H, 4 * H);
    for (auto& row : hidden) {
      for (double& value : row) value = value > 0.0 ? value : 0.0;
    }
    Rows fed = dense(p, ff + 4 * H * H + 4 * H, hidden, 4 * H, H);
    for (std::size_t i = 0; i < K; ++i) {
      for (std::size_t u = 0; u < H; ++u) fed[i][u] = y[i][u] + fed[i][u];
    }
    x = layer_norm(p, e[36] + l * 4 * H + 2 * H, fed);
  }
  return x;
}

Rows as_rows(const Vec& flat, std::size_t width) {
  Rows out;
  for (std::size_t k = 0; k < flat.size(); k += width) out.emplace_back(flat.begin() + k, flat.begin() + k + width);
  return out;
}

TEST(FrozenEncoder, EqualsTheEncoderWrittenOut) {
  struct Case {
    std::uint64_t hidden, heads, periodicity, context;
    std::size_t rows;
    bool equal_scores;  // zero query projections: every score row is equal, weights 1 / K
  };
  // Uneven heads: 10 units over 3 heads are 3, 3 and 4 units, scaled by 1/sqrt(3), 1/sqrt(3), 1/2.
  for (const Case c : {Case{4, 2, 24, 6, 6, false}, Case{10, 3, 24, 5, 7, false}, Case{4, 4, 72, 9, 11, false},
                       Case{6, 2, 24, 4, 9, true}}) {
    TrainableGraphTransformerState state = encoder_state(3, c.hidden, c.heads, c.periodicity, c.context);
    if (c.equal_scores) {
      const GraphTransformerParameterLayout e = state_parameter_layout(state);
      for (std::uint64_t k = e[5]; k < e[6]; ++k) state.parameters[k] = 0.0;
    }
    const Rows rows = history(c.rows, 3);
    const FrozenPatchEncoding encoding = encode_frozen_mst_patches(state, rows, rows.size(), nullptr);
    ASSERT_EQ(encoding.patches, c.rows / patch_length(c.periodicity));
    for (std::size_t node = 0; node < 3; ++node) {
      const Rows expected = reference_encoder(state, rows, node);
      EXPECT_EQ(as_rows(encode_node_patch_states(state, rows, node, nullptr), c.hidden), expected) << c.hidden;
      for (std::size_t q = 0; q < encoding.patches; ++q) {
        for (std::size_t u = 0; u < c.hidden; ++u) EXPECT_EQ(encoding.at(q, node, u), static_cast<float>(expected[q][u]));
      }
    }
  }
}

// Hourly patches of five-minute rows: a week gives 168 patches, and so does a week and seven rows
// (the rows after the last whole patch are not read); fewer rows than a patch give none.
TEST(FrozenEncoder, PatchCountsAndCyclicPositions) {
  EXPECT_EQ(frozen_patch_count(2016, 288), 168u);
  EXPECT_EQ(frozen_patch_count(2023, 288), 168u);
  EXPECT_EQ(frozen_patch_count(11, 288), 0u);
  EXPECT_EQ(frozen_patch_count(11, 47), 11u);
  EXPECT_EQ(patch_rows(2016, 288), 168u);

  const TrainableGraphTransformerState state = encoder_state(2, 4, 2, 288, 2016);
  const FrozenPatchEncoding none = encode_frozen_mst_patches(state, history(11, 2), 11, nullptr);
  EXPECT_EQ(none.patches, 0u);
  EXPECT_TRUE(none.values.empty());
  TrainableGraphTransformerState empty_graph = encoder_state(0, 4, 2, 24, 3);
  const FrozenPatchEncoding nodeless = encode_frozen_mst_patches(empty_graph, Rows(5, Vec{}), 5, nullptr);
  EXPECT_EQ(nodeless.patches, 5u);
  EXPECT_TRUE(nodeless.values.empty());

  // Two position rows: patch 2 takes position 0 again, so equal rows embed equally.
  const TrainableGraphTransformerState cyclic = encoder_state(1, 4, 2, 24, 2);
  const Rows rows = {{0.3}, {-0.7}, {0.3}};
  const Rows embedded = as_rows(embed_long_history_patches(cyclic, rows, 0), 4);
  ASSERT_EQ(embedded.size(), 3u);
  EXPECT_EQ(embedded[2], embedded[0]);
  EXPECT_NE(embedded[1], embedded[0]);
}

TEST(FrozenEncoder, SameOnOneAndManyThreads) {
  const TrainableGraphTransformerState state = encoder_state(9, 4, 2, 24, 30);
  const Rows rows = history(30, 9);
  const FrozenPatchEncoding one =
      testing::in_arena(1, [&] { return encode_frozen_mst_patches(state, rows, rows.size(), nullptr); });
  const FrozenPatchEncoding many =
      testing::in_arena(8, [&] { return encode_frozen_mst_patches(state, rows, rows.size(), nullptr); });
  EXPECT_EQ(one, many);
  // A selection that names the CPU runs the same code.
  const ComputeBackendSelection cpu = testing::cpu();
  EXPECT_EQ(encode_frozen_mst_patches(state, rows, rows.size(), &cpu), one);
}

// From 128 patches the score matrices reach 16384 entries and their softmax (and the score and
// context products) run on the accelerator; from 16384 states per layer norm the norms too.
TEST(FrozenEncoder, WebGpuMatchesTheCpuInSinglePrecision) {
  if (!testing::webgpu_available()) GTEST_SKIP() << "no WebGPU device";
  const ComputeBackendSelection webgpu = accel::resolve_backend_selection("webgpu");
  struct Case {
    std::size_t nodes, rows;
    std::uint64_t hidden, heads;
  };
  for (const Case c : {Case{3, 130, 4, 2}, Case{1, 128, 128, 4}}) {
    const TrainableGraphTransformerState state = encoder_state(c.nodes, c.hidden, c.heads, 24, c.rows);
    const Rows rows = history(c.rows, c.nodes);
    const FrozenPatchEncoding host = encode_frozen_mst_patches(state, rows, rows.size(), nullptr);
    const FrozenPatchEncoding device = encode_frozen_mst_patches(state, rows, rows.size(), &webgpu);
    ASSERT_EQ(device.values.size(), host.values.size());
    double worst = 0.0;
    for (std::size_t k = 0; k < host.values.size(); ++k) {
      worst = std::max(worst, std::fabs(double(device.values[k]) - double(host.values[k])) /
                                  (1.0 + std::fabs(double(host.values[k]))));
    }
    EXPECT_LT(worst, 1e-4) << c.rows << " rows";
    EXPECT_NE(device, host);  // it did run in single precision
  }
}

}  // namespace
}  // namespace vantrel::geo_st
