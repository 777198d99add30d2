#pragma once

// A compiled codec of T from a captureless lambda returning its (static) record description, so
// that the descriptions stay in the source files and the headers only name the codecs.

#include "vantrel/core/artifacts/codecs.hpp"
#include "vantrel/json/codec.hpp"

namespace vantrel::neural::detail {

template <class T, class DescriptionOf>
core::ArtifactCodec<T> codec_of(DescriptionOf) {
  return core::ArtifactCodec<T>{
      [](json::Reader& r, T& out) { DescriptionOf{}().read(r, out); },
      [](const json::Value& v, T& out) { DescriptionOf{}().read_value(v, out); },
      [](json::Writer& w, const T& v) { DescriptionOf{}().write(w, v); },
  };
}

}  // namespace vantrel::neural::detail
