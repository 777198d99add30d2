// JSON form of the GraphSAGE-family encoder artifact. "model" is tagged internally by its member
// "kind", which may stand anywhere among the members: the other members are held as generic
// values until the object ends and then read as the payload of the named kind.

#include <algorithm>
#include <array>
#include <optional>
#include <variant>
#include <vector>
#include <cstdint>
#include <limits>
#include <string>
#include <tuple>
#include <utility>

#include "artifact/triple_codecs.hpp"
#include "vantrel/accel/selection_json.hpp"
#include "vantrel/json/error.hpp"
#include "vantrel/json/record.hpp"
#include "vantrel/neural/artifact/document.hpp"
#include "vantrel/neural/error.hpp"
#include "vantrel/neural/graphsage/artifact.hpp"

namespace vantrel::neural {

namespace js = vantrel::json;

// ---- records ----

static const auto& json_description(js::type_tag<GraphSageConfig>) {
  static const auto d = js::record<GraphSageConfig>(
      "GraphSageConfig", js::required("hidden_dims", &GraphSageConfig::hidden_dims),
      js::required("epochs", &GraphSageConfig::epochs), js::required("learning_rate", &GraphSageConfig::learning_rate),
      js::required("negative_samples", &GraphSageConfig::negative_samples),
      js::required("seed", &GraphSageConfig::seed), js::required("add_self_loop", &GraphSageConfig::add_self_loop),
      js::required("l2_regularization", &GraphSageConfig::l2_regularization),
      // Absent: the "auto" selection of the reading machine (the member's default).
      js::defaulted("backend", &GraphSageConfig::backend));
  return d;
}

static const auto& json_description(js::type_tag<HeteroGraphSageConfig>) {
  static const auto d = js::record<HeteroGraphSageConfig>(
      "HeteroGraphSageConfig", js::required("hidden_dims", &HeteroGraphSageConfig::hidden_dims),
      js::required("epochs", &HeteroGraphSageConfig::epochs),
      js::required("learning_rate", &HeteroGraphSageConfig::learning_rate),
      js::required("negative_samples", &HeteroGraphSageConfig::negative_samples),
      js::required("seed", &HeteroGraphSageConfig::seed),
      js::required("l2_regularization", &HeteroGraphSageConfig::l2_regularization),
      js::defaulted("backend", &HeteroGraphSageConfig::backend));
  return d;
}

static const auto& json_description(js::type_tag<HinSageConfig>) {
  static const auto d = js::record<HinSageConfig>(
      "HinSageConfig", js::required("hidden_dims", &HinSageConfig::hidden_dims),
      js::required("epochs", &HinSageConfig::epochs), js::required("learning_rate", &HinSageConfig::learning_rate),
      js::required("negative_samples", &HinSageConfig::negative_samples), js::required("seed", &HinSageConfig::seed),
      js::required("l2_regularization", &HinSageConfig::l2_regularization),
      js::required("neighbor_samples", &HinSageConfig::neighbor_samples),
      js::defaulted("backend", &HinSageConfig::backend));
  return d;
}

static const auto& json_description(js::type_tag<GraphSageLayer>) {
  static const auto d = js::record<GraphSageLayer>(
      "GraphSageLayer", js::required("in_dim", &GraphSageLayer::in_dim), js::required("out_dim", &GraphSageLayer::out_dim),
      js::required("self_weight", &GraphSageLayer::self_weight),
      js::required("neigh_weight", &GraphSageLayer::neigh_weight), js::required("bias", &GraphSageLayer::bias));
  return d;
}

static const auto& json_description(js::type_tag<HeteroGraphSageLayer>) {
  static const auto d = js::record<HeteroGraphSageLayer>(
      "HeteroGraphSageLayer", js::required("in_dim", &HeteroGraphSageLayer::in_dim),
      js::required("out_dim", &HeteroGraphSageLayer::out_dim),
      js::required("self_weight", &HeteroGraphSageLayer::self_weight),
      js::required("relation_weights", &HeteroGraphSageLayer::relation_weights),
      js::required("bias", &HeteroGraphSageLayer::bias));
  return d;
}

// The payload records' fields, declared once: they give the records' descriptions (for the
// embedded `inner` record and the generic-value path) and the streaming reader and the writer of
// the tagged `model` object.
static const auto& homogeneous_fields() {
  using A = HomogeneousGraphSageEncoderArtifact;
  static const auto fields =
      std::make_tuple(js::required("input_dim", &A::input_dim), js::required("output_dim", &A::output_dim),
                      js::required("config", &A::config), js::required("layers", &A::layers),
                      js::required("loss_curve", &A::loss_curve));
  return fields;
}

static const auto& hetero_fields() {
  using A = HeteroGraphSageEncoderArtifact;
  static const auto fields = std::make_tuple(
      js::required("input_dim", &A::input_dim), js::required("output_dim", &A::output_dim),
      js::required("relation_count", &A::relation_count), js::required("config", &A::config),
      js::required("layers", &A::layers), js::required("loss_curve", &A::loss_curve));
  return fields;
}

static const auto& hinsage_fields() {
  using A = HinSageEncoderArtifact;
  static const auto fields = std::make_tuple(
      js::required("input_dim", &A::input_dim), js::required("output_dim", &A::output_dim),
      js::required("node_type_count", &A::node_type_count), js::required("relation_count", &A::relation_count),
      js::required<detail::RelationTypeTripleListCodec>("edge_type_triples", &A::edge_type_triples),
      js::required("neighbor_samples", &A::neighbor_samples), js::required("config", &A::config),
      js::required("inner", &A::inner));
  return fields;
}

template <class Payload, class Fields>
static auto record_of(std::string_view name, const Fields& fields) {
  return std::apply([&](const auto&... f) { return js::record<Payload>(name, f...); }, fields);
}

static const auto& json_description(js::type_tag<HomogeneousGraphSageEncoderArtifact>) {
  static const auto d =
      record_of<HomogeneousGraphSageEncoderArtifact>("HomogeneousGraphSageEncoderArtifact", homogeneous_fields());
  return d;
}

static const auto& json_description(js::type_tag<HeteroGraphSageEncoderArtifact>) {
  static const auto d = record_of<HeteroGraphSageEncoderArtifact>("HeteroGraphSageEncoderArtifact", hetero_fields());
  return d;
}

static const auto& json_description(js::type_tag<HinSageEncoderArtifact>) {
  static const auto d = record_of<HinSageEncoderArtifact>("HinSageEncoderArtifact", hinsage_fields());
  return d;
}

// ---- the tagged model ----

namespace {

constexpr std::array<std::string_view, 3> kind_names{"homogeneous", "hetero", "hin_sage"};
constexpr std::string_view model_expectation = "internally tagged enum GraphSageModelArtifact";

std::size_t kind_index(std::string_view name) {
  for (std::size_t i = 0; i < kind_names.size(); ++i) {
    if (kind_names[i] == name) return i;
  }
  throw js::unknown_variant(name, kind_names.data(), kind_names.size());
}

std::size_t kind_from_value(const js::Value& v) {
  if (!v.is_string()) throw js::invalid_type(js::found_of(v), "variant identifier");
  return kind_index(v.as_string());
}

using HeldMembers = std::vector<std::pair<std::string, js::Value>>;

template <class Fields, class F>
void for_each_field(const Fields& fields, F&& f) {
  std::apply(
      [&](const auto&... field) {
        std::size_t i = 0;
        ((f(i, field), ++i), ...);
      },
      fields);
}

template <class Fields>
std::size_t field_index(const Fields& fields, std::string_view key) {
  std::size_t found = std::tuple_size_v<Fields>;
  for_each_field(fields, [&](std::size_t i, const auto& field) {
    if (found == std::tuple_size_v<Fields> && field.name == key) found = i;
  });
  return found;
}

// A failure of the payload's own reading is reported where the `model` value ends, like every
// failure found after the tag: its position is dropped here and added by the enclosing compound.
template <class F>
void unlocated(F&& read) {
  try {
    read();
  } catch (const js::JsonError& error) {
    if (error.category() != js::ErrorCategory::Data) throw;
    throw js::JsonError(error.category(), error.message());
  }
}

// The members of an object whose `kind` has been read: those held from before the tag first, then
// the rest straight from the text (so numbers keep their exact reading). Undeclared keys are
// dropped, a declared key given twice is refused, the first missing required key is named.
template <class Payload, class Fields>
Payload payload_from_object(js::Reader& r, bool& first, HeldMembers& held, const Fields& fields,
                            std::optional<std::size_t>& kind) {
  constexpr std::size_t count = std::tuple_size_v<Fields>;
  Payload out{};
  std::array<bool, count> seen{};
  const auto take = [&](std::string_view key, auto&& read_field) {
    const std::size_t i = field_index(fields, key);
    if (i == count) return false;
    if (seen[i]) throw js::duplicate_field(key);
    seen[i] = true;
    for_each_field(fields, [&](std::size_t j, const auto& field) {
      if (j == i) read_field(field);
    });
    return true;
  };
  for (auto& [key, value] : held) {
    take(key, [&](const auto& field) { unlocated([&] { field.read_value(value, out); }); });
  }
  std::string key;
  while (r.next_key(first, key)) {
    r.expect_colon();
    if (key == "kind") {
      if (kind) throw r.locate(js::duplicate_field("kind"));
    }
    if (!take(key, [&](const auto& field) { unlocated([&] { field.read(r, out); }); })) r.skip_value();
  }
  for_each_field(fields, [&](std::size_t i, const auto& field) {
    if (!seen[i] && !field.settle_missing(out)) throw js::missing_field(field.name);
  });
  return out;
}

// The array form after its tag: the fields in declaration order.
template <class Payload, class Fields>
Payload payload_from_array(js::Reader& r, bool& first, const Fields& fields, std::string_view record_name) {
  constexpr std::size_t count = std::tuple_size_v<Fields>;
  Payload out{};
  for_each_field(fields, [&](std::size_t i, const auto& field) {
    if (r.next_element(first)) {
      unlocated([&] { field.read(r, out); });
    } else if (!field.settle_missing(out)) {
      throw js::invalid_length(i, "struct " + std::string(record_name) + " with " + std::to_string(count) +
                                      " elements");
    }
  });
  std::size_t extra = 0;
  while (r.next_element(first)) {
    r.skip_value();
    ++extra;
  }
  if (extra > 0) throw js::invalid_length(count + extra, std::to_string(count) + " elements in sequence");
  return out;
}

template <class Payload, class Fields>
void write_payload(js::Writer& w, const Payload& payload, const Fields& fields) {
  for_each_field(fields, [&](std::size_t, const auto& field) { field.write(w, payload); });
}

struct ModelCodec {
  static void read(js::Reader& r, GraphSageModelArtifact& out) {
    std::optional<std::size_t> kind;
    GraphSageModelArtifact model;
    const auto read_kind = [&] {
      return r.located([&] { return kind_index(r.read_string("variant identifier")); });
    };
    r.read_compound(
        model_expectation, true,
        [&] {
          bool first = true;
          if (!r.next_element(first)) throw js::missing_field("kind");
          kind = read_kind();
          switch (*kind) {
            case 0:
              model = payload_from_array<HomogeneousGraphSageEncoderArtifact>(r, first, homogeneous_fields(),
                                                                              "HomogeneousGraphSageEncoderArtifact");
              break;
            case 1:
              model = payload_from_array<HeteroGraphSageEncoderArtifact>(r, first, hetero_fields(),
                                                                         "HeteroGraphSageEncoderArtifact");
              break;
            default:
              model = payload_from_array<HinSageEncoderArtifact>(r, first, hinsage_fields(), "HinSageEncoderArtifact");
          }
        },
        true,
        [&] {
          bool first = true;
          std::string key;
          HeldMembers held;
          // Members before the tag are held as generic values; the tag then decides their record.
          while (r.next_key(first, key)) {
            r.expect_colon();
            if (key == "kind") {
              kind = read_kind();
              break;
            }
            held.emplace_back(key, r.read_value());
          }
          if (!kind) throw js::missing_field("kind");
          switch (*kind) {
            case 0:
              model = payload_from_object<HomogeneousGraphSageEncoderArtifact>(r, first, held, homogeneous_fields(),
                                                                               kind);
              break;
            case 1:
              model = payload_from_object<HeteroGraphSageEncoderArtifact>(r, first, held, hetero_fields(), kind);
              break;
            default:
              model = payload_from_object<HinSageEncoderArtifact>(r, first, held, hinsage_fields(), kind);
          }
        });
    out = std::move(model);
  }

