#include "relationships.hpp"

#include <algorithm>
#include <immintrin.h>
#include <cmath>
#include <map>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "vantrel/forecasting/engine_support.hpp"
#include "vantrel/geo_st/error.hpp"

namespace vantrel::geo_st::market {

namespace {

using Index = std::unordered_map<std::string_view, std::vector<std::size_t>>;

// Built once per search, read by every lane's scoring.
struct LookupTables {
  Index by_origin;
  Index by_destination;
  std::map<std::pair<std::string_view, std::string_view>, std::vector<std::size_t>> by_pair;
  // Per source lane: the stored prior of each target (a later prior for a pair replaces an earlier).
  std::vector<std::map<std::size_t, const ExpertRelationshipPrior*>> priors;
};

LookupTables build_tables(const FrameView& frame) {
  LookupTables tables;
  std::unordered_map<std::string_view, std::size_t> lane_index;
  for (std::size_t l = 0; l < frame.lanes(); ++l) {
    lane_index[frame.lane_ids[l]] = l;
    tables.by_origin[frame.origin_ids[l]].push_back(l);
    tables.by_destination[frame.destination_ids[l]].push_back(l);
    tables.by_pair[{frame.origin_ids[l], frame.destination_ids[l]}].push_back(l);
  }
  tables.priors.resize(frame.lanes());
  for (const ExpertRelationshipPrior& prior : frame.expert_priors) {
    const auto source = lane_index.find(prior.source_lane_id);
    if (source == lane_index.end()) throw GeoStError::invalid_frame("unknown expert source");
    const auto target = lane_index.find(prior.target_lane_id);
    if (target == lane_index.end()) throw GeoStError::invalid_frame("unknown expert target");
    tables.priors[source->second][target->second] = &prior;
  }
  return tables;
}

struct RelationshipCandidate {
  std::size_t target = 0;
  double score = 0.0;
  double correlation = 0.0;
  std::vector<MarketRelationshipKind> kinds;
};

// cos of two kernel rows over their common length, accumulated in double precision.
double kernel_cosine(const std::vector<float>& a, const std::vector<float>& b) {
  const std::size_t n = std::min(a.size(), b.size());
  double dot = 0.0, na = 0.0, nb = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double x = a[i];
    const double y = b[i];
    dot += x * y;
    na += x * x;
    nb += y * y;
  }
  if (na <= kDegenerate || nb <= kDegenerate) return 0.0;
  return dot / std::sqrt(na * nb);
}

struct Search {
  const FrameView& frame;
  const Panels& panels;
  const std::vector<double>& primary_means;
  double correlation_floor;
  std::uint64_t top_k;
  std::optional<KernelRows> kernel;
  LookupTables tables;

  std::vector<std::size_t> candidates_of(std::size_t a) const {
    std::vector<std::size_t> out;
    const auto append = [&](const std::vector<std::size_t>* lanes) {
      if (lanes) out.insert(out.end(), lanes->begin(), lanes->end());
    };
    const auto find_in = [](const Index& index, std::string_view key) -> const std::vector<std::size_t>* {
      const auto it = index.find(key);
      return it == index.end() ? nullptr : &it->second;
    };
    append(find_in(tables.by_origin, frame.origin_ids[a]));
    append(find_in(tables.by_destination, frame.destination_ids[a]));
    const auto reverse = tables.by_pair.find({frame.destination_ids[a], frame.origin_ids[a]});
    if (reverse != tables.by_pair.end()) append(&reverse->second);
    for (const auto& [target, prior] : tables.priors[a]) out.push_back(target);
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
  }

