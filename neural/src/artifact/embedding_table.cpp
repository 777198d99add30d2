#include "vantrel/neural/artifact/embedding_table.hpp"

#include <algorithm>
#include <bit>
#include <numeric>
#include <string>
#include <utility>

#include "artifact/sha256.hpp"
#include "vantrel/accel/capacity.hpp"
#include "vantrel/accel/interrupt.hpp"
#include "vantrel/neural/artifact/document.hpp"
#include "vantrel/neural/error.hpp"

namespace vantrel::neural {

namespace {

void append_le(std::string& out, std::uint64_t value, int bytes) {
  for (int b = 0; b < bytes; ++b) out += static_cast<char>((value >> (8 * b)) & 0xFF);
}

// The rows' positions in ascending id order, equal ids kept in their given order.
std::vector<std::size_t> id_order(std::span<const EmbeddingRow> rows) {
  std::vector<std::size_t> order(rows.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  const bool sorted = std::is_sorted(rows.begin(), rows.end(),
                                     [](const EmbeddingRow& a, const EmbeddingRow& b) { return a.id < b.id; });
  if (!sorted) {
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return rows[a].id < rows[b].id; });
  }
  return order;
}

}  // namespace

std::string embedding_table_checksum(const EmbeddingTableMetadata& metadata, std::span<const EmbeddingRow> rows) {
  detail::Sha256 sha;
  std::string bytes = metadata.artifact_type;
  append_le(bytes, metadata.artifact_version, 4);
  bytes += '\0';  // the id type u64
  append_le(bytes, metadata.dim, 8);
  append_le(bytes, metadata.row_count, 8);
  bytes += static_cast<char>(metadata.fallback.index());
  if (const auto* parent = std::get_if<ParentCell>(&metadata.fallback)) {
    bytes += static_cast<char>(parent->parent_resolution);
  }
  sha.update(bytes);
  // The rows go through a buffer: on a little-endian machine the in-memory bytes of the id and
  // of the values are the stream's bytes already.
  constexpr std::size_t flush_at = 1 << 16;
  std::vector<unsigned char> buffer;
  buffer.reserve(flush_at + 64);
  const auto put = [&](const void* data, std::size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    buffer.insert(buffer.end(), p, p + size);
  };
  for (const std::size_t r : id_order(rows)) {
    const EmbeddingRow& row = rows[r];
    if constexpr (std::endian::native == std::endian::little) {
      put(&row.id, 8);
      put(row.values.data(), row.values.size() * sizeof(float));
    } else {
      std::string le;
      append_le(le, row.id, 8);
      for (const float v : row.values) append_le(le, std::bit_cast<std::uint32_t>(v), 4);
      put(le.data(), le.size());
    }
    if (buffer.size() >= flush_at) {
      // Large tables take seconds to hash: a stop is answered between blocks.
      accel::check_interrupt();
      sha.update(buffer.data(), buffer.size());
      buffer.clear();
    }
  }
  sha.update(buffer.data(), buffer.size());
  return sha.hex_digest();
}

EmbeddingTableArtifact build_embedding_table_artifact(std::size_t dim, std::vector<EmbeddingRow> rows,
                                                      ArtifactFallbackKind fallback) {
  EmbeddingTableArtifact artifact;
  artifact.metadata.artifact_type = std::string(embedding_table_artifact_type);
  artifact.metadata.artifact_version = 1;
  artifact.metadata.dim = dim;
  artifact.metadata.id_type = EmbeddingIdType::U64;
  artifact.metadata.row_count = rows.size();
  artifact.metadata.fallback = fallback;
  artifact.rows = std::move(rows);
  artifact.metadata.checksum = embedding_table_checksum(artifact.metadata, artifact.rows);
  return artifact;
}

EmbeddingTable load_embedding_table(EmbeddingTableArtifact artifact) {
  EmbeddingTableMetadata& metadata = artifact.metadata;
  if (metadata.artifact_type != embedding_table_artifact_type) {
    throw_invalid_argument("unsupported artifact type " + metadata.artifact_type);
  }
  if (metadata.artifact_version != 1) {
    throw_invalid_argument("unsupported artifact version " + std::to_string(metadata.artifact_version));
  }
  const std::size_t dim = metadata.dim;
  if (dim == 0) throw_invalid_argument("embedding dimension must be greater than zero");
  // The rows' values are the document's own, but the column sums, the global mean and the zero
  // vector are dim wide whatever the rows: a table without rows can ask for any width.
  accel::require_capacity("embedding table dim " + std::to_string(dim), {dim}, sizeof(double) + 2 * sizeof(float));
  std::vector<EmbeddingRow>& rows = artifact.rows;
  if (metadata.row_count != rows.size()) throw NeuralError::invalid_row_count(metadata.row_count, rows.size());

  IdIndex seen(rows.size());
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const EmbeddingRow& row = rows[r];
    if (row.values.size() != dim) {
      throw_invalid_argument("row " + std::to_string(row.id) + " has " + std::to_string(row.values.size()) +
                             " values but embedding dimension is " + std::to_string(dim));
    }
    if (seen.insert(row.id, r) != r) throw NeuralError::duplicate_id(row.id);
  }
  // Ids are distinct now, so an unstable sort gives the one ascending order.
  std::sort(rows.begin(), rows.end(), [](const EmbeddingRow& a, const EmbeddingRow& b) { return a.id < b.id; });
  const std::string computed = embedding_table_checksum(metadata, rows);
  if (computed != metadata.checksum) throw NeuralError::checksum_mismatch(metadata.checksum, computed);

  EmbeddingTable table;
  table.ids_.reserve(rows.size());
  table.values_.reserve(rows.size() * dim);
  table.index_.reserve(rows.size());
  std::vector<double> sums(dim, 0.0);
  for (std::size_t r = 0; r < rows.size(); ++r) {
    table.index_.insert(rows[r].id, r);
    table.ids_.push_back(rows[r].id);
    for (std::size_t k = 0; k < dim; ++k) {
      const float v = rows[r].values[k];
      table.values_.push_back(v);
      sums[k] += static_cast<double>(v);
    }
  }
  table.global_mean_.assign(dim, 0.0f);
  if (!rows.empty()) {
    const double n = static_cast<double>(rows.size());
    for (std::size_t k = 0; k < dim; ++k) table.global_mean_[k] = static_cast<float>(sums[k] / n);
  }
  table.zero_vector_.assign(dim, 0.0f);
  table.metadata_ = std::move(metadata);
  return table;
}

std::optional<std::span<const float>> embedding_table_row(const EmbeddingTable& table, std::uint64_t id) {
  const std::optional<std::size_t> position = table.position_of(id);
  if (!position) return std::nullopt;
  return table.row(*position);
}

std::span<const float> embedding_table_fallback(const EmbeddingTable& table) {
  if (std::holds_alternative<ZeroVector>(table.fallback())) return table.zero_vector();
  return table.global_mean();
}

std::span<const float> embedding_table_vector(const EmbeddingTable& table, std::uint64_t id) {
  const std::optional<std::size_t> position = table.position_of(id);
  return position ? table.row(*position) : embedding_table_fallback(table);
}

std::vector<EmbeddingRow> embedding_table_rows(const EmbeddingTable& table) {
  std::vector<EmbeddingRow> rows(table.row_count());
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const std::span<const float> values = table.row(r);
    rows[r] = EmbeddingRow{table.ids()[r], std::vector<float>(values.begin(), values.end())};
  }
  return rows;
}

}  // namespace vantrel::neural