  // From a parsed generic value (a repeated key already resolved to its last value).
  static void read_value(const js::Value& v, GraphSageModelArtifact& out) {
    if (!v.is_object() && !v.is_array()) throw js::invalid_type(js::found_of(v), model_expectation);
    const bool is_object = v.is_object();
    const js::Value* tag = is_object ? v.find("kind") : (v.as_array().empty() ? nullptr : &v.as_array().front());
    if (tag == nullptr) throw js::missing_field("kind");
    const std::size_t kind = kind_from_value(*tag);
    js::Value payload;
    if (is_object) {
      js::Object members = v.as_object();
      members.erase("kind");
      payload = js::Value(std::move(members));
    } else {
      const js::Array& all = v.as_array();
      const std::size_t counts[] = {5, 6, 8};
      if (all.size() - 1 > counts[kind]) {
        throw js::invalid_length(all.size() - 1, std::to_string(counts[kind]) + " elements in sequence");
      }
      payload = js::Value(js::Array(all.begin() + 1, all.end()));
    }
    switch (kind) {
      case 0: out = js::from_value<HomogeneousGraphSageEncoderArtifact>(payload); break;
      case 1: out = js::from_value<HeteroGraphSageEncoderArtifact>(payload); break;
      default: out = js::from_value<HinSageEncoderArtifact>(payload);
    }
  }

