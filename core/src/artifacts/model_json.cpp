// JSON of the model records, their metadata and history, the quantile regressor set and the
// categorical encoder artifact.

#include "artifacts/codec_support.hpp"

namespace vantrel::core {

namespace js = vantrel::json;
namespace ad = artifact_detail;

namespace {

const auto& model_metadata_description() {
  using M = ModelMetadata;
  static const auto d = js::record<M>("ModelMetadata", js::required("library_name", &M::library_name),
                                      js::required("library_version", &M::library_version),
                                      js::defaulted("description", &M::description).omit_if_absent());
  return d;
}

const auto& training_metric_description() {
  using M = TrainingMetric;
  static const auto d = js::record<M>("TrainingMetric", js::required<ad::Usize>("iteration", &M::iteration),
                                      js::required("name", &M::name), js::required("value", &M::value));
  return d;
}

const auto& prediction_transform_description() {
  static const auto d = js::unit_enum<PredictionTransform>(
      "PredictionTransform", {{"Identity", PredictionTransform::Identity}, {"Expm1", PredictionTransform::Expm1}});
  return d;
}

const auto& model_description() {
  static const auto d = js::record<Model>(
      "Model", js::required("artifact_version", &Model::artifact_version),
      js::defaulted("metadata", &Model::metadata).omit_if_absent(),
      js::required("init_prediction", &Model::init_prediction), js::required("learning_rate", &Model::learning_rate),
      js::required<ad::Usize>("feature_count", &Model::feature_count),
      js::defaulted("feature_schema", &Model::feature_schema).omit_if_absent(),
      // A regressor always writes its target name, null when it has none.
      js::defaulted("target_name", &Model::target_name),
      js::defaulted("training_config", &Model::training_config).omit_if_absent(),
      js::defaulted("training_history", &Model::training_history).omit_if_empty(),
      js::defaulted("prediction_transform", &Model::prediction_transform, PredictionTransform::Identity),
      js::required("trees", &Model::trees));
  return d;
}

const auto& classifier_model_description() {
  using M = ClassifierModel;
  static const auto d = js::record<M>(
      "ClassifierModel", js::required("artifact_version", &M::artifact_version),
      js::defaulted("metadata", &M::metadata).omit_if_absent(), js::required("objective", &M::objective),
      js::required("init_margins", &M::init_margins), js::required("learning_rate", &M::learning_rate),
      js::required<ad::Usize>("feature_count", &M::feature_count),
      js::defaulted("feature_schema", &M::feature_schema).omit_if_absent(),
      js::required("class_values", &M::class_values),
      js::defaulted("training_config", &M::training_config).omit_if_absent(),
      js::defaulted("training_history", &M::training_history).omit_if_empty(), js::required("trees", &M::trees));
  return d;
}

const auto& ranker_model_description() {
  using M = RankerModel;
  static const auto d = js::record<M>(
      "RankerModel", js::required("artifact_version", &M::artifact_version),
      js::defaulted("metadata", &M::metadata).omit_if_absent(), js::required("objective", &M::objective),
      js::required("init_score", &M::init_score), js::required("learning_rate", &M::learning_rate),
      js::required<ad::Usize>("feature_count", &M::feature_count),
      js::defaulted("feature_schema", &M::feature_schema).omit_if_absent(),
      js::defaulted("training_config", &M::training_config).omit_if_absent(),
      js::defaulted("training_history", &M::training_history).omit_if_empty(), js::required("trees", &M::trees));
  return d;
}

const auto& quantile_set_description() {
  using Q = QuantileRegressorSet;
  static const auto d = js::record<Q>("QuantileRegressorSet", js::required("quantiles", &Q::quantiles),
                                      js::required("models", &Q::models),
                                      js::defaulted<ad::OptionalBackend>("backend", &Q::backend).omit_if_absent());
  return d;
}

const auto& categorical_strategy_description() {
  static const auto d = js::unit_enum<CategoricalStrategy>(
      "CategoricalStrategy", {{"OneHot", CategoricalStrategy::OneHot},
                              {"Partition", CategoricalStrategy::Partition},
                              {"Ordinal", CategoricalStrategy::Ordinal},
                              {"TargetMean", CategoricalStrategy::TargetMean}});
  return d;
}

const auto& categorical_column_description() {
  using C = CategoricalColumnEncoder;
  static const auto d = js::record<C>(
      "CategoricalColumnEncoder", js::required<ad::Usize>("index", &C::index), js::required("name", &C::name),
      js::required("kind", &C::kind), js::required("strategy", &C::strategy),
      js::required("categories", &C::categories), js::defaulted("partitions", &C::partitions).omit_if_empty(),
      js::defaulted("mapping", &C::mapping).omit_if_empty(), js::required("unknown_value", &C::unknown_value),
      js::defaulted("smoothing", &C::smoothing).omit_if_absent());
  return d;
}

const auto& categorical_encoder_description() {
  using E = CategoricalEncoder;
  static const auto d = js::record<E>(
      "CategoricalEncoder", js::required("artifact_type", &E::artifact_type),
      js::required("artifact_version", &E::artifact_version),
      js::required<ad::Usize>("original_feature_count", &E::original_feature_count),
      js::required("encoded_feature_names", &E::encoded_feature_names), js::required("columns", &E::columns));
  return d;
}

}  // namespace

const ArtifactCodec<ModelMetadata>& json_description(js::type_tag<ModelMetadata>) {
  static const auto c = ad::codec_of<ModelMetadata>([]() -> const auto& { return model_metadata_description(); });
  return c;
}

const ArtifactCodec<TrainingMetric>& json_description(js::type_tag<TrainingMetric>) {
  static const auto c = ad::codec_of<TrainingMetric>([]() -> const auto& { return training_metric_description(); });
  return c;
}

const ArtifactCodec<PredictionTransform>& json_description(js::type_tag<PredictionTransform>) {
  static const auto c =
      ad::codec_of<PredictionTransform>([]() -> const auto& { return prediction_transform_description(); });
  return c;
}

const ArtifactCodec<Model>& json_description(js::type_tag<Model>) {
  static const auto c = ad::codec_of<Model>([]() -> const auto& { return model_description(); });
  return c;
}

const ArtifactCodec<ClassifierModel>& json_description(js::type_tag<ClassifierModel>) {
  static const auto c = ad::codec_of<ClassifierModel>([]() -> const auto& { return classifier_model_description(); });
  return c;
}

const ArtifactCodec<RankerModel>& json_description(js::type_tag<RankerModel>) {
  static const auto c = ad::codec_of<RankerModel>([]() -> const auto& { return ranker_model_description(); });
  return c;
}

const ArtifactCodec<QuantileRegressorSet>& json_description(js::type_tag<QuantileRegressorSet>) {
  static const auto c =
      ad::codec_of<QuantileRegressorSet>([]() -> const auto& { return quantile_set_description(); });
  return c;
}

const ArtifactCodec<CategoricalStrategy>& json_description(js::type_tag<CategoricalStrategy>) {
  static const auto c =
      ad::codec_of<CategoricalStrategy>([]() -> const auto& { return categorical_strategy_description(); });
  return c;
}

const ArtifactCodec<CategoricalColumnEncoder>& json_description(js::type_tag<CategoricalColumnEncoder>) {
  static const auto c =
      ad::codec_of<CategoricalColumnEncoder>([]() -> const auto& { return categorical_column_description(); });
  return c;
}

const ArtifactCodec<CategoricalEncoder>& json_description(js::type_tag<CategoricalEncoder>) {
  static const auto c =
      ad::codec_of<CategoricalEncoder>([]() -> const auto& { return categorical_encoder_description(); });
  return c;
}

}  // namespace vantrel::core
