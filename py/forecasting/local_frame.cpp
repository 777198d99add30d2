#include "forecasting/local_frame.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <vantrel/forecasting/local/algorithms/theta.hpp>

namespace vantrel::py::forecasting {

namespace engine = ::vantrel::forecasting;

std::optional<engine::ThetaSeasonality> resolve_theta_seasonality(std::optional<std::uint64_t> season_length,
                                                                  const std::optional<std::string>& seasonality) {
  if (!seasonality) return std::nullopt;
  if (!season_length) throw value_error_from_literal("season_length is required when seasonality is set");
  engine::ThetaSeasonalMode mode;
  if (*seasonality == "additive") {
    mode = engine::ThetaSeasonalMode::Additive;
  } else if (*seasonality == "multiplicative") {
    mode = engine::ThetaSeasonalMode::Multiplicative;
  } else {
    throw value_error_from_literal("seasonality must be 'additive' or 'multiplicative'");
  }
  return engine::new_theta_seasonality(*season_length, mode);
}

namespace {

// The code point starting at `at` and its length in bytes; a byte that starts no valid sequence
// counts as itself (it is never white space).
std::pair<char32_t, std::size_t> decode_at(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
  if (length == 0 || at + length > text.size()) return {0xFFFD, 1};
  if (length == 1) return {lead, 1};
  char32_t value = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return {0xFFFD, 1};
    value = (value << 6) | (byte(at + i) & 0x3F);
  }
  return {value, length};
}

// The Unicode White_Space property.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

std::string normalize_option_name(std::string_view text) {
  // The first and one past the last byte of the text's non-white-space code points.
  std::size_t begin = text.size();
  std::size_t end = 0;
  for (std::size_t at = 0; at < text.size();) {
    const auto [c, length] = decode_at(text, at);
    if (!is_white_space(c)) {
      if (begin == text.size()) begin = at;
      end = at + length;
    }
    at += length;
  }
  std::string out;
  if (begin >= end) return out;
  out.reserve(end - begin);
  for (std::size_t i = begin; i < end; ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c == '-') c = '_';
    out.push_back(c);
  }
  return out;
}

ForecastResultValue fit_then_predict(engine::ForecastingModel& model, const ForecastFrameValue& frame,
                                     std::uint64_t horizon) {
  return without_gil([&] {
    model.fit(frame);
    return model.predict(horizon);
  });
}

}  // namespace vantrel::py::forecasting
