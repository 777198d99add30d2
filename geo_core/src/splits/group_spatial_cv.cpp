#include <algorithm>
#include <string_view>
#include <utility>

#include "../parallel.hpp"
#include "spatial_blocks.hpp"
#include "vantrel/geo_core/error.hpp"
#include "vantrel/geo_core/splits.hpp"

namespace vantrel::geo_core {

SplitManifest group_spatial_cv(const std::vector<std::string>& groups, std::size_t n_folds, SplitMetadata metadata,
                               std::string split_id) {
  const std::size_t n = groups.size();
  if (n != metadata.row_count) throw_geo_error("groups length must match row_count");
  // std::string compares bytes as unsigned char, which is the byte-wise order of the texts.
  std::vector<std::string_view> distinct(groups.begin(), groups.end());
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  if (n_folds < 2 || n_folds > distinct.size()) throw_geo_error("n_folds must fit the number of groups");
  // Every fold lists every row once, as a test or a training row.
  splits::require_fold_capacity(n_folds, n, n);

  // Group at sorted position p belongs to fold p mod n_folds.
  std::vector<std::size_t> fold_of(n);
  parallel::for_each_index(n, 4096, [&](std::size_t r) {
    const auto it = std::lower_bound(distinct.begin(), distinct.end(), std::string_view(groups[r]));
    fold_of[r] = static_cast<std::size_t>(it - distinct.begin()) % n_folds;
  });
  std::vector<SplitFold> folds(n_folds);
  parallel::for_each_index(n_folds, 1, [&](std::size_t j) {
    SplitFold& fold = folds[j];
    fold.fold_id = "group_" + std::to_string(j);
    for (std::size_t r = 0; r < n; ++r) (fold_of[r] == j ? fold.test_indices : fold.train_indices).push_back(r);
  });
  return build_split_manifest(std::move(split_id), "group_spatial_cv", n, std::move(folds), std::move(metadata));
}

}  // namespace vantrel::geo_core
