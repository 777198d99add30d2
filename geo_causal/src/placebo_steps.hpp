#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "panel_layout.hpp"
#include "vantrel/accel/backend.hpp"

namespace vantrel::geo_causal::detail {

// Positions of the drawn candidates, in draw order.
std::vector<std::size_t> draw_placebo_positions(std::span<const std::string_view> candidates, std::size_t k,
                                                std::uint64_t seed);

// The effects of n placebos: placebo i takes draw_count units of `controls` drawn with seed + i
// as its treated list. Placebo fits leave out the spillover step: its warnings are discarded and,
// with coordinates checked when the panel is built, it cannot fail, so the distances of the run's
// own fit stand for all of them.
std::vector<double> placebo_effects(const PanelLayout& layout, std::string_view intervention_time,
                                    std::span<const std::string_view> controls, std::size_t draw_count,
                                    std::uint64_t seed, std::size_t n, const accel::BackendSelection& backend);

}  // namespace vantrel::geo_causal::detail
