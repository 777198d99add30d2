// The node residual ranks the exact sweep reads: each row's rank among the node's residuals, the
// residuals in order, their sums and the node's quantile rank.

#include "vantrel/core/tree/builder/exact_sweep.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#include "tree/builder/sweep_cursors.hpp"
#include "vantrel/core/data/dataset.hpp"

namespace vantrel::core {

using sweep_internal::add_to;

NodeResidualRanks::NodeResidualRanks(const SplitSearchInputs& in) {
  const std::size_t m = in.rows.size();
  for (const RowIndex r : in.rows) {
    if (!std::isfinite(in.residuals[r]) || !std::isfinite(in.weights[r])) {
      usable_ = false;
      return;
    }
    unit_weights_ = unit_weights_ && in.weights[r] == 1.0;
  }
  size_ = m;
  const LossKind kind = in.settings.loss.kind();
  const bool ranked = kind == LossKind::L1 || kind == LossKind::Quantile || kind == LossKind::Huber;
  pool_ = in.residual_rows;
  rows_ = pool_ != nullptr ? pool_->acquire(in.dataset.rows()) : ResidualRowPool::Buffer{nullptr, nullptr, in.dataset.rows()};
  if (!unit_weights_ && !rows_.rows) rows_.rows = std::make_unique_for_overwrite<RowEntry[]>(rows_.capacity);
  // Where a row's rank (and for rows of unit weight, its residual) is kept.
  const auto set_rank = [&](RowIndex row, std::size_t k) {
    if (unit_weights_) {
      rows_.units[row] = {in.residuals[row], static_cast<RowIndex>(k)};
    } else {
      rows_.rows[row].rank = static_cast<RowIndex>(k);
    }
  };
  std::vector<std::pair<double, RowIndex>> keyed;
  const auto key_rows = [&] {
    keyed.reserve(m);
    for (const RowIndex r : in.rows) keyed.emplace_back(in.residuals[r], r);
  };
  // Residuals measured from the middle one keep the closed-form losses clear of cancellation when
  // the residuals sit far from zero.
  if (ranked) {
    raw_.resize(m);
    centred_.resize(m);
    const FeatureOrders* carried = in.residual_order;
    if (carried != nullptr && carried->count(0) == m) {
      // The order carried down from the parent is the one sorting the node's rows gives.
      std::copy(carried->values_of(0).begin(), carried->values_of(0).end(), raw_.begin());
    } else {
      key_rows();
      std::sort(keyed.begin(), keyed.end());
      for (std::size_t k = 0; k < m; ++k) raw_[k] = keyed[k].first;
    }
    centre_ = m > 0 ? raw_[m / 2] : 0.0;
    for (std::size_t k = 0; k < m; ++k) centred_[k] = raw_[k] - centre_;
    if (m > 0 && kind != LossKind::Huber) {
      low_ = raw_.front();
      high_ = raw_.back();
      two_valued_ = std::all_of(raw_.begin(), raw_.end(), [&](double v) { return v == low_ || v == high_; });
    }
    // Two-valued nodes of unit weight are swept from the bits of their low rows alone.
    has_ranks_ = !(two_valued_ && unit_weights_);
    if (has_ranks_) {
      if (unit_weights_ && !rows_.units) rows_.units = std::make_unique_for_overwrite<UnitRow[]>(rows_.capacity);
      const bool from_carried = keyed.empty() && m > 0;
      const std::span<const RowIndex> rows = from_carried ? carried->rows_of(0) : std::span<const RowIndex>();
      for (std::size_t k = 0; k < m; ++k) set_rank(from_carried ? rows[k] : keyed[k].second, k);
    }
  } else if (m > 0) {
    // Squared error reads no ranks, only the middle residual: a selection finds the same one. The
    // residuals alone give its value, unless it is zero (either sign): then the (residual, row) keys
    // say which.
    std::vector<double> residuals(m);
    for (std::size_t k = 0; k < m; ++k) residuals[k] = in.residuals[in.rows[k]];
    std::nth_element(residuals.begin(), residuals.begin() + static_cast<std::ptrdiff_t>(m / 2), residuals.end());
    centre_ = residuals[m / 2];
    if (centre_ == 0.0) {
      key_rows();
      std::nth_element(keyed.begin(), keyed.begin() + static_cast<std::ptrdiff_t>(m / 2), keyed.end());
      centre_ = keyed[m / 2].first;
    }
  }
  if (two_valued_ && unit_weights_) low_rows_.assign((in.dataset.rows() + 63) / 64, 0);
  // The Huber loss reads the Fenwick tree, the absolute and pinball losses the cells by rank.
  const bool tree = kind == LossKind::Huber;
  const bool cells = ranked && !tree && has_ranks_;
  if (tree) total_tree_.assign(m + 1, RankSums{});
  if (cells) rank_cells_.resize(m);
  for (const RowIndex r : in.rows) {
    const std::size_t k = ranked && has_ranks_ ? rank(r) : 0;
    const double w = in.weights[r];
    const double d = in.residuals[r] - centre_;
    const double s = w * d;
    const RankSums cell{w, s, s * d};
    const double weighted_residual = w * in.residuals[r];
    if (!unit_weights_) {
      RowEntry& e = rows_.rows[r];
      e.rank = static_cast<RowIndex>(k);
      e.weight = w;
      e.weighted_residual = weighted_residual;
      e.centred = d;
    }
    if (cells) rank_cells_[k] = {w, s};
    if (tree) total_tree_[k + 1] = cell;
    weight_sum_ += w;
    if (two_valued_ && in.residuals[r] == low_) {
      low_weight_sum_ += w;
      if (!low_rows_.empty()) low_rows_[r >> 6] |= std::uint64_t{1} << (r & 63);
    }
    raw_sum_ += weighted_residual;
    add_to(centred_sums_, cell);
  }
  if (cells) {
    // Every sum the closed-form losses read is of at most m terms, each bounded by w |r - c| or,
    // times the quantile, by W max |r - c|.
    double spread = 0.0, largest = 0.0;
    for (std::size_t k = 0; k < m; ++k) {
      spread += rank_cells_[k].w * std::fabs(centred_[k]);
      largest = std::max(largest, std::fabs(centred_[k]));
    }
    const double scale = spread + weight_sum_ * largest;
    rounding_margin_ = 4e-12 + 8.0 * static_cast<double>(m + 1) * std::numeric_limits<double>::epsilon() * scale;
    // Where a sweep's right side, which starts with every rank, has its quantile.
    const double target = (kind == LossKind::Quantile ? std::clamp(in.settings.loss.quantile_alpha(), 0.0, 1.0) : 0.5) *
                           weight_sum_;
    QuantileStart& q = node_quantile_;
    while (q.rank < m && q.below_w + rank_cells_[q.rank].w < target) {
      q.below_w += rank_cells_[q.rank].w;
      q.below_s += rank_cells_[q.rank].s;
      ++q.rank;
    }
  }
  if (two_valued_ && unit_weights_) {
    // The two-valued sweep's gains are exact functions of whole-number counts, computed alike in
    // both rounds; the margin keeps the winners' tie margin clear of the rounding of losses of at
    // most (high - low) W.
    rounding_margin_ = 8e-12 + 64.0 * std::numeric_limits<double>::epsilon() * (high_ - low_) * weight_sum_;
  }
  if (!ranked) {
    // The squared-error losses q - s^2 / w: sums of at most m terms bounded by w (r - c)^2.
    rounding_margin_ = 4e-12 + 16.0 * static_cast<double>(m + 1) * std::numeric_limits<double>::epsilon() *
                                   std::fabs(centred_sums_.q);
  }
  if (!tree) return;
  for (std::size_t i = 1; i <= m; ++i) {
    const std::size_t j = i + (i & (~i + 1));
    if (j <= m) add_to(total_tree_[j], total_tree_[i]);
  }
}

NodeResidualRanks::~NodeResidualRanks() {
  if (pool_ != nullptr) pool_->release(std::move(rows_));
}

}  // namespace vantrel::core