  static void write(js::Writer& w, const GraphSageModelArtifact& model) {
    w.begin_object();
    w.key("kind");
    w.write_string(kind_names[model.index()]);
    switch (model.index()) {
      case 0: write_payload(w, std::get<0>(model), homogeneous_fields()); break;
      case 1: write_payload(w, std::get<1>(model), hetero_fields()); break;
      default: write_payload(w, std::get<2>(model), hinsage_fields());
    }
    w.end_object();
  }
};

}  // namespace

static const auto& json_description(js::type_tag<GraphSageEncoderArtifact>, int) {
  using A = GraphSageEncoderArtifact;
  static const auto d = js::record<A>("GraphSageEncoderArtifact", js::required("artifact_type", &A::artifact_type),
                                      js::required("artifact_version", &A::artifact_version),
                                      js::required<ModelCodec>("model", &A::model));
  return d;
}

void GraphSageEncoderArtifactCodec::read(js::Reader& r, GraphSageEncoderArtifact& out) const {
  json_description(js::type_tag<GraphSageEncoderArtifact>{}, 0).read(r, out);
}
void GraphSageEncoderArtifactCodec::read_value(const js::Value& v, GraphSageEncoderArtifact& out) const {
  json_description(js::type_tag<GraphSageEncoderArtifact>{}, 0).read_value(v, out);
}
void GraphSageEncoderArtifactCodec::write(js::Writer& w, const GraphSageEncoderArtifact& v) const {
  json_description(js::type_tag<GraphSageEncoderArtifact>{}, 0).write(w, v);
}

const GraphSageEncoderArtifactCodec& json_description(js::type_tag<GraphSageEncoderArtifact>) {
  static const GraphSageEncoderArtifactCodec codec;
  return codec;
}

namespace {

template <class Config>
void check_config(const Config& config, const std::string& path) {
  require_finite_for_writing(config.learning_rate, path + ".learning_rate");
  require_finite_for_writing(config.l2_regularization, path + ".l2_regularization");
}

void check_layers(const std::vector<GraphSageLayer>& layers, const std::string& path) {
  for (std::size_t l = 0; l < layers.size(); ++l) {
    const std::string at = path + ".layers[" + std::to_string(l) + "]";
    require_finite_for_writing(layers[l].self_weight, at + ".self_weight");
    require_finite_for_writing(layers[l].neigh_weight, at + ".neigh_weight");
    require_finite_for_writing(layers[l].bias, at + ".bias");
  }
}

void check_layers(const std::vector<HeteroGraphSageLayer>& layers, const std::string& path) {
  for (std::size_t l = 0; l < layers.size(); ++l) {
    const std::string at = path + ".layers[" + std::to_string(l) + "]";
    require_finite_for_writing(layers[l].self_weight, at + ".self_weight");
    for (std::size_t r = 0; r < layers[l].relation_weights.size(); ++r) {
      require_finite_for_writing(layers[l].relation_weights[r], at + ".relation_weights[" + std::to_string(r) + "]");
    }
    require_finite_for_writing(layers[l].bias, at + ".bias");
  }
}

void check_payload(const HomogeneousGraphSageEncoderArtifact& m, const std::string& path) {
  check_config(m.config, path + ".config");
  check_layers(m.layers, path);
  require_finite_for_writing(m.loss_curve, path + ".loss_curve");
}

void check_payload(const HeteroGraphSageEncoderArtifact& m, const std::string& path) {
  check_config(m.config, path + ".config");
  check_layers(m.layers, path);
  require_finite_for_writing(m.loss_curve, path + ".loss_curve");
}

void check_payload(const HinSageEncoderArtifact& m, const std::string& path) {
  check_config(m.config, path + ".config");
  check_payload(m.inner, path + ".inner");
}

}  // namespace

void check_graphsage_encoder_artifact_writable(const GraphSageEncoderArtifact& artifact, std::string_view place) {
  const std::string model = place.empty() ? std::string("model") : std::string(place) + ".model";
  std::visit([&](const auto& payload) { check_payload(payload, model); }, artifact.model);
}

std::string write_graphsage_encoder_artifact_json(const GraphSageEncoderArtifact& artifact) {
  check_graphsage_encoder_artifact_writable(artifact, "");
  return js::to_string_pretty(artifact);
}

GraphSageEncoderArtifact read_graphsage_encoder_artifact_json(std::string_view text) {
  try {
    return js::from_text<GraphSageEncoderArtifact>(text);
  } catch (const js::JsonError& error) {
    throw NeuralError::json(error.what());
  }
}

}  // namespace vantrel::neural
