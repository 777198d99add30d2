#pragma once
// Growing one tree: recursive node growth and the split search over the fit's splitter list.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "vantrel/core/profile.hpp"
#include "vantrel/core/tree/builder/candidate.hpp"
#include "vantrel/core/tree/builder/context.hpp"
#include "vantrel/core/tree/builder/feature_orders.hpp"
#include "vantrel/core/tree/builder/histogram_cell.hpp"
#include "vantrel/core/tree/builder/residual_rows.hpp"
#include "vantrel/core/tree/builder/settings.hpp"
#include "vantrel/core/tree/builder/split_search.hpp"
#include "vantrel/core/tree/node.hpp"

namespace vantrel::core {

class Dataset;

// Working memory of tree growth, allocated once per fit and reused by every tree: two row buffers
// the nodes partition between, the per-row leaf values, the histogram pool, the rows' sides, the
// storage of the nodes' feature orders and of the exact sweep's row entries.
class TreeWorkspace {
 public:
  TreeWorkspace(const TreeBuilderContext& context, std::size_t rows);
  std::vector<RowIndex>& rows_a() noexcept { return rows_a_; }
  std::vector<RowIndex>& rows_b() noexcept { return rows_b_; }
  std::vector<double>& row_values() noexcept { return row_values_; }
  HistogramPool& histograms() noexcept { return pool_; }
  // One byte per row when the context keeps feature orders: the side each row of a splitting node
  // goes to.
  std::span<std::uint8_t> sides() noexcept { return sides_; }
  FeatureOrderPool& orders() noexcept { return orders_; }
  ResidualRowPool& residual_rows() noexcept { return residual_rows_; }

 private:
  std::vector<RowIndex> rows_a_;
  std::vector<RowIndex> rows_b_;
  std::vector<double> row_values_;
  HistogramPool pool_;
  std::vector<std::uint8_t> sides_;
  FeatureOrderPool orders_;
  ResidualRowPool residual_rows_;
};

// The best split of a node over the splitter list, or nothing.
std::optional<SplitCandidate> find_best_split(const SplitSearchInputs& in);

// Grows one tree over every training row. `profile` may be null (untimed).
Node fit_tree(const TreeBuilderSettings& settings, const Dataset& dataset, std::span<const double> residuals,
              std::span<const double> weights, const TreeBuilderContext& context, FitProfile* profile = nullptr);

// The same, also returning the value of the leaf each training row reaches (constant leaves and hard
// routing only).
std::pair<Node, std::vector<double>> fit_tree_with_row_values(const TreeBuilderSettings& settings,
                                                              const Dataset& dataset,
                                                              std::span<const double> residuals,
                                                              std::span<const double> weights,
                                                              const TreeBuilderContext& context,
                                                              FitProfile* profile = nullptr);

// The fit loop's form: reuses `workspace`; with `collect_row_values` each row's leaf value is left in
// workspace.row_values(), or v * row_value_scale + row_value_base[r] when a base is given (the round's
// updated predictions, each written once by the row's leaf).
Node fit_tree_in(TreeWorkspace& workspace, const TreeBuilderSettings& settings, const Dataset& dataset,
                 std::span<const double> residuals, std::span<const double> weights,
                 const TreeBuilderContext& context, bool collect_row_values, FitProfile* profile,
                 std::span<const double> row_value_base = {}, double row_value_scale = 1.0);

}  // namespace vantrel::core
