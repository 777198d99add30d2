// Embedding tables: the checksum against an independent SHA-256 (Python's hashlib over the same
// byte layout), the load checks in their order, lookups, and the JSON document.

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "test_support.hpp"
#include "vantrel/neural/artifact/embedding_table.hpp"

namespace vantrel::neural {
namespace {

using testing::error_of;

EmbeddingTableMetadata metadata(std::size_t dim, std::size_t row_count, ArtifactFallbackKind fallback) {
  EmbeddingTableMetadata m;
  m.artifact_type = std::string(embedding_table_artifact_type);
  m.artifact_version = 1;
  m.dim = dim;
  m.row_count = row_count;
  m.fallback = fallback;
  return m;
}

// Expected digests computed with hashlib.sha256 over the documented byte stream.
TEST(EmbeddingTableTest, ChecksumMatchesAnIndependentSha256) {
  struct Case {
    EmbeddingTableMetadata metadata;
    std::vector<EmbeddingRow> rows;
    const char* digest;
  };
  const Case cases[] = {
      // The worked layout: dim 2, one row 7 -> [1, 2], global mean fallback.
      {metadata(2, 1, GlobalMeanVector{}), {{7, {1.0f, 2.0f}}},
       "5c1e986f41feafb9cee1e815d16bddce9cfa5f83d7ab10fb6887f4bda19089fb"},
      // Parent cell with its resolution byte; rows hashed in ascending id order, -0.0 kept.
      {metadata(3, 2, ParentCell{9}), {{9223372036854775808ULL, {0.5f, 0.0f, -0.0f}}, {3, {0.25f, -1.5f, 1e-3f}}},
       "8b7a56094453bc33af3c30fb7aa03fd3f1ebafac94b97498caa31f91728ba731"},
      {metadata(4, 0, ZeroVector{}), {}, "f116475ed6bbc0788b6db471ba3b20b8a3e612267bb171b542c8c571001b25d4"},
  };
  for (const Case& c : cases) EXPECT_EQ(embedding_table_checksum(c.metadata, c.rows), c.digest);
}

EmbeddingTableArtifact sample_artifact(ArtifactFallbackKind fallback = ParentCell{5}) {
  return build_embedding_table_artifact(
      2, {{40, {0.5f, -0.25f}}, {7, {1.0f, 2.0f}}, {9223372036854775808ULL, {-3.0f, 0.125f}}}, fallback);
}

TEST(EmbeddingTableTest, ChecksumIgnoresRowOrderButSeesEveryField) {
  const EmbeddingTableArtifact base = sample_artifact();
  const std::string digest = base.metadata.checksum;
  EXPECT_EQ(digest.size(), 64u);
  std::vector<EmbeddingRow> reversed(base.rows.rbegin(), base.rows.rend());
  EXPECT_EQ(embedding_table_checksum(base.metadata, reversed), digest);
  EmbeddingTableMetadata other_stored = base.metadata;
  other_stored.checksum = "x";
  EXPECT_EQ(embedding_table_checksum(other_stored, base.rows), digest);

  using Edit = std::function<void(EmbeddingTableMetadata&, std::vector<EmbeddingRow>&)>;
  const std::vector<std::pair<const char*, Edit>> edits = {
      {"id", [](auto&, auto& rows) { rows[1].id = 8; }},
      {"value bit", [](auto&, auto& rows) { rows[0].values[1] = std::nextafter(-0.25f, 0.0f); }},
      {"dim", [](auto& m, auto&) { m.dim = 3; }},
      {"row_count", [](auto& m, auto&) { m.row_count = 4; }},
      {"version", [](auto& m, auto&) { m.artifact_version = 2; }},
      {"type", [](auto& m, auto&) { m.artifact_type += "s"; }},
      {"fallback case", [](auto& m, auto&) { m.fallback = GlobalMeanVector{}; }},
      {"zero case", [](auto& m, auto&) { m.fallback = ZeroVector{}; }},
      {"parent resolution", [](auto& m, auto&) { m.fallback = ParentCell{6}; }},
  };
  for (const auto& [name, edit] : edits) {
    EmbeddingTableMetadata m = base.metadata;
    std::vector<EmbeddingRow> rows = base.rows;
    edit(m, rows);
    EXPECT_NE(embedding_table_checksum(m, rows), digest) << name;
  }
}

TEST(EmbeddingTableTest, LoadRefusesInTheDocumentedOrder) {
  using Edit = std::function<void(EmbeddingTableArtifact&)>;
  const auto rehash = [](EmbeddingTableArtifact& a) {
    a.metadata.checksum = embedding_table_checksum(a.metadata, a.rows);
  };
  const std::vector<std::pair<Edit, std::string>> cases = {
      {[](auto& a) { a.metadata.artifact_type = "vantrel.neural.node2vec_encoder"; a.metadata.dim = 0; },
       "invalid argument: unsupported artifact type vantrel.neural.node2vec_encoder"},
      {[](auto& a) { a.metadata.artifact_version = 2; a.metadata.dim = 0; },
       "invalid argument: unsupported artifact version 2"},
      {[](auto& a) { a.metadata.dim = 0; a.metadata.row_count = 9; },
       "invalid argument: embedding dimension must be greater than zero"},
      {[](auto& a) { a.metadata.row_count = 4; a.rows[0].values.push_back(1.0f); },
       "row count mismatch: expected 4, got 3"},
      // A wrong width reported before a repeated id in the same row.
      {[](auto& a) { a.rows[1].values.pop_back(); a.rows[1].id = 40; },
       "invalid argument: row 40 has 1 values but embedding dimension is 2"},
      {[](auto& a) { a.rows[2].id = 40; }, "duplicate embedding id: 40"},
      {[&](auto& a) { a.rows[0].values[0] = 0.25f; },
       "checksum mismatch: expected " + sample_artifact().metadata.checksum + ", got "},
      {[&](auto& a) {
         for (char& c : a.metadata.checksum) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
       },
       "checksum mismatch: expected "},
      {[&](auto& a) { a.rows[0].values[0] = 0.25f; rehash(a); }, ""},
  };
  for (const auto& [edit, message] : cases) {
    EmbeddingTableArtifact artifact = sample_artifact();
    edit(artifact);
    const std::string error = error_of([&] { load_embedding_table(artifact); });
    if (message.empty()) {
      EXPECT_EQ(error, "<no error>");
    } else {
      EXPECT_EQ(error.substr(0, message.size()), message);
    }
  }
}

TEST(EmbeddingTableTest, LookupsAndFallbacks) {
  const EmbeddingTable table = load_embedding_table(sample_artifact(GlobalMeanVector{}));
  // Ascending unsigned order: 2^63 after 40.
  EXPECT_EQ(std::vector<std::uint64_t>(table.ids().begin(), table.ids().end()),
            (std::vector<std::uint64_t>{7, 40, 9223372036854775808ULL}));
  const auto row = embedding_table_row(table, 40);
  ASSERT_TRUE(row.has_value());
  EXPECT_EQ(std::vector<float>(row->begin(), row->end()), (std::vector<float>{0.5f, -0.25f}));
  EXPECT_FALSE(embedding_table_row(table, 41).has_value());
  // The mean in double over ascending ids, rounded once.
  const std::vector<float> mean{static_cast<float>((1.0 + 0.5 - 3.0) / 3.0),
                                static_cast<float>((2.0 - 0.25 + 0.125) / 3.0)};
  const auto unseen = embedding_table_vector(table, 41);
  EXPECT_EQ(std::vector<float>(unseen.begin(), unseen.end()), mean);
  const EmbeddingTable parent_table = load_embedding_table(sample_artifact(ParentCell{3}));
  const auto parent = embedding_table_vector(parent_table, 41);
  EXPECT_EQ(std::vector<float>(parent.begin(), parent.end()), mean);
  const EmbeddingTable zero_table = load_embedding_table(sample_artifact(ZeroVector{}));
  const auto zero = embedding_table_vector(zero_table, 41);
  EXPECT_EQ(std::vector<float>(zero.begin(), zero.end()), (std::vector<float>{0.0f, 0.0f}));
  // Rebuilding from the loaded rows gives the record back (rows now ascending).
  const EmbeddingTableArtifact rebuilt = build_embedding_table_artifact(2, embedding_table_rows(table), GlobalMeanVector{});
  EXPECT_EQ(rebuilt.metadata, sample_artifact(GlobalMeanVector{}).metadata);

  const EmbeddingTable empty = load_embedding_table(build_embedding_table_artifact(3, {}, GlobalMeanVector{}));
  EXPECT_EQ(empty.row_count(), 0u);
  const auto none = embedding_table_vector(empty, 1);
  EXPECT_EQ(std::vector<float>(none.begin(), none.end()), (std::vector<float>{0.0f, 0.0f, 0.0f}));
}

TEST(EmbeddingTableTest, DocumentRoundTripAndFallbackForms) {
  const EmbeddingTableArtifact artifact = sample_artifact();
  const std::string text = write_embedding_table_artifact_json(artifact);
  const std::string start =
            "{\n  \"metadata\": {\n    \"artifact_type\": \"vantrel.neural.embedding_table\",\n    "
            "\"artifact_version\": 1,\n    \"dim\": 2,\n    \"id_type\": \"u64\",\n    \"row_count\": 3,\n    "
            "\"checksum\": \"" +
                artifact.metadata.checksum +
                "\",\n    \"fallback\": {\n      \"strategy\": \"parent_cell\",\n      \"params\": {\n        "
                "\"parent_resolution\": 5\n      }\n    }\n  },\n  \"rows\": [\n    {\n      \"id\": 40,";
  EXPECT_EQ(text.substr(0, start.size()), start);
  const EmbeddingTableArtifact read = read_embedding_table_artifact_json(text);
  EXPECT_EQ(read, artifact);
  EXPECT_EQ(write_embedding_table_artifact_json(read), text);

  const std::string head =
      R"({"metadata": {"artifact_type": "t", "artifact_version": 1, "dim": 1, "id_type": "u64", "row_count": 0, "checksum": "c")";
  const auto fallback_of = [&](const std::string& rest) {
    return read_embedding_table_artifact_json(head + rest + R"(}, "rows": []})").metadata.fallback;
  };
  EXPECT_EQ(fallback_of(""), ArtifactFallbackKind(GlobalMeanVector{}));
  EXPECT_EQ(fallback_of(R"(, "fallback": {"params": {"parent_resolution": 9, "x": 1}, "strategy": "parent_cell"})"),
            ArtifactFallbackKind(ParentCell{9}));
  EXPECT_EQ(fallback_of(R"(, "fallback": {"strategy": "zero_vector", "params": null, "other": [1]})"),
            ArtifactFallbackKind(ZeroVector{}));
  EXPECT_EQ(fallback_of(R"(, "fallback": ["parent_cell", {"parent_resolution": 255}])"),
            ArtifactFallbackKind(ParentCell{255}));
  EXPECT_EQ(read_embedding_table_artifact_json(
                R"({"metadata": ["t", 1, 1, {"u64": null}, 0, "c"], "rows": [[3, [1]]]})")
                .rows,
            (std::vector<EmbeddingRow>{{3, {1.0f}}}));

  const std::vector<std::pair<std::string, std::string>> refusals = {
      {R"(, "fallback": {"strategy": "parent_cell"})", "missing field `params`"},
      {R"(, "fallback": {"params": null})", "missing field `strategy`"},
      {R"(, "fallback": {"strategy": "mean"})",
       "unknown variant `mean`, expected one of `zero_vector`, `global_mean_vector`, `parent_cell`"},
      {R"(, "fallback": {"strategy": "parent_cell", "params": {"parent_resolution": 256}})",
       "invalid value: integer `256`, expected u8"},
      {R"(, "fallback": {"strategy": "zero_vector", "strategy": "zero_vector"})", "duplicate field `strategy`"},
      {R"(, "fallback": {"strategy": "global_mean_vector", "params": {}})", "invalid type: map, expected unit"},
      {R"(, "fallback": ["zero_vector"])", "invalid length 1, expected adjacently tagged enum ArtifactFallbackKind"},
  };
  for (const auto& [rest, message] : refusals) {
    const std::string error = error_of([&] { fallback_of(rest); });
    EXPECT_EQ(error.substr(0, 12 + message.size()), "json error: " + message) << rest;
  }
  EXPECT_EQ(error_of([&] {
              read_embedding_table_artifact_json(R"({"metadata": ["t", 1, 1, "u32", 0, "c"], "rows": []})");
            }).substr(0, 49),
            "json error: unknown variant `u32`, expected `u64`");
}

TEST(EmbeddingTableTest, FilesAndValuesNoReaderTakesBack) {
  testing::ScratchDirectory dir;
  const EmbeddingTableArtifact artifact = sample_artifact();
  write_embedding_table_file(dir.path("t.json"), artifact);
  EXPECT_EQ(read_embedding_table_file(dir.path("t.json")), artifact);
  EmbeddingTableArtifact bad = artifact;
  bad.rows[2].values[0] = std::numeric_limits<float>::infinity();
  EXPECT_EQ(error_of([&] { write_embedding_table_file(dir.path("t.json"), bad); }),
            "json error: cannot write rows[2].values: it holds a non-finite number");
  EXPECT_EQ(read_embedding_table_file(dir.path("t.json")), artifact);
}

}  // namespace
}  // namespace vantrel::neural
