// JSON form of the embedding-table record. The fallback is adjacently tagged: {"strategy": name}
// with "params" holding the case's fields (parent_cell only); "params" may come before "strategy",
// so it is then held as a generic value until the strategy is known.

#include <array>
#include <optional>
#include <string>
#include <utility>

#include "vantrel/json/enum.hpp"
#include "vantrel/json/error.hpp"
#include "vantrel/json/record.hpp"
#include "vantrel/neural/artifact/document.hpp"
#include "vantrel/neural/artifact/embedding_table.hpp"

namespace vantrel::neural {

namespace js = vantrel::json;

static const auto& json_description(js::type_tag<EmbeddingIdType>) {
  static const auto d = js::unit_enum<EmbeddingIdType>("EmbeddingIdType", {{"u64", EmbeddingIdType::U64}});
  return d;
}

static const auto& json_description(js::type_tag<ParentCell>) {
  static const auto d =
      js::record<ParentCell>("ParentCell", js::required("parent_resolution", &ParentCell::parent_resolution));
  return d;
}

namespace {

constexpr std::array<std::string_view, 3> strategy_names{"zero_vector", "global_mean_vector", "parent_cell"};
constexpr std::string_view fallback_expectation = "adjacently tagged enum ArtifactFallbackKind";

std::size_t strategy_index(std::string_view name) {
  for (std::size_t i = 0; i < strategy_names.size(); ++i) {
    if (strategy_names[i] == name) return i;
  }
  throw js::unknown_variant(name, strategy_names.data(), strategy_names.size());
}

ArtifactFallbackKind unit_case(std::size_t index) {
  return index == 0 ? ArtifactFallbackKind(ZeroVector{}) : ArtifactFallbackKind(GlobalMeanVector{});
}

// The case named by `index` with its params given as a generic value (absent: not given).
ArtifactFallbackKind case_from_params(std::size_t index, const js::Value* params) {
  if (index < 2) {
    if (params != nullptr) js::unit_from_value(*params);
    return unit_case(index);
  }
  if (params == nullptr) throw js::missing_field("params");
  return js::from_value<ParentCell>(*params);
}

struct FallbackCodec {
  static void read(js::Reader& r, ArtifactFallbackKind& out) {
    ArtifactFallbackKind result;
    r.read_compound(
        fallback_expectation, true,
        [&] {
          bool first = true;
          if (!r.next_element(first)) throw js::invalid_length(0, fallback_expectation);
          const std::size_t index = r.located([&] { return strategy_index(r.read_string("variant identifier")); });
          if (!r.next_element(first)) throw js::invalid_length(1, fallback_expectation);
          if (index < 2) {
            r.read_unit();
            result = unit_case(index);
          } else {
            ParentCell parent;
            js::Codec<ParentCell>::read(r, parent);
            result = parent;
          }
        },
        true,
        [&] {
          bool first = true;
          std::string key;
          std::optional<std::size_t> index;
          std::optional<js::Value> held_params;
          std::optional<ArtifactFallbackKind> read_case;
          bool params_seen = false;
          while (r.next_key(first, key)) {
            r.expect_colon();
            if (key == "strategy") {
              if (index) throw js::duplicate_field("strategy");
              index = r.located([&] { return strategy_index(r.read_string("variant identifier")); });
            } else if (key == "params") {
              if (params_seen) throw js::duplicate_field("params");
              params_seen = true;
              if (!index) {
                held_params = r.read_value();
              } else if (*index < 2) {
                r.read_unit();
                read_case = unit_case(*index);
              } else {
                ParentCell parent;
                js::Codec<ParentCell>::read(r, parent);
                read_case = parent;
              }
            } else {
              r.skip_value();
            }
          }
          if (!index) throw js::missing_field("strategy");
          if (read_case) {
            result = *read_case;
          } else {
            result = case_from_params(*index, held_params ? &*held_params : nullptr);
          }
        });
    out = result;
  }

