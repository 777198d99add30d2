#pragma once

// Embedding tables: unsigned 64-bit ids mapped to vectors of one width, with a rule for ids the
// table does not hold. The persisted record (EmbeddingTableArtifact) carries a SHA-256 checksum
// over its metadata and rows; loading checks the record and builds the read-only EmbeddingTable
// with its id index and its fallback vectors.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vantrel/json/codec.hpp"
#include "vantrel/neural/artifact/id_index.hpp"

namespace vantrel::neural {

inline constexpr std::string_view embedding_table_artifact_type = "vantrel.neural.embedding_table";

// What a lookup of an id without a row returns; the variant index is the case's code (0, 1, 2).
struct ZeroVector {
  friend bool operator==(const ZeroVector&, const ZeroVector&) = default;
};
struct GlobalMeanVector {
  friend bool operator==(const GlobalMeanVector&, const GlobalMeanVector&) = default;
};
// The parent resolution travels in the record and its checksum; lookups answer with the global
// mean vector, as no parent of an id is ever resolved.
struct ParentCell {
  std::uint8_t parent_resolution = 0;
  friend bool operator==(const ParentCell&, const ParentCell&) = default;
};
using ArtifactFallbackKind = std::variant<ZeroVector, GlobalMeanVector, ParentCell>;

enum class EmbeddingIdType { U64 };

// Field order is the JSON key order.
struct EmbeddingTableMetadata {
  std::string artifact_type;
  std::uint32_t artifact_version = 0;
  std::size_t dim = 0;
  EmbeddingIdType id_type = EmbeddingIdType::U64;
  std::size_t row_count = 0;
  std::string checksum;  // 64 lowercase hexadecimal digits
  ArtifactFallbackKind fallback = GlobalMeanVector{};

  friend bool operator==(const EmbeddingTableMetadata&, const EmbeddingTableMetadata&) = default;
};

struct EmbeddingRow {
  std::uint64_t id = 0;
  std::vector<float> values;

  friend bool operator==(const EmbeddingRow&, const EmbeddingRow&) = default;
};

struct EmbeddingTableArtifact {
  EmbeddingTableMetadata metadata;
  std::vector<EmbeddingRow> rows;

  friend bool operator==(const EmbeddingTableArtifact&, const EmbeddingTableArtifact&) = default;
};

// A loaded, checked table. Rows are held sorted by ascending id, one flat array of values.
class EmbeddingTable {
 public:
  const EmbeddingTableMetadata& metadata() const noexcept { return metadata_; }
  std::size_t dim() const noexcept { return metadata_.dim; }
  std::size_t row_count() const noexcept { return ids_.size(); }
  const ArtifactFallbackKind& fallback() const noexcept { return metadata_.fallback; }
  std::span<const std::uint64_t> ids() const noexcept { return ids_; }
  std::span<const float> row(std::size_t position) const {
    return std::span<const float>(values_).subspan(position * dim(), dim());
  }
  std::span<const float> global_mean() const noexcept { return global_mean_; }
  std::span<const float> zero_vector() const noexcept { return zero_vector_; }
  std::optional<std::size_t> position_of(std::uint64_t id) const noexcept { return index_.find(id); }

 private:
  friend EmbeddingTable load_embedding_table(EmbeddingTableArtifact artifact);

  EmbeddingTableMetadata metadata_;
  std::vector<std::uint64_t> ids_;
  std::vector<float> values_;
  IdIndex index_;
  std::vector<float> global_mean_;
  std::vector<float> zero_vector_;
};

// SHA-256 over the type text, the version (4 bytes), the id-type code, dim and the declared
// row_count (8 bytes each), the fallback code (and the parent resolution), then every row in
// ascending id order (equal ids in their given order): id, then each value's bit pattern; all
// integers little-endian. The metadata's own checksum is not hashed. 64 lowercase hex digits.
std::string embedding_table_checksum(const EmbeddingTableMetadata& metadata, std::span<const EmbeddingRow> rows);

// The record of the rows as given (order, widths and ids not examined), with a fresh checksum.
EmbeddingTableArtifact build_embedding_table_artifact(std::size_t dim, std::vector<EmbeddingRow> rows,
                                                      ArtifactFallbackKind fallback);

// Checks, in order, stopping at the first failure: the type ("unsupported artifact type {}"),
// the version ("unsupported artifact version {}"), dim ("embedding dimension must be greater
// than zero"), the declared row count (InvalidRowCount), then per row in stored order its width
// ("row {} has {} values but embedding dimension is {}") and its id (DuplicateId); then the rows
// are sorted and the checksum compared (ChecksumMismatch, stored text first).
EmbeddingTable load_embedding_table(EmbeddingTableArtifact artifact);

// The id's row, if the table holds it.
std::optional<std::span<const float>> embedding_table_row(const EmbeddingTable& table, std::uint64_t id);
// The vector of ids without a row: zeros for ZeroVector, the global mean vector otherwise.
std::span<const float> embedding_table_fallback(const EmbeddingTable& table);
// The id's row, else the fallback.
std::span<const float> embedding_table_vector(const EmbeddingTable& table, std::uint64_t id);
// The rows in ascending id order, as a record is rebuilt from them.
std::vector<EmbeddingRow> embedding_table_rows(const EmbeddingTable& table);

// ---- JSON and files ----

// Refuses (NeuralError Json) a record holding a non-finite value, naming its row below `place`.
void check_embedding_table_artifact_writable(const EmbeddingTableArtifact& artifact, std::string_view place);
// Indented text, keys in declaration order; the fallback as {"strategy": name} with "params"
// {"parent_resolution": n} for parent_cell only.
std::string write_embedding_table_artifact_json(const EmbeddingTableArtifact& artifact);
// NeuralError Json with the reader's message and position. Nothing is checked beyond the form.
EmbeddingTableArtifact read_embedding_table_artifact_json(std::string_view text);

// The indented document saved atomically; the document of a file (Io, Json as for every neural
// file).
void write_embedding_table_file(const std::string& path, const EmbeddingTableArtifact& artifact);
EmbeddingTableArtifact read_embedding_table_file(const std::string& path);

struct EmbeddingTableArtifactCodec {
  void read(json::Reader& r, EmbeddingTableArtifact& out) const;
  void read_value(const json::Value& v, EmbeddingTableArtifact& out) const;
  void write(json::Writer& w, const EmbeddingTableArtifact& v) const;
};
const EmbeddingTableArtifactCodec& json_description(json::type_tag<EmbeddingTableArtifact>);

}  // namespace vantrel::neural