  std::optional<RelationshipCandidate> score(std::size_t a, std::size_t c) const {
    if (c == a) return std::nullopt;
    const auto stored = tables.priors[a].find(c);
    const ExpertRelationshipPrior* prior = stored == tables.priors[a].end() ? nullptr : stored->second;
    if (prior && !prior->allowed) return std::nullopt;
    RelationshipCandidate candidate;
    candidate.target = c;
    const auto add = [&](MarketRelationshipKind kind, double amount) {
      candidate.kinds.push_back(kind);
      candidate.score += amount;
    };
    if (frame.origin_ids[c] == frame.origin_ids[a]) add(MarketRelationshipKind::SharedOrigin, 0.35);
    if (frame.destination_ids[c] == frame.destination_ids[a]) add(MarketRelationshipKind::SharedDestination, 0.35);
    if (frame.origin_ids[a] == frame.destination_ids[c] && frame.destination_ids[a] == frame.origin_ids[c]) {
      add(MarketRelationshipKind::ReverseLane, 0.45);
    }
    const LaneCoordinates& p = frame.coordinates[a];
    const LaneCoordinates& q = frame.coordinates[c];
    const double d0 = p.origin_x - q.origin_x;
    const double d1 = p.origin_y - q.origin_y;
    const double d2 = p.destination_x - q.destination_x;
    const double d3 = p.destination_y - q.destination_y;
    const double distance = std::sqrt(0.5 * (d0 * d0 + d1 * d1 + d2 * d2 + d3 * d3));
    if (distance < 2.0) add(MarketRelationshipKind::Geographic, 0.2 / (distance + 1.0));
    candidate.correlation = pair_residual_correlation(panels, primary_means, a, c);
    if (candidate.correlation >= correlation_floor) {
      add(MarketRelationshipKind::ResidualCorrelation, 0.5 * candidate.correlation);
    }
    if (kernel) {
      const double cosine = kernel_cosine((*kernel)[a], (*kernel)[c]);
      if (cosine > 0.0) add(MarketRelationshipKind::NeuralKernel, 0.2 * cosine);
    }
    if (prior) add(MarketRelationshipKind::Expert, std::max(prior->weight, 0.01));
    if (candidate.kinds.empty() || !(candidate.score > 0.0)) return std::nullopt;
    return candidate;
  }

  // The relationship list of source lane a.
  std::vector<MarketRelationship> score_lane_relationships(std::size_t a) const {
    std::vector<RelationshipCandidate> kept;
    for (const std::size_t c : candidates_of(a)) {
      if (auto candidate = score(a, c)) kept.push_back(std::move(*candidate));
    }
    std::stable_sort(kept.begin(), kept.end(), [&](const RelationshipCandidate& x, const RelationshipCandidate& y) {
      if (x.score != y.score) return x.score > y.score;
      return frame.lane_ids[x.target] < frame.lane_ids[y.target];
    });
    if (kept.size() > top_k) kept.resize(static_cast<std::size_t>(top_k));
    double total = 0.0;
    for (const RelationshipCandidate& c : kept) total += c.score;
    const double divisor = std::max(total, 1e-12);
    std::vector<MarketRelationship> out;
    out.reserve(kept.size());
    for (RelationshipCandidate& c : kept) {
      const std::array<double, 7> periodic = slot_periodic_weights(panels, primary_means, frame.timestamps, a,
                                                                   c.target, std::max(c.correlation, 0.0));
      out.push_back(MarketRelationship{frame.lane_ids[a], frame.lane_ids[c.target], c.score / divisor,
                                       std::vector<double>(periodic.begin(), periodic.end()), std::move(c.kinds)});
    }
    return out;
  }
};

}  // namespace

RelationshipSet find_market_relationships(const FrameView& frame, const Panels& panels,
                                          const std::vector<double>& primary_means, double correlation_floor,
                                          std::uint64_t top_k, std::optional<KernelRows> kernel) {
  const Search search{frame, panels, primary_means, correlation_floor, top_k, kernel, build_tables(frame)};
  RelationshipSet set(frame.lanes());
  forecasting::run_indexed_tasks(frame.lanes(), [&](std::size_t a) { set[a] = search.score_lane_relationships(a); }, 8);
  return set;
}

double pair_residual_correlation(const Panels& panels, const std::vector<double>& primary_means, std::size_t a,
                                 std::size_t b) {
  std::size_t count = 0;
  double sx = 0.0, sy = 0.0, sxy = 0.0, sxx = 0.0, syy = 0.0;
  for (std::size_t t = 0; t < panels.rows; ++t) {
    if (!panels.is_observed(t, a) || !panels.is_observed(t, b)) continue;
    const double x = panels.log_primary[t][a] - primary_means[a];
    const double y = panels.log_primary[t][b] - primary_means[b];
    ++count;
    sx += x;
    sy += y;
    sxy += x * y;
    sxx += x * x;
    syy += y * y;
  }
  if (count <= 2) return 0.0;
  const double n = static_cast<double>(count);
  const double vx = sxx - sx * sx / n;
  const double vy = syy - sy * sy / n;
  if (vx <= kDegenerate || vy <= kDegenerate) return 0.0;
  return (sxy - sx * sy / n) / std::sqrt(vx * vy);
}

