#pragma once

// Placebo tests: the estimate re-run with control units drawn to pose as the treated units. The
// draws are seeded and reproducible: placebo i of a run uses the seed `seed + i` (wrapping), so
// results do not depend on the number of worker threads.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel/geo_causal/panel.hpp"
#include "vantrel/geo_causal/synthetic_did.hpp"

namespace vantrel::geo_causal {

// h = seed ^ 0x9e3779b97f4a7c15, then h = h * 0x5851f42d4c957f2d + 0x14057b7ef767814f + byte for
// each byte of the id, in wrapping 64-bit arithmetic, finished by the SplitMix64 finaliser
// (h ^= h >> 30, h *= 0xbf58476d1ce4e5b9, h ^= h >> 27, h *= 0x94d049bb133111eb, h ^= h >> 31).
std::uint64_t placebo_unit_hash(std::uint64_t seed, std::string_view unit_id);

// The first k candidates in ascending order of their hash (equal hashes keep the candidates'
// order); all candidates when there are fewer than k.
std::vector<std::string> draw_placebo_units(std::span<const std::string> candidates, std::size_t k,
                                            std::uint64_t seed);

// n placebo effects of a fitted estimator, in placebo order, also stored as the fit's placebo
// estimates. Placebo i draws |T| units from the controls (all units not treated, ascending) with
// the estimator's seed + i and takes them as the treated list; every other unit is a control,
// the actually treated ones included. With the "cpu" backend and n >= 2 the placebos run in
// parallel; a failure fails the run with the error of the lowest failing placebo and leaves the
// fit as it was, as does a request to stop (accel::Interrupted), looked for between placebos.
// Throws "SyntheticDIDEstimator must be fit first" and "placebo tests require treated units and
// more control units than treated units".
std::vector<double> synthetic_did_placebo_tests(SyntheticDIDEstimator& estimator, std::size_t n);

// Creates an estimator, fits it on the panel and returns its placebo tests.
std::vector<double> run_spatial_placebos(std::string intervention_time, std::uint64_t seed, GeoCausalPanel panel,
                                         std::size_t n, std::optional<std::string_view> backend);

}  // namespace vantrel::geo_causal
