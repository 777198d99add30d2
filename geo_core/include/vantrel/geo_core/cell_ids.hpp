#pragma once

// H3 and S2 cell ids (unsigned 64-bit) prepared as sparse-set features: id texts, resolution and
// level checks, synthetic "scaffold" parents and per-row sparse sets (ascending, without repeats,
// the form of the boosting engine's sparse-set rows). Failures throw the core's ModelError
// (invalid input) with the messages given.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "vantrel/core/data/dataset.hpp"

namespace vantrel::geo_core {

enum class CellSystem { H3, S2 };

inline constexpr std::uint8_t kMaxH3Resolution = 15;
inline constexpr std::uint8_t kMaxS2Level = 30;

// Trimmed of Unicode white space; "0x"/"0X" then hexadecimal, else decimal when every character is
// a digit and hexadecimal otherwise. "H3 IDs must not be empty", "H3 IDs must be non-negative",
// "H3 IDs must be decimal or hexadecimal integer strings".
std::uint64_t h3_normalize_id_text_impl(std::string_view text);

// As above, but decimal unless "0x"/"0X" comes first. "S2 IDs must not be empty",
// "S2 IDs must be non-negative", "S2 IDs must be decimal or 0x-prefixed integer strings".
std::uint64_t s2_normalize_id_text_impl(std::string_view text);

// "{field} must be between 0 and 15" / "... 30".
std::uint8_t h3_normalize_resolution(std::uint64_t value, std::string_view field);
std::uint8_t s2_normalize_level(std::uint64_t value, std::string_view field);

// The value when finite, else "{field} must be a finite coordinate".
double geo_normalize_coordinate(double value, std::string_view field);

// "coordinate feature '{name}' has {actual} rows, expected {expected}".
void geo_validate_equal_row_count(std::string_view name, std::uint64_t actual, std::uint64_t expected);

// Every parent strictly below the child: "parent_resolutions must be less than resolution" (H3),
// "parent_levels must be less than level" (S2), at the first parent in list order that is not.
void validate_parent_levels(std::uint8_t child, std::span<const std::uint8_t> parents, CellSystem system);

// Bit 63, the parent resolution from bit 56 up, and below it the cell shifted right by 3 bits per
// resolution step (its bits from 56 up dropped): equal for cells that differ only in their lowest
// 3 * (resolution - parent) bits, and never equal for two parent resolutions. A synthetic id, not
// a standard H3 parent. "resolution must be between 0 and 15", then
// "parent_resolutions must be less than resolution".
std::uint64_t h3_scaffold_parent_id(std::uint64_t cell, std::uint8_t resolution, std::uint8_t parent_resolution);

// One sparse set of every cell and each of its scaffold parents; checks as above, parents in
// list order, before any work.
core::SparseSetRow h3_expand_sparse_set(std::span<const std::uint64_t> cells, std::uint8_t resolution,
                                        std::span<const std::uint8_t> parent_resolutions);

// [child, parents...] ascending without repeats.
core::SparseSetRow geo_assemble_sparse_row(std::uint64_t child, std::span<const std::uint64_t> parents);

// Row r: child r and entry r of every parent column. "parent cell column has {} rows, expected {}"
// at the first column of another length.
core::SparseSetColumn geo_assemble_sparse_column(std::span<const std::uint64_t> children,
                                                 std::span<const std::vector<std::uint64_t>> parent_columns);

// Each route's cells ascending without repeats; "route cell row {i} must contain at least one
// cell" for the first empty route.
core::SparseSetColumn geo_assemble_route_sparse_rows(std::span<const std::vector<std::uint64_t>> routes);

}  // namespace vantrel::geo_core
