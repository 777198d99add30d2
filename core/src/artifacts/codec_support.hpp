#pragma once

// Helpers shared by the record descriptions of the boosting artifacts.

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>
#include <vector>

#include "vantrel/accel/selection_json.hpp"
#include "vantrel/core/artifacts/codecs.hpp"
#include "vantrel/core/tree/box.hpp"
#include "vantrel/json/json.hpp"

namespace vantrel::core::artifact_detail {

namespace js = vantrel::json;

// Index-sized unsigned integers; messages expect "usize".
struct UsizeName {
  static constexpr std::string_view text = "usize";
};
static_assert(std::is_same_v<std::size_t, std::uint64_t>, "index fields and u64 fields share one codec");
using Usize = js::IntegerCodec<std::uint64_t, UsizeName>;
using UsizeList = js::codec::ListOf<Usize, std::uint64_t>;
using UsizeListList = js::codec::ListOf<UsizeList, std::vector<std::uint64_t>>;
using OptionalBackend = js::Codec<std::optional<BackendSelection>>;

// A boxed value read and written as the value itself.
template <class T>
struct BoxCodec {
  static void read(js::Reader& r, Box<T>& out) {
    T value{};
    js::Codec<T>::read(r, value);
    out = Box<T>(std::move(value));
  }
  static void read_value(const js::Value& v, Box<T>& out) {
    T value{};
    js::Codec<T>::read_value(v, value);
    out = Box<T>(std::move(value));
  }
  static void write(js::Writer& w, const Box<T>& v) { js::Codec<T>::write(w, *v); }
};

// The compiled codec of T from a captureless lambda returning its (static) description.
template <class T, class DescriptionOf>
ArtifactCodec<T> codec_of(DescriptionOf) {
  return ArtifactCodec<T>{
      [](js::Reader& r, T& out) { DescriptionOf{}().read(r, out); },
      [](const js::Value& v, T& out) { DescriptionOf{}().read_value(v, out); },
      [](js::Writer& w, const T& v) { DescriptionOf{}().write(w, v); },
  };
}

}  // namespace vantrel::core::artifact_detail
