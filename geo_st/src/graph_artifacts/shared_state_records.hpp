#pragma once

// Record descriptions of the shared state, its segments and the shard round, one for every form of
// their arrays (held, located in a text, computed as they are written).

#include "graph_artifacts/graph_transformer_records.hpp"
#include "vantrel/geo_st/graph_transformer/training_records.hpp"

namespace vantrel::geo_st {

template <class Values>
const auto& json_description(js::type_tag<LsttnSharedSegmentOf<Values>>) {
  using S = LsttnSharedSegmentOf<Values>;
  static const auto d =
      js::record<S>("LsttnSharedSegment", js::required("name", &S::name), js::required("parameters", &S::parameters),
                    js::required("first_moment", &S::first_moment), js::required("second_moment", &S::second_moment));
  return d;
}

template <class Values>
const auto& json_description(js::type_tag<LsttnSharedStateOf<Values>>) {
  using S = LsttnSharedStateOf<Values>;
  static const auto d = js::record<S>(
      "LsttnSharedState", js::required("version", &S::version),
      js::required<FingerprintCodec>("architecture_fingerprint", &S::architecture_fingerprint),
      js::required<FingerprintCodec>("backbone_fingerprint", &S::backbone_fingerprint),
      js::required<SizeCodec>("hidden", &S::hidden), js::required<SizeCodec>("attention_heads", &S::attention_heads),
      js::required<SizeCodec>("periodicity", &S::periodicity),
      js::required<SizeCodec>("recent_window", &S::recent_window),
      js::required<SizeCodec>("context_window", &S::context_window), js::required<SizeCodec>("horizons", &S::horizons),
      js::required<SizeCodec>("experts", &S::experts), js::required<SizeCodec>("graph_order", &S::graph_order),
      js::required<SizeCodec>("steps", &S::steps), js::required("target_mean", &S::target_mean),
      js::required("target_scale", &S::target_scale), js::required("segments", &S::segments));
  return d;
}

template <class Values>
const auto& json_description(js::type_tag<LsttnSharedRoundOf<Values>>) {
  using R = LsttnSharedRoundOf<Values>;
  static const auto d = js::record<R>(
      "LsttnSharedRound", js::required("version", &R::version), js::required("shard_id", &R::shard_id),
      js::required("objective_weight", &R::objective_weight),
      js::required<FingerprintCodec>("base_shared_hash", &R::base_shared_hash), js::required("shared", &R::shared));
  return d;
}

}  // namespace vantrel::geo_st
