#pragma once

// JSON codecs of the boosting records. Each record's description lives in one source file; this
// header only makes the records usable as fields, list elements and documents of the JSON layer:
//
//   json::from_text<Model>(text), json::from_stream<Model>(in), json::from_value<Model>(value),
//   json::to_string(model), json::to_string_pretty(model)
//
// These are the plain readers and writers: they check forms and types only. The entry points in
// artifacts.hpp add what every artifact needs around them (writability, version, validation).

#include <vector>

#include "vantrel/core/artifacts/records.hpp"
#include "vantrel/core/booster/model.hpp"
#include "vantrel/json/codec.hpp"

namespace vantrel::core {

// A codec whose description is compiled once, in the record's source file.
template <class T>
struct ArtifactCodec {
  void (*read_text)(json::Reader&, T&);
  void (*read_parsed)(const json::Value&, T&);
  void (*write_json)(json::Writer&, const T&);

  void read(json::Reader& r, T& out) const { read_text(r, out); }
  void read_value(const json::Value& v, T& out) const { read_parsed(v, out); }
  void write(json::Writer& w, const T& v) const { write_json(w, v); }
};

// Trees.
const ArtifactCodec<LinearLeafModel>& json_description(json::type_tag<LinearLeafModel>);
const ArtifactCodec<FuzzyKernel>& json_description(json::type_tag<FuzzyKernel>);
const ArtifactCodec<Split>& json_description(json::type_tag<Split>);
const ArtifactCodec<Node>& json_description(json::type_tag<Node>);
const ArtifactCodec<Tree>& json_description(json::type_tag<Tree>);

// Schema, options and graph settings.
const ArtifactCodec<FeatureKind>& json_description(json::type_tag<FeatureKind>);
const ArtifactCodec<FeatureSchema>& json_description(json::type_tag<FeatureSchema>);
const ArtifactCodec<SplitterKind>& json_description(json::type_tag<SplitterKind>);
const ArtifactCodec<LeafPredictorKind>& json_description(json::type_tag<LeafPredictorKind>);
const ArtifactCodec<HuberLossConfig>& json_description(json::type_tag<HuberLossConfig>);
const ArtifactCodec<LogL2LossConfig>& json_description(json::type_tag<LogL2LossConfig>);
const ArtifactCodec<QuantileLossConfig>& json_description(json::type_tag<QuantileLossConfig>);
const ArtifactCodec<LossConfig>& json_description(json::type_tag<LossConfig>);
const ArtifactCodec<CsrGraph>& json_description(json::type_tag<CsrGraph>);
const ArtifactCodec<GraphSplitRegularization>& json_description(json::type_tag<GraphSplitRegularization>);
const ArtifactCodec<GraphLeafSmoothing>& json_description(json::type_tag<GraphLeafSmoothing>);
const ArtifactCodec<ClassificationObjective>& json_description(json::type_tag<ClassificationObjective>);
const ArtifactCodec<RankingObjective>& json_description(json::type_tag<RankingObjective>);
const ArtifactCodec<TrainingConfig>& json_description(json::type_tag<TrainingConfig>);
const ArtifactCodec<TrainingConfigMetadata>& json_description(json::type_tag<TrainingConfigMetadata>);
const ArtifactCodec<ClassifierTrainingConfigMetadata>& json_description(
    json::type_tag<ClassifierTrainingConfigMetadata>);
const ArtifactCodec<RankerTrainingConfigMetadata>& json_description(json::type_tag<RankerTrainingConfigMetadata>);

// Model records.
const ArtifactCodec<ModelMetadata>& json_description(json::type_tag<ModelMetadata>);
const ArtifactCodec<TrainingMetric>& json_description(json::type_tag<TrainingMetric>);
const ArtifactCodec<PredictionTransform>& json_description(json::type_tag<PredictionTransform>);
const ArtifactCodec<Model>& json_description(json::type_tag<Model>);
const ArtifactCodec<ClassifierModel>& json_description(json::type_tag<ClassifierModel>);
const ArtifactCodec<RankerModel>& json_description(json::type_tag<RankerModel>);
const ArtifactCodec<QuantileRegressorSet>& json_description(json::type_tag<QuantileRegressorSet>);

// The categorical encoder artifact.
const ArtifactCodec<CategoricalStrategy>& json_description(json::type_tag<CategoricalStrategy>);
const ArtifactCodec<CategoricalColumnEncoder>& json_description(json::type_tag<CategoricalColumnEncoder>);
const ArtifactCodec<CategoricalEncoder>& json_description(json::type_tag<CategoricalEncoder>);

}  // namespace vantrel::core
