#pragma once

// Helpers of the pair embedding network shared by its training and its prediction.

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel/neural/deep/pair_embedding_network.hpp"

namespace vantrel::neural::detail {

// "{source}->{target}".
std::string pair_key(std::string_view source_id, std::string_view target_id);

// Row `index` of a table, row 0 when the index is beyond it.
const std::vector<double>& table_row(const std::vector<std::vector<double>>& table, std::uint64_t index);

// pair_forward into reused buffers.
void forward_into(std::span<const double> features, std::span<const double> feature_means, std::uint64_t source_row,
                  std::uint64_t target_row, std::uint64_t bucket, const DeepDirectionalPairArtifact& model,
                  PairActivations& out);

// The id's row in a map, 0 (the unknown row) when absent.
std::uint64_t mapped_row(const std::map<std::string, std::uint64_t>& map, const std::string& id);

double integer_power(double base, std::uint64_t exponent);

// The checks every directional pair fit starts with: rows present, each with a finite target.
void check_pair_targets(const std::vector<DeepDirectionalPairRow>& rows);

}  // namespace vantrel::neural::detail
