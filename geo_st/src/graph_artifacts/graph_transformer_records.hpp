#pragma once

// Record descriptions of the graph transformer artifacts, shared by the model artifact and the
// training records that embed its configuration or state.

#include "graph_artifacts/shared_records.hpp"
#include "vantrel/geo_st/graph_transformer/config.hpp"
#include "vantrel/json/enum.hpp"

namespace vantrel::geo_st {

// Fingerprints and content hashes are named "u64"; every other unsigned field "usize".
using FingerprintCodec = js::Codec<std::uint64_t>;

// [start, end) of a local parameter range.
struct RangeCodec {
  static void read(js::Reader& r, ParameterRange& out) {
    ParameterRange range;
    js::detail::read_fixed<2>(r, js::detail::tuple_expectation(2), [&](std::size_t i) {
      SizeCodec::read(r, i == 0 ? range.first : range.second);
    });
    out = range;
  }
  static void read_value(const js::Value& v, ParameterRange& out) {
    ParameterRange range;
    js::detail::read_fixed_value(v, 2, js::detail::tuple_expectation(2), [&](std::size_t i, const js::Value& e) {
      SizeCodec::read_value(e, i == 0 ? range.first : range.second);
    });
    out = range;
  }
  static void write(js::Writer& w, const ParameterRange& range) {
    w.begin_array();
    w.write_integer(range.first);
    w.write_integer(range.second);
    w.end_array();
  }
};
using RangesCodec = js::codec::OptionalOf<js::codec::ListOf<RangeCodec, ParameterRange>, std::vector<ParameterRange>>;

inline const auto& json_description(js::type_tag<GraphTransformerProfile>) {
  using P = GraphTransformerProfile;
  static const auto d = js::unit_enum<P>("GraphTransformerProfile", {{"heterogeneous_mo_e", P::HeterogeneousMoe},
                                                                     {"efficient_high_order", P::EfficientHighOrder},
                                                                     {"long_short_fusion", P::LongShortFusion},
                                                                     {"gated_graph_temporal", P::GatedGraphTemporal},
                                                                     {"spatial_shift_graphon_mo_e", P::SpatialShiftGraphonMoe}});
  return d;
}

inline const auto& json_description(js::type_tag<PaperGraphTransformerConfig>) {
  using C = PaperGraphTransformerConfig;
  static const auto d = js::record<C>(
      "PaperGraphTransformerConfig", js::required("profile", &C::profile),
      js::required<SizeCodec>("lookback", &C::lookback), js::required<SizeCodec>("hidden_size", &C::hidden_size),
      js::required<SizeCodec>("attention_heads", &C::attention_heads),
      js::required<SizeCodec>("graph_order", &C::graph_order), js::required<SizeCodec>("experts", &C::experts),
      js::required<SizeCodec>("periodicity", &C::periodicity),
      js::required<SizeCodec>("recent_window", &C::recent_window), js::required<SizeCodec>("epochs", &C::epochs),
      js::required("learning_rate", &C::learning_rate), js::required("weight_decay", &C::weight_decay),
      js::defaulted<SizeCodec>("batch_size", &C::batch_size),  // absent: 32, the member's default
      js::defaulted<BackendCodec>("backend", &C::backend));
  return d;
}

inline const auto& json_description(js::type_tag<TrainableGraphTransformerState>) {
  using S = TrainableGraphTransformerState;
  static const auto d = js::record<S>(
      "TrainableGraphTransformerState", js::required("parameters", &S::parameters),
      js::required("first_moment", &S::first_moment), js::required("second_moment", &S::second_moment),
      js::required<SizeCodec>("steps", &S::steps), js::defaulted<SizeCodec>("shared_steps", &S::shared_steps),
      js::defaulted<SizeCodec>("local_steps", &S::local_steps),
      js::defaulted<FingerprintCodec>("architecture_fingerprint", &S::architecture_fingerprint),
      js::defaulted<FingerprintCodec>("backbone_fingerprint", &S::backbone_fingerprint),
      js::defaulted<FingerprintCodec>("shard_data_fingerprint", &S::shard_data_fingerprint),
      js::defaulted<FingerprintCodec>("warm_start_policy_fingerprint", &S::warm_start_policy_fingerprint),
      js::required<SizeCodec>("nodes", &S::nodes), js::required<SizeCodec>("hidden", &S::hidden),
      js::required<SizeCodec>("attention_heads", &S::attention_heads),
      js::required<SizeCodec>("periodicity", &S::periodicity),
      js::required<SizeCodec>("recent_window", &S::recent_window),
      js::required<SizeCodec>("context_window", &S::context_window), js::required<SizeCodec>("horizons", &S::horizons),
      js::required<SizeCodec>("experts", &S::experts), js::required<SizeCodec>("graph_order", &S::graph_order),
      js::defaulted<SizeCodec>("periodic_short_lag", &S::periodic_short_lag),
      js::defaulted("target_scale", &S::target_scale), js::defaulted("normalized_zero", &S::normalized_zero),
      // Left out, not null, when the state holds no list; missing in either form: no list.
      js::defaulted<RangesCodec>("local_parameter_ranges", &S::local_parameter_ranges).omit_if_absent());
  return d;
}

// The state's numbers must be finite to be written.
inline FiniteFields& check_state_finite(FiniteFields& check, const TrainableGraphTransformerState& state,
                                        const std::string& prefix) {
  return check.values(state.parameters, prefix + "parameters")
      .values(state.first_moment, prefix + "first_moment")
      .values(state.second_moment, prefix + "second_moment")
      .value(state.target_scale, prefix + "target_scale")
      .value(state.normalized_zero, prefix + "normalized_zero");
}

}  // namespace vantrel::geo_st
