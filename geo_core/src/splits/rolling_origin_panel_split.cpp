#include <algorithm>
#include <cstdint>
#include <limits>
#include <numeric>
#include <utility>

#include "../parallel.hpp"
#include "vantrel/accel/capacity.hpp"
#include "vantrel/geo_core/error.hpp"
#include "vantrel/geo_core/splits.hpp"

namespace vantrel::geo_core {

SplitManifest rolling_origin_panel_split(const PanelIndex& panel, std::size_t min_train_size, std::size_t horizon,
                                         std::size_t step, SplitMetadata metadata, std::string split_id) {
  const std::size_t n = panel.entity_ids.size();
  if (min_train_size == 0 || horizon == 0 || step == 0 || n != metadata.row_count) {
    throw_geo_error("invalid rolling panel split sizes");
  }
  if (panel.time && panel.time->timestamps.size() != n) throw_geo_error("time length must match entity ids");
  // Rows grouped by entity (entities in byte order of their ids), each entity's rows ascending.
  std::vector<std::size_t> rows(n);
  std::iota(rows.begin(), rows.end(), std::size_t{0});
  std::stable_sort(rows.begin(), rows.end(),
                   [&](std::size_t a, std::size_t b) { return panel.entity_ids[a] < panel.entity_ids[b]; });
  // position[r]: how many earlier rows of r's entity there are; m: the smallest entity's row count.
  std::vector<std::size_t> position(n);
  std::size_t m = n;
  std::size_t entities = 0;
  for (std::size_t start = 0; start < n; ++entities) {
    std::size_t end = start + 1;
    while (end < n && panel.entity_ids[rows[end]] == panel.entity_ids[rows[start]]) ++end;
    for (std::size_t k = start; k < end; ++k) position[rows[k]] = k - start;
    if (panel.time) {
      // Rows are cut by position, so a row earlier in the panel but later in time would train a
      // fold on its own future.
      const std::vector<UtcInstant>& t = panel.time->timestamps;
      for (std::size_t k = start + 1; k < end; ++k) {
        if (t[rows[k]] < t[rows[k - 1]]) throw_geo_error("panel rows must be in time order within each entity");
      }
    }
    m = std::min(m, end - start);
    start = end;
  }
  if (min_train_size > m || horizon > m - min_train_size) {
    throw_geo_error("not enough panel rows for requested horizon");
  }

  std::vector<std::size_t> origins;
  for (std::size_t origin = min_train_size; horizon <= m - origin;) {
    origins.push_back(origin);
    if (step > m - origin) break;
    origin += step;
  }
  // Every entity has at least origin + horizon rows, so fold "origin_{o}" lists o + horizon rows of
  // each: a short step over a long panel asks for a quadratic number of indices, refused before
  // any fold is built.
  std::size_t listed = 0;
  bool overflow = false;
  for (const std::size_t origin : origins) {
    std::size_t fold = 0;
    overflow = overflow || __builtin_mul_overflow(entities, origin + horizon, &fold) ||
               __builtin_add_overflow(listed, fold, &listed);
  }
  accel::require_capacity("step " + std::to_string(step) + " over " + std::to_string(n) + " panel rows",
                          {overflow ? std::numeric_limits<std::size_t>::max() : listed}, sizeof(std::uint64_t));
  std::vector<SplitFold> folds(origins.size());
  parallel::for_each_index(origins.size(), 1, [&](std::size_t f) {
    const std::size_t origin = origins[f];
    SplitFold& fold = folds[f];
    fold.fold_id = "origin_" + std::to_string(origin);
    fold.train_indices.reserve(entities * origin);
    fold.test_indices.reserve(entities * horizon);
    for (std::size_t r = 0; r < n; ++r) {
      if (position[r] < origin) {
        fold.train_indices.push_back(r);
      } else if (position[r] - origin < horizon) {
        fold.test_indices.push_back(r);
      }
    }
  });
  return build_split_manifest(std::move(split_id), "rolling_origin_panel_split", n, std::move(folds),
                              std::move(metadata));
}

}  // namespace vantrel::geo_core
