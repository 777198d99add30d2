#include "vantrel/forecasting/local/fitted.hpp"

#include "vantrel/core/error.hpp"
#include "vantrel/forecasting/codecs.hpp"
#include "vantrel/json/json.hpp"

namespace vantrel::forecasting {

namespace js = vantrel::json;

namespace {

const auto& state_fields() {
  using S = FittedLocalState;
  static const auto d = js::record<S>("FittedLocalState", js::required("frame", &S::frame),
                                      js::required("history_by_series", &S::history_by_series),
                                      js::required("anchor_timestamp_by_series", &S::anchor_timestamp_by_series));
  return d;
}

// What prediction relies on: each history is the non-empty, time-ordered rows of its own series,
// with an anchor; missing values only where the frame allows them.
void check_state(const FittedLocalState& state) {
  for (const auto& [series_id, rows] : state.history_by_series) {
    if (rows.empty()) throw js::custom_error("history_by_series entry " + series_id + " must not be empty");
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (rows[i].series_id != series_id || (i > 0 && !(rows[i - 1].timestamp < rows[i].timestamp))) {
        throw js::custom_error("history_by_series entry " + series_id +
                               " must hold rows of that series in increasing timestamp order");
      }
    }
    if (state.anchor_timestamp_by_series.count(series_id) == 0) {
      throw js::custom_error("anchor_timestamp_by_series is missing series " + series_id);
    }
    check_missing_values_allowed(rows, state.frame.metadata());
  }
}

struct StateCodec {
  static void read(js::Reader& r, FittedLocalState& out) {
    FittedLocalState state;
    state_fields().read(r, state);
    r.located([&] { check_state(state); });
    out = std::move(state);
  }
  static void read_value(const js::Value& v, FittedLocalState& out) {
    FittedLocalState state;
    state_fields().read_value(v, state);
    check_state(state);
    out = std::move(state);
  }
  static void write(js::Writer& w, const FittedLocalState& v) { state_fields().write(w, v); }
};

using OptionalState = js::codec::OptionalOf<StateCodec, FittedLocalState>;

const auto& naive_fields() {
  using N = NaiveForecasterRecord;
  static const auto d = js::record<N>("NaiveForecaster", js::optional<OptionalState>("fitted", &N::fitted));
  return d;
}

const auto& seasonal_naive_fields() {
  using N = SeasonalNaiveForecasterRecord;
  static const auto d = js::record<N>("SeasonalNaiveForecaster", js::required("season_length", &N::season_length),
                                      js::optional<OptionalState>("fitted", &N::fitted));
  return d;
}

template <class T, class Description>
T read_document(std::string_view text, const Description& description) {
  try {
    js::Reader r(text);
    T out{};
    r.located([&] { description.read(r, out); });
    r.finish();
    return out;
  } catch (const js::JsonError& error) {
    throw core::ModelError::serialization(error.what());
  }
}

}  // namespace

void write_naive_forecaster_json(const NaiveForecasterRecord& forecaster, std::string& out) {
  js::Writer w(out);
  naive_fields().write(w, forecaster);
}

void write_seasonal_naive_forecaster_json(const SeasonalNaiveForecasterRecord& forecaster, std::string& out) {
  js::Writer w(out);
  seasonal_naive_fields().write(w, forecaster);
}

void write_fitted_local_state_json(const FittedLocalState& state, std::string& out) {
  js::Writer w(out);
  StateCodec::write(w, state);
}

NaiveForecasterRecord read_naive_forecaster_json(std::string_view text) {
  return read_document<NaiveForecasterRecord>(text, naive_fields());
}

SeasonalNaiveForecasterRecord read_seasonal_naive_forecaster_json(std::string_view text) {
  return read_document<SeasonalNaiveForecasterRecord>(text, seasonal_naive_fields());
}

FittedLocalState read_fitted_local_state_json(js::Reader& reader) {
  FittedLocalState state;
  StateCodec::read(reader, state);
  return state;
}

std::optional<FittedLocalState> read_optional_fitted_local_state(js::Reader& reader) {
  std::optional<FittedLocalState> state;
  OptionalState::read(reader, state);
  return state;
}

}  // namespace vantrel::forecasting