std::array<double, 7> slot_periodic_weights(const Panels& panels, const std::vector<double>& primary_means,
                                            std::span<const std::int64_t> timestamps, std::size_t source,
                                            std::size_t target, double overall) {
  const std::size_t rows = std::min(panels.rows, timestamps.size());
  std::array<std::size_t, 7> counts{};
  std::array<double, 7> sx{}, sy{};
  const auto pair_at = [&](std::size_t t, double& x, double& y) {
    if (!panels.is_observed(t, source) || !panels.is_observed(t, target)) return false;
    x = panels.log_primary[t][source] - primary_means[source];
    y = panels.log_primary[t][target] - primary_means[target];
    return true;
  };
  for (std::size_t t = 0; t < rows; ++t) {
    double x = 0.0, y = 0.0;
    if (!pair_at(t, x, y)) continue;
    const std::size_t d = weekly_slot(timestamps[t]);
    ++counts[d];
    sx[d] += x;
    sy[d] += y;
  }
  std::array<double, 7> mx{}, my{};
  for (std::size_t d = 0; d < 7; ++d) {
    if (counts[d] == 0) continue;
    mx[d] = sx[d] / static_cast<double>(counts[d]);
    my[d] = sy[d] / static_cast<double>(counts[d]);
  }
  std::array<double, 7> sxx{}, syy{}, sxy{};
  for (std::size_t t = 0; t < rows; ++t) {
    double x = 0.0, y = 0.0;
    if (!pair_at(t, x, y)) continue;
    const std::size_t d = weekly_slot(timestamps[t]);
    if (counts[d] < 3) continue;
    const double dx = x - mx[d];
    const double dy = y - my[d];
    sxy[d] += dx * dy;
    sxx[d] += dx * dx;
    syy[d] += dy * dy;
  }
  std::array<double, 7> weights{};
  for (std::size_t d = 0; d < 7; ++d) {
    double correlation = overall;
    if (counts[d] >= 3) {
      correlation = (sxx[d] <= kDegenerate || syy[d] <= kDegenerate) ? 0.0 : sxy[d] / std::sqrt(sxx[d] * syy[d]);
      if (correlation < 0.0) correlation = 0.0;
    }
    weights[d] = std::min(1.0, std::max(0.25, 0.5 + 0.5 * (0.3 * correlation + 0.7 * overall)));
  }
  return weights;
}

RelationshipTerms::RelationshipTerms(std::span<const std::string> lane_ids, const RelationshipSet& relationships) {
  std::unordered_map<std::string_view, std::size_t> first_lane;
  for (std::size_t l = 0; l < lane_ids.size(); ++l) first_lane.try_emplace(lane_ids[l], l);
  offsets_.reserve(relationships.size() + 1);
  for (const auto& lane : relationships) {
    for (const MarketRelationship& r : lane) {
      const auto target = first_lane.find(r.target_lane_id);
      if (target == first_lane.end()) continue;
      Link link;
      link.target = target->second;
      for (std::size_t slot = 0; slot < 7; ++slot) {
        const double factor = slot < r.periodic_weights.size() ? r.periodic_weights[slot] : 1.0;
        link.scaled_weight[slot] = factor * r.weight;
      }
      links_.push_back(link);
    }
    offsets_.push_back(links_.size());
  }
}

double RelationshipTerms::term(std::size_t lane, std::span<const double> state, std::span<const double> means,
                               std::size_t slot) const {
  double sum = 0.0;
  if (lane + 1 >= offsets_.size()) return sum;
  for (std::size_t k = offsets_[lane]; k < offsets_[lane + 1]; ++k) {
    const Link& link = links_[k];
    sum += (state[link.target] - means[link.target]) * link.scaled_weight[slot];
  }
  return sum;
}

double RelationshipTerms::sum(std::size_t lane, std::span<const double> deviations, std::size_t slot) const {
  double total = 0.0;
  if (lane + 1 >= offsets_.size()) return total;
  for (std::size_t k = offsets_[lane]; k < offsets_[lane + 1]; ++k) {
    const Link& link = links_[k];
    total += deviations[link.target] * link.scaled_weight[slot];
  }
  return total;
}

