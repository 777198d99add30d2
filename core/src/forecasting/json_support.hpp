#pragma once

// Codec building blocks shared by the forecasting records (the text-keyed map codec is public, in
// vantrel/forecasting/codecs.hpp).

#include "vantrel/json/codec.hpp"

namespace vantrel::forecasting::detail {

// The codec of a record whose description a function returns.
template <class T, const auto& (*Describe)()>
struct DescribedCodec {
  static void read(json::Reader& r, T& out) { Describe().read(r, out); }
  static void read_value(const json::Value& v, T& out) { Describe().read_value(v, out); }
  static void write(json::Writer& w, const T& v) { Describe().write(w, v); }
};

}  // namespace vantrel::forecasting::detail
