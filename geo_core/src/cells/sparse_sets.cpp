#include <tbb/parallel_sort.h>

#include <algorithm>
#include <string>

#include "../parallel.hpp"
#include "../sizes.hpp"
#include "vantrel/core/error.hpp"
#include "vantrel/geo_core/cell_ids.hpp"

namespace vantrel::geo_core {

namespace {

void sort_unique(core::SparseSetRow& ids) {
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
}

// The resolution's own range, then the parents below it: with both in 0..15 every shift below is
// at most 45 bits.
void check_h3_resolutions(std::uint8_t resolution, std::span<const std::uint8_t> parents) {
  h3_normalize_resolution(resolution, "resolution");
  validate_parent_levels(resolution, parents, CellSystem::H3);
}

// The shifted cell keeps only the bits below the parent field: a real H3 cell shifted by 3 or 6
// bits still reaches bit 56, and its high bits would otherwise change the parent resolution the
// key carries, so keys of different parent resolutions could coincide.
std::uint64_t scaffold_parent(std::uint64_t cell, std::uint8_t resolution, std::uint8_t parent) {
  constexpr std::uint64_t kCellBits = (std::uint64_t{1} << 56) - 1;
  const unsigned shift = (3u * static_cast<unsigned>(resolution - parent)) & 63u;
  return (std::uint64_t{1} << 63) | (static_cast<std::uint64_t>(parent) << 56) | ((cell >> shift) & kCellBits);
}

}  // namespace

void validate_parent_levels(std::uint8_t child, std::span<const std::uint8_t> parents, CellSystem system) {
  for (const std::uint8_t parent : parents) {
    if (parent >= child) {
      core::throw_invalid_input(system == CellSystem::S2 ? "parent_levels must be less than level"
                                                         : "parent_resolutions must be less than resolution");
    }
  }
}

std::uint64_t h3_scaffold_parent_id(std::uint64_t cell, std::uint8_t resolution, std::uint8_t parent_resolution) {
  check_h3_resolutions(resolution, std::span<const std::uint8_t>(&parent_resolution, 1));
  return scaffold_parent(cell, resolution, parent_resolution);
}

core::SparseSetRow h3_expand_sparse_set(std::span<const std::uint64_t> cells, std::uint8_t resolution,
                                        std::span<const std::uint8_t> parent_resolutions) {
  check_h3_resolutions(resolution, parent_resolutions);
  const std::size_t per_cell = sizes::checked_add(parent_resolutions.size(), 1);
  core::SparseSetRow ids(sizes::checked_length<std::uint64_t>(sizes::checked_mul(cells.size(), per_cell)));
  parallel::for_each_index(cells.size(), 4096, [&](std::size_t i) {
    std::uint64_t* out = ids.data() + i * per_cell;
    out[0] = cells[i];
    for (std::size_t p = 0; p < parent_resolutions.size(); ++p) {
      out[p + 1] = scaffold_parent(cells[i], resolution, parent_resolutions[p]);
    }
  });
  tbb::parallel_sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

core::SparseSetRow geo_assemble_sparse_row(std::uint64_t child, std::span<const std::uint64_t> parents) {
  core::SparseSetRow row;
  row.reserve(sizes::checked_add(parents.size(), 1));
  row.push_back(child);
  row.insert(row.end(), parents.begin(), parents.end());
  sort_unique(row);
  return row;
}

core::SparseSetColumn geo_assemble_sparse_column(std::span<const std::uint64_t> children,
                                                 std::span<const std::vector<std::uint64_t>> parent_columns) {
  for (const auto& column : parent_columns) {
    if (column.size() != children.size()) {
      core::throw_invalid_input("parent cell column has " + std::to_string(column.size()) + " rows, expected " +
                                std::to_string(children.size()));
    }
  }
  core::SparseSetColumn rows(children.size());
  parallel::for_each_index(children.size(), 1024, [&](std::size_t r) {
    core::SparseSetRow& row = rows[r];
    row.reserve(parent_columns.size() + 1);
    row.push_back(children[r]);
    for (const auto& column : parent_columns) row.push_back(column[r]);
    sort_unique(row);
  });
  return rows;
}

core::SparseSetColumn geo_assemble_route_sparse_rows(std::span<const std::vector<std::uint64_t>> routes) {
  // The first empty route is the one reported, whatever the pool's schedule.
  for (std::size_t r = 0; r < routes.size(); ++r) {
    if (routes[r].empty()) {
      core::throw_invalid_input("route cell row " + std::to_string(r) + " must contain at least one cell");
    }
  }
  core::SparseSetColumn rows(routes.size());
  parallel::for_each_index(routes.size(), 256, [&](std::size_t r) {
    rows[r] = routes[r];
    sort_unique(rows[r]);
  });
  return rows;
}

}  // namespace vantrel::geo_core
