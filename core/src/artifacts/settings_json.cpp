// JSON of the feature schema, the training option enums, the graph settings and the three
// training-configuration records.

#include <stdexcept>
#include <tuple>
#include <type_traits>
#include <variant>

#include "artifacts/codec_support.hpp"

namespace vantrel::core {

namespace js = vantrel::json;

namespace artifact_detail {

// FeatureKind and SplitterKind are tag records in memory and externally tagged enums in JSON;
// these are their JSON variants.
struct NumericKind {};
struct SpatialKind {};
struct CategoricalKind {};
struct OrdinalKind {};
struct PeriodicKind {
  std::uint32_t period = 0;
};
struct SparseSetKind {};
using FeatureKindForm = std::variant<NumericKind, SpatialKind, CategoricalKind, OrdinalKind, PeriodicKind, SparseSetKind>;

struct AutoSplitter {};
struct AxisSplitter {};
struct AxisHistogramSplitter {
  std::size_t bins = 0;
};
struct Diagonal2DSplitter {};
struct Gaussian2DSplitter {};
struct PeriodicSplitter {
  double period = 0.0;
};
struct SparseSetSplitter {};
using SplitterForm = std::variant<AutoSplitter, AxisSplitter, AxisHistogramSplitter, Diagonal2DSplitter,
                                  Gaussian2DSplitter, PeriodicSplitter, SparseSetSplitter>;

static const auto& json_description(js::type_tag<PeriodicKind>) {
  static const auto d = js::record<PeriodicKind>("Periodic", js::required("period", &PeriodicKind::period));
  return d;
}
static const auto& json_description(js::type_tag<AxisHistogramSplitter>) {
  static const auto d =
      js::record<AxisHistogramSplitter>("AxisHistogram", js::required<Usize>("bins", &AxisHistogramSplitter::bins));
  return d;
}
static const auto& json_description(js::type_tag<PeriodicSplitter>) {
  static const auto d = js::record<PeriodicSplitter>("Periodic", js::required("period", &PeriodicSplitter::period));
  return d;
}

}  // namespace artifact_detail

namespace ad = artifact_detail;

namespace {

// ---- feature schema ----

const auto& feature_kind_form_description() {
  static const auto d = js::variant_enum<ad::FeatureKindForm>(
      "FeatureKind", js::unit_variant<ad::NumericKind>("Numeric"), js::unit_variant<ad::SpatialKind>("Spatial"),
      js::unit_variant<ad::CategoricalKind>("Categorical"), js::unit_variant<ad::OrdinalKind>("Ordinal"),
      js::struct_variant<ad::PeriodicKind>("Periodic"), js::unit_variant<ad::SparseSetKind>("SparseSet"));
  return d;
}

FeatureKind feature_kind_of(const ad::FeatureKindForm& form) {
  if (const auto* p = std::get_if<ad::PeriodicKind>(&form)) return FeatureKind::periodic(p->period);
  return FeatureKind{static_cast<FeatureKind::Tag>(form.index()), 0};
}

ad::FeatureKindForm form_of(const FeatureKind& kind) {
  switch (kind.tag) {
    case FeatureKind::Tag::Numeric: return ad::NumericKind{};
    case FeatureKind::Tag::Spatial: return ad::SpatialKind{};
    case FeatureKind::Tag::Categorical: return ad::CategoricalKind{};
    case FeatureKind::Tag::Ordinal: return ad::OrdinalKind{};
    case FeatureKind::Tag::Periodic: return ad::PeriodicKind{kind.period};
    case FeatureKind::Tag::SparseSet: return ad::SparseSetKind{};
  }
  throw std::logic_error("feature kind without a JSON form");
}

const auto& feature_schema_description() {
  static const auto d = js::record<FeatureSchema>("FeatureSchema", js::defaulted("names", &FeatureSchema::names),
                                                  js::defaulted("kinds", &FeatureSchema::kinds));
  return d;
}

// ---- training options ----

const auto& splitter_form_description() {
  static const auto d = js::variant_enum<ad::SplitterForm>(
      "SplitterKind", js::unit_variant<ad::AutoSplitter>("Auto"), js::unit_variant<ad::AxisSplitter>("Axis"),
      js::struct_variant<ad::AxisHistogramSplitter>("AxisHistogram"),
      js::unit_variant<ad::Diagonal2DSplitter>("Diagonal2D"), js::unit_variant<ad::Gaussian2DSplitter>("Gaussian2D"),
      js::struct_variant<ad::PeriodicSplitter>("Periodic"), js::unit_variant<ad::SparseSetSplitter>("SparseSet"));
  return d;
}

SplitterKind splitter_of(const ad::SplitterForm& form) {
  if (const auto* h = std::get_if<ad::AxisHistogramSplitter>(&form)) return SplitterKind::axis_histogram(h->bins);
  if (const auto* p = std::get_if<ad::PeriodicSplitter>(&form)) return SplitterKind::periodic(p->period);
  return SplitterKind{static_cast<SplitterTag>(form.index()), 0, 0.0};
}

ad::SplitterForm form_of(const SplitterKind& kind) {
  switch (kind.tag) {
    case SplitterTag::Auto: return ad::AutoSplitter{};
    case SplitterTag::Axis: return ad::AxisSplitter{};
    case SplitterTag::AxisHistogram: return ad::AxisHistogramSplitter{kind.bins};
    case SplitterTag::Diagonal2D: return ad::Diagonal2DSplitter{};
    case SplitterTag::Gaussian2D: return ad::Gaussian2DSplitter{};
    case SplitterTag::Periodic: return ad::PeriodicSplitter{kind.period};
    case SplitterTag::SparseSet: return ad::SparseSetSplitter{};
  }
  throw std::logic_error("splitter kind without a JSON form");
}

const auto& leaf_predictor_description() {
  static const auto d = js::unit_enum<LeafPredictorKind>(
      "LeafPredictorKind", {{"Constant", LeafPredictorKind::Constant}, {"Linear", LeafPredictorKind::Linear}});
  return d;
}

const auto& classification_objective_description() {
  static const auto d = js::unit_enum<ClassificationObjective>(
      "ClassificationObjective", {{"BinaryLogLoss", ClassificationObjective::BinaryLogLoss},
                                  {"MulticlassLogLoss", ClassificationObjective::MulticlassLogLoss}});
  return d;
}

const auto& ranking_objective_description() {
  static const auto d = js::unit_enum<RankingObjective>(
      "RankingObjective",
      {{"PairwiseLogit", RankingObjective::PairwiseLogit}, {"LambdaRank", RankingObjective::LambdaRank}});
  return d;
}

const auto& huber_description() {
  static const auto d = js::record<HuberLossConfig>("HuberLossConfig", js::required("delta", &HuberLossConfig::delta));
  return d;
}
const auto& log_l2_description() {
  static const auto d =
      js::record<LogL2LossConfig>("LogL2LossConfig", js::defaulted("offset", &LogL2LossConfig::offset, 1.0));
  return d;
}
const auto& quantile_loss_description() {
  static const auto d =
      js::record<QuantileLossConfig>("QuantileLossConfig", js::required("alpha", &QuantileLossConfig::alpha));
  return d;
}

const auto& loss_form_description() {
  static const auto d = js::variant_enum<LossConfig::Form>(
      "LossConfig", js::unit_variant<LossConfig::L2>("L2"), js::unit_variant<LossConfig::L1>("L1"),
      js::newtype_variant<HuberLossConfig>("Huber"), js::newtype_variant<LogL2LossConfig>("LogL2"),
      js::newtype_variant<QuantileLossConfig>("Quantile"));
  return d;
}

// ---- graph settings ----

const auto& csr_graph_description() {
  static const auto d = js::record<CsrGraph>(
      "CsrGraph", js::required<ad::Usize>("node_count", &CsrGraph::node_count),
      js::required<ad::UsizeList>("indptr", &CsrGraph::indptr), js::required<ad::UsizeList>("indices", &CsrGraph::indices),
      js::required("weights", &CsrGraph::weights));
  return d;
}

const auto& graph_split_regularization_description() {
  using G = GraphSplitRegularization;
  static const auto d = js::record<G>("GraphSplitRegularization", js::required("graph", &G::graph),
                                      js::required("lambda", &G::lambda));
  return d;
}

const auto& graph_leaf_smoothing_description() {
  using G = GraphLeafSmoothing;
  static const auto d = js::record<G>("GraphLeafSmoothing", js::required("graph", &G::graph),
                                      js::required("lambda", &G::lambda),
                                      js::required<ad::Usize>("iterations", &G::iterations));
  return d;
}

// ---- training configurations: the backend, the tree options, then each record's own ----

// A field of the tree options, as a field of the record T that embeds them.
template <class T, class M>
M T::*in(M TreeOptions::*member) {
  return member;
}

// The tree options' fields, declared once for every record that embeds them.
template <class T>
auto tree_option_fields() {
  using O = TreeOptions;
  return std::tuple(
      js::required<ad::Usize>("n_estimators", in<T>(&O::n_estimators)), js::required("learning_rate", in<T>(&O::learning_rate)),
      js::required<ad::Usize>("max_depth", in<T>(&O::max_depth)),
      js::required<ad::Usize>("min_samples_leaf", in<T>(&O::min_samples_leaf)), js::required("min_gain", in<T>(&O::min_gain)),
      js::required("splitters", in<T>(&O::splitters)), js::required("leaf_predictor", in<T>(&O::leaf_predictor)),
      js::required<ad::UsizeList>("linear_leaf_features", in<T>(&O::linear_leaf_features)),
      js::required("linear_lambda_l2", in<T>(&O::linear_lambda_l2)),
      js::defaulted("constant_lambda_l2", in<T>(&O::constant_lambda_l2), 0.0), js::required("fuzzy", in<T>(&O::fuzzy)),
      js::required("fuzzy_bandwidth", in<T>(&O::fuzzy_bandwidth)),
      js::defaulted("fuzzy_kernel", in<T>(&O::fuzzy_kernel), FuzzyKernel::Linear));
}

// A record of the given leading fields, the tree options and the trailing fields, in that order.
template <class T, class Head, class... Tail>
auto tree_options_record(std::string_view name, Head head, Tail... tail) {
  return std::apply([&](auto... fields) { return js::record<T>(name, fields..., tail...); },
                    std::tuple_cat(std::move(head), tree_option_fields<T>()));
}

template <class T>
auto backend_field() {
  return std::tuple(js::defaulted<ad::OptionalBackend>("backend", &T::backend).omit_if_absent());
}

const auto& training_config_description() {
  using T = TrainingConfigMetadata;
  static const auto d = tree_options_record<T>(
      "TrainingConfigMetadata", backend_field<T>(), js::defaulted("loss", &T::loss, LossConfig::l2()),
      js::defaulted("monotonic_constraints", &T::monotonic_constraints).omit_if_empty(),
      js::defaulted<ad::UsizeListList>("interaction_constraints", &T::interaction_constraints).omit_if_empty(),
      js::defaulted("graph_split_regularization", &T::graph_split_regularization).omit_if_absent(),
      js::defaulted("graph_leaf_smoothing", &T::graph_leaf_smoothing).omit_if_absent());
  return d;
}

const auto& classifier_training_config_description() {
  using T = ClassifierTrainingConfigMetadata;
  static const auto d = tree_options_record<T>(
      "ClassifierTrainingConfigMetadata", backend_field<T>(), js::required("objective", &T::objective),
      js::required<ad::Usize>("class_count", &T::class_count),
      js::defaulted("class_weights", &T::class_weights).omit_if_empty(),
      js::defaulted("graph_leaf_smoothing", &T::graph_leaf_smoothing).omit_if_absent());
  return d;
}

const auto& ranker_training_config_description() {
  using T = RankerTrainingConfigMetadata;
  static const auto d = tree_options_record<T>(
      "RankerTrainingConfigMetadata", backend_field<T>(), js::required("objective", &T::objective),
      js::defaulted("graph_leaf_smoothing", &T::graph_leaf_smoothing).omit_if_absent());
  return d;
}

// The configuration itself, as the boosted forecasters report it: every field always written, an
// absent graph setting as null.
const auto& training_config_value_description() {
  using T = TrainingConfig;
  static const auto d = tree_options_record<T>(
      "TrainingConfig", std::tuple(), js::defaulted("loss", &T::loss, LossConfig::l2()),
      js::defaulted("monotonic_constraints", &T::monotonic_constraints),
      js::defaulted<ad::UsizeListList>("interaction_constraints", &T::interaction_constraints),
      js::defaulted("graph_split_regularization", &T::graph_split_regularization),
      js::defaulted("graph_leaf_smoothing", &T::graph_leaf_smoothing));
  return d;
}

// A tag record converted to and from its JSON variant.
template <class T, class Form, class DescriptionOf>
ArtifactCodec<T> converted_codec(DescriptionOf) {
  return ArtifactCodec<T>{
      [](js::Reader& r, T& out) {
        Form form;
        DescriptionOf{}().read(r, form);
        if constexpr (std::is_same_v<T, FeatureKind>) {
          out = feature_kind_of(form);
        } else {
          out = splitter_of(form);
        }
      },
      [](const js::Value& v, T& out) {
        Form form;
        DescriptionOf{}().read_value(v, form);
        if constexpr (std::is_same_v<T, FeatureKind>) {
          out = feature_kind_of(form);
        } else {
          out = splitter_of(form);
        }
      },
      [](js::Writer& w, const T& v) { DescriptionOf{}().write(w, form_of(v)); },
  };
}

}  // namespace

const ArtifactCodec<FeatureKind>& json_description(js::type_tag<FeatureKind>) {
  static const auto c = converted_codec<FeatureKind, ad::FeatureKindForm>(
      []() -> const auto& { return feature_kind_form_description(); });
  return c;
}

const ArtifactCodec<FeatureSchema>& json_description(js::type_tag<FeatureSchema>) {
  static const auto c = ad::codec_of<FeatureSchema>([]() -> const auto& { return feature_schema_description(); });
  return c;
}

const ArtifactCodec<SplitterKind>& json_description(js::type_tag<SplitterKind>) {
  static const auto c =
      converted_codec<SplitterKind, ad::SplitterForm>([]() -> const auto& { return splitter_form_description(); });
  return c;
}

const ArtifactCodec<LeafPredictorKind>& json_description(js::type_tag<LeafPredictorKind>) {
  static const auto c = ad::codec_of<LeafPredictorKind>([]() -> const auto& { return leaf_predictor_description(); });
  return c;
}

const ArtifactCodec<ClassificationObjective>& json_description(js::type_tag<ClassificationObjective>) {
  static const auto c =
      ad::codec_of<ClassificationObjective>([]() -> const auto& { return classification_objective_description(); });
  return c;
}

const ArtifactCodec<RankingObjective>& json_description(js::type_tag<RankingObjective>) {
  static const auto c = ad::codec_of<RankingObjective>([]() -> const auto& { return ranking_objective_description(); });
  return c;
}

const ArtifactCodec<HuberLossConfig>& json_description(js::type_tag<HuberLossConfig>) {
  static const auto c = ad::codec_of<HuberLossConfig>([]() -> const auto& { return huber_description(); });
  return c;
}

const ArtifactCodec<LogL2LossConfig>& json_description(js::type_tag<LogL2LossConfig>) {
  static const auto c = ad::codec_of<LogL2LossConfig>([]() -> const auto& { return log_l2_description(); });
  return c;
}

const ArtifactCodec<QuantileLossConfig>& json_description(js::type_tag<QuantileLossConfig>) {
  static const auto c = ad::codec_of<QuantileLossConfig>([]() -> const auto& { return quantile_loss_description(); });
  return c;
}

const ArtifactCodec<LossConfig>& json_description(js::type_tag<LossConfig>) {
  static const ArtifactCodec<LossConfig> c{
      [](js::Reader& r, LossConfig& out) {
        LossConfig::Form form;
        loss_form_description().read(r, form);
        out.form = form;
      },
      [](const js::Value& v, LossConfig& out) {
        LossConfig::Form form;
        loss_form_description().read_value(v, form);
        out.form = form;
      },
      [](js::Writer& w, const LossConfig& v) { loss_form_description().write(w, v.form); },
  };
  return c;
}

const ArtifactCodec<CsrGraph>& json_description(js::type_tag<CsrGraph>) {
  static const auto c = ad::codec_of<CsrGraph>([]() -> const auto& { return csr_graph_description(); });
  return c;
}

const ArtifactCodec<GraphSplitRegularization>& json_description(js::type_tag<GraphSplitRegularization>) {
  static const auto c = ad::codec_of<GraphSplitRegularization>(
      []() -> const auto& { return graph_split_regularization_description(); });
  return c;
}

const ArtifactCodec<GraphLeafSmoothing>& json_description(js::type_tag<GraphLeafSmoothing>) {
  static const auto c =
      ad::codec_of<GraphLeafSmoothing>([]() -> const auto& { return graph_leaf_smoothing_description(); });
  return c;
}

const ArtifactCodec<TrainingConfigMetadata>& json_description(js::type_tag<TrainingConfigMetadata>) {
  static const auto c =
      ad::codec_of<TrainingConfigMetadata>([]() -> const auto& { return training_config_description(); });
  return c;
}

const ArtifactCodec<ClassifierTrainingConfigMetadata>& json_description(
    js::type_tag<ClassifierTrainingConfigMetadata>) {
  static const auto c = ad::codec_of<ClassifierTrainingConfigMetadata>(
      []() -> const auto& { return classifier_training_config_description(); });
  return c;
}

const ArtifactCodec<TrainingConfig>& json_description(js::type_tag<TrainingConfig>) {
  static const auto c = ad::codec_of<TrainingConfig>([]() -> const auto& { return training_config_value_description(); });
  return c;
}

const ArtifactCodec<RankerTrainingConfigMetadata>& json_description(js::type_tag<RankerTrainingConfigMetadata>) {
  static const auto c = ad::codec_of<RankerTrainingConfigMetadata>(
      []() -> const auto& { return ranker_training_config_description(); });
  return c;
}

}  // namespace vantrel::core