RowTerms::RowTerms(const RelationshipTerms& terms, std::size_t lanes, bool eight_lanes)
    : lanes_(lanes), wide_(eight_lanes && __builtin_cpu_supports("avx512f")) {
  for (std::size_t l = 0; l < lanes && l + 1 < terms.offsets_.size(); ++l) {
    width_ = std::max(width_, terms.offsets_[l + 1] - terms.offsets_[l]);
  }
  const std::size_t cells = forecasting::checked_product(padded_lanes(), width_);
  targets_.assign(cells, static_cast<std::int64_t>(lanes));
  weights_.assign(forecasting::checked_product(cells, 7), 0.0);
  for (std::size_t l = 0; l < lanes && l + 1 < terms.offsets_.size(); ++l) {
    for (std::size_t k = terms.offsets_[l]; k < terms.offsets_[l + 1]; ++k) {
      const std::size_t cell = this->cell(l, k - terms.offsets_[l]);
      const RelationshipTerms::Link& link = terms.links_[k];
      targets_[cell] = static_cast<std::int64_t>(link.target);
      for (std::size_t slot = 0; slot < 7; ++slot) weights_[slot * cells + cell] = link.scaled_weight[slot];
    }
  }
}

namespace {

// RowTerms::sums for eight lanes at a time, the deviations gathered by the lanes' targets: the
// same products added in the same order. Left out of the address checks: a checked build may move
// its 512-bit values to a stack frame of the checker's that is not aligned for them.
[[gnu::target("avx512f"), gnu::no_sanitize_address]] void row_terms_eight_lanes(const std::int64_t* targets, const double* weights,
                                                      std::size_t groups, std::size_t width, const double* first,
                                                      const double* second, double* first_out,
                                                      double* second_out) {
  // Masked gathers with every lane set: the plain one leaves its pass-through operand unset.
  const __m512d none = _mm512_setzero_pd();
  for (std::size_t g = 0; g < groups; ++g) {
    __m512d first_total = _mm512_setzero_pd();
    __m512d second_total = _mm512_setzero_pd();
    for (std::size_t k = 0; k < width; ++k, targets += 8, weights += 8) {
      const __m512i target = _mm512_loadu_si512(targets);
      const __m512d weight = _mm512_loadu_pd(weights);
      const __m512d first_values = _mm512_mask_i64gather_pd(none, 0xFF, target, first, 8);
      const __m512d second_values = _mm512_mask_i64gather_pd(none, 0xFF, target, second, 8);
      first_total = _mm512_add_pd(first_total, _mm512_mul_pd(first_values, weight));
      second_total = _mm512_add_pd(second_total, _mm512_mul_pd(second_values, weight));
    }
    _mm512_storeu_pd(first_out + 8 * g, first_total);
    _mm512_storeu_pd(second_out + 8 * g, second_total);
  }
}

}  // namespace

void RowTerms::sums(const double* first, const double* second, std::size_t slot, double* first_out,
                    double* second_out) const {
  const double* weights = weights_.data() + slot * padded_lanes() * width_;
  if (wide_) {
    row_terms_eight_lanes(targets_.data(), weights, padded_lanes() / kGroup, width_, first, second, first_out,
                          second_out);
    return;
  }
  for (std::size_t l = 0; l < lanes_; ++l) {
    double first_total = 0.0;
    double second_total = 0.0;
    for (std::size_t k = 0; k < width_; ++k) {
      const std::size_t c = cell(l, k);
      first_total += first[targets_[c]] * weights[c];
      second_total += second[targets_[c]] * weights[c];
    }
    first_out[l] = first_total;
    second_out[l] = second_total;
  }
}

void lane_deviations(std::span<const double> state, std::span<const double> means, const std::uint8_t* observed,
                     std::span<double> out) {
  for (std::size_t j = 0; j < out.size(); ++j) {
    out[j] = (observed && !observed[j]) ? 0.0 : state[j] - means[j];
  }
}

double market_relationship_term(const RelationshipTerms& terms, std::size_t lane, std::span<const double> state,
                                std::span<const double> means, std::int64_t timestamp) {
  return terms.term(lane, state, means, weekly_slot(timestamp));
}

}  // namespace vantrel::geo_st::market