  static void read_value(const js::Value& v, ArtifactFallbackKind& out) {
    if (v.is_array()) {
      const js::Array& items = v.as_array();
      if (items.size() < 2) throw js::invalid_length(items.size(), fallback_expectation);
      if (items.size() > 2) throw js::invalid_length(items.size(), "2 elements in sequence");
      if (!items[0].is_string()) throw js::invalid_type(js::found_of(items[0]), "variant identifier");
      out = case_from_params(strategy_index(items[0].as_string()), &items[1]);
      return;
    }
    if (!v.is_object()) throw js::invalid_type(js::found_of(v), fallback_expectation);
    const js::Value* strategy = v.find("strategy");
    if (strategy == nullptr) throw js::missing_field("strategy");
    if (!strategy->is_string()) throw js::invalid_type(js::found_of(*strategy), "variant identifier");
    out = case_from_params(strategy_index(strategy->as_string()), v.find("params"));
  }

  static void write(js::Writer& w, const ArtifactFallbackKind& fallback) {
    w.begin_object();
    w.key("strategy");
    w.write_string(strategy_names[fallback.index()]);
    if (const auto* parent = std::get_if<ParentCell>(&fallback)) {
      w.key("params");
      js::Codec<ParentCell>::write(w, *parent);
    }
    w.end_object();
  }
};

const auto& metadata_record() {
  using M = EmbeddingTableMetadata;
  static const auto d = js::record<M>(
      "EmbeddingTableMetadata", js::required("artifact_type", &M::artifact_type),
      js::required("artifact_version", &M::artifact_version), js::required("dim", &M::dim),
      js::required("id_type", &M::id_type), js::required("row_count", &M::row_count),
      js::required("checksum", &M::checksum),
      js::defaulted<FallbackCodec>("fallback", &M::fallback, ArtifactFallbackKind(GlobalMeanVector{})));
  return d;
}

}  // namespace

static const auto& json_description(js::type_tag<EmbeddingTableMetadata>) { return metadata_record(); }

static const auto& json_description(js::type_tag<EmbeddingRow>) {
  static const auto d = js::record<EmbeddingRow>("EmbeddingRow", js::required("id", &EmbeddingRow::id),
                                                 js::required("values", &EmbeddingRow::values));
  return d;
}

namespace {
const auto& embedding_table_artifact_record() {
  using A = EmbeddingTableArtifact;
  static const auto d = js::record<A>("EmbeddingTableArtifact", js::required("metadata", &A::metadata),
                                      js::required("rows", &A::rows));
  return d;
}
}  // namespace

void EmbeddingTableArtifactCodec::read(js::Reader& r, EmbeddingTableArtifact& out) const {
  embedding_table_artifact_record().read(r, out);
}
void EmbeddingTableArtifactCodec::read_value(const js::Value& v, EmbeddingTableArtifact& out) const {
  embedding_table_artifact_record().read_value(v, out);
}
void EmbeddingTableArtifactCodec::write(js::Writer& w, const EmbeddingTableArtifact& v) const {
  embedding_table_artifact_record().write(w, v);
}

const EmbeddingTableArtifactCodec& json_description(js::type_tag<EmbeddingTableArtifact>) {
  static const EmbeddingTableArtifactCodec codec;
  return codec;
}

void check_embedding_table_artifact_writable(const EmbeddingTableArtifact& artifact, std::string_view place) {
  const std::string prefix = place.empty() ? std::string() : std::string(place) + ".";
  for (std::size_t r = 0; r < artifact.rows.size(); ++r) {
    require_finite_for_writing(artifact.rows[r].values, prefix + "rows[" + std::to_string(r) + "].values");
  }
}

std::string write_embedding_table_artifact_json(const EmbeddingTableArtifact& artifact) {
  check_embedding_table_artifact_writable(artifact, "");
  return neural_document_text(artifact);
}

EmbeddingTableArtifact read_embedding_table_artifact_json(std::string_view text) {
  return read_neural_document<EmbeddingTableArtifact>(text);
}

void write_embedding_table_file(const std::string& path, const EmbeddingTableArtifact& artifact) {
  write_neural_artifact_file(path, write_embedding_table_artifact_json(artifact));
}

EmbeddingTableArtifact read_embedding_table_file(const std::string& path) {
  return read_neural_artifact_file<EmbeddingTableArtifact>(path);
}

}  // namespace vantrel::neural
