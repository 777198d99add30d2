// H3 and S2 identifiers, scaffold parents and sparse-set assembly. The one-value functions keep
// the interpreter lock; those that walk lists release it.
#include <cstdint>
#include <string>
#include <vector>

#include <vantrel/geo_core/cell_ids.hpp>

#include "frame/frame.h"
#include "geo/geo.h"

namespace vantrel::py::geo {
namespace {

using Ids = std::vector<std::uint64_t>;
using Levels = std::vector<std::uint8_t>;

std::uint64_t normalize_h3_id(std::string value) { return geo_core::h3_normalize_id_text_impl(value); }

std::uint64_t normalize_s2_id(std::string value) { return geo_core::s2_normalize_id_text_impl(value); }

// Negative values are out of range like values above the limit (the engine reads them as huge).
std::uint8_t normalize_h3_resolution(std::int64_t value, std::string field_name) {
  return geo_core::h3_normalize_resolution(static_cast<std::uint64_t>(value), field_name);
}

std::uint8_t normalize_s2_level(std::int64_t value, std::string field_name) {
  return geo_core::s2_normalize_level(static_cast<std::uint64_t>(value), field_name);
}

void validate_h3_parents(std::uint8_t resolution, Levels parent_resolutions) {
  without_gil([&] { geo_core::validate_parent_levels(resolution, parent_resolutions, geo_core::CellSystem::H3); });
}

void validate_s2_parents(std::uint8_t level, Levels parent_levels) {
  without_gil([&] { geo_core::validate_parent_levels(level, parent_levels, geo_core::CellSystem::S2); });
}

std::uint64_t scaffold_parent_id(std::uint64_t cell, std::uint8_t resolution, std::uint8_t parent_resolution) {
  return geo_core::h3_scaffold_parent_id(cell, resolution, parent_resolution);
}

Ids expand_sparse_set(Ids values, std::uint8_t resolution, Levels parent_resolutions) {
  return without_gil([&] { return geo_core::h3_expand_sparse_set(values, resolution, parent_resolutions); });
}

Ids assemble_sparse_row(std::uint64_t child, Ids parents) { return geo_core::geo_assemble_sparse_row(child, parents); }

std::vector<Ids> assemble_sparse_column(Ids children, std::vector<Ids> parent_columns) {
  return without_gil([&] { return geo_core::geo_assemble_sparse_column(children, parent_columns); });
}

std::vector<Ids> assemble_route_sparse_rows(std::vector<Ids> route_cells) {
  return without_gil([&] { return geo_core::geo_assemble_route_sparse_rows(route_cells); });
}

void validate_equal_row_count(std::string name, std::uint64_t actual, std::uint64_t expected) {
  geo_core::geo_validate_equal_row_count(name, actual, expected);
}

const Function<&normalize_h3_id> h3_id_function("h3_normalize_id_text", {arg("value")});
const Function<&normalize_s2_id> s2_id_function("s2_normalize_id_text", {arg("value")});
const Function<&normalize_h3_resolution> h3_resolution_function("h3_normalize_resolution_value",
                                                                 {arg("value"), arg("field_name")});
const Function<&normalize_s2_level> s2_level_function("s2_normalize_level_value", {arg("value"), arg("field_name")});
const Function<&validate_h3_parents> h3_parents_function("h3_validate_parent_resolutions_value",
                                                         {arg("resolution"), arg("parent_resolutions")});
const Function<&validate_s2_parents> s2_parents_function("s2_validate_parent_levels_value",
                                                         {arg("level"), arg("parent_levels")});
const Function<&scaffold_parent_id> scaffold_function("h3_scaffold_parent_id_value",
                                                      {arg("cell"), arg("resolution"), arg("parent_resolution")});
const Function<&expand_sparse_set> expand_function("h3_expand_sparse_set_value",
                                                   {arg("values"), arg("resolution"), arg("parent_resolutions")});
const Function<&assemble_sparse_row> sparse_row_function("geo_assemble_sparse_row_value",
                                                         {arg("child"), arg("parents")});
const Function<&assemble_sparse_column> sparse_column_function("geo_assemble_sparse_column_value",
                                                               {arg("children"), arg("parent_columns")});
const Function<&assemble_route_sparse_rows> route_sparse_rows_function("geo_assemble_route_sparse_rows_value",
                                                                       {arg("route_cells")});
const Function<&validate_equal_row_count> row_count_function("geo_validate_equal_row_count_value",
                                                             {arg("name"), arg("actual"), arg("expected")});

}  // namespace

const FunctionDef& h3_normalize_id_text = h3_id_function;
const FunctionDef& s2_normalize_id_text = s2_id_function;
const FunctionDef& h3_normalize_resolution_value = h3_resolution_function;
const FunctionDef& s2_normalize_level_value = s2_level_function;
const FunctionDef& h3_validate_parent_resolutions_value = h3_parents_function;
const FunctionDef& s2_validate_parent_levels_value = s2_parents_function;
const FunctionDef& h3_scaffold_parent_id_value = scaffold_function;
const FunctionDef& h3_expand_sparse_set_value = expand_function;
const FunctionDef& geo_assemble_sparse_row_value = sparse_row_function;
const FunctionDef& geo_assemble_sparse_column_value = sparse_column_function;
const FunctionDef& geo_assemble_route_sparse_rows_value = route_sparse_rows_function;
const FunctionDef& geo_validate_equal_row_count_value = row_count_function;

}  // namespace vantrel::py::geo
