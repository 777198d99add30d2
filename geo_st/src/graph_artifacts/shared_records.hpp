#pragma once

// What every graph artifact shares: the records CsrAdjacency and ComputeBackendSelection, the
// "usize" word for unsigned size fields, text and file plumbing with the error cases of the graph
// models, and the check that refuses to write a non-finite number.

#include <cmath>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vantrel/geo_st/backend.hpp"
#include "vantrel/geo_st/csr_adjacency.hpp"
#include "vantrel/geo_st/error.hpp"
#include "vantrel/geo_st/stored_backend.hpp"
#include "vantrel/json/file.hpp"
#include "vantrel/json/record.hpp"
#include "vantrel/json/utf8.hpp"

namespace vantrel::geo_st {

namespace js = vantrel::json;

using SizeCodec = js::codec::Usize;
using SizeListCodec = js::codec::UsizeList;

inline const auto& json_description(js::type_tag<CsrAdjacency>) {
  static const auto d = js::record<CsrAdjacency>("CsrAdjacency", js::required<SizeListCodec>("indptr", &CsrAdjacency::indptr),
                                                 js::required<SizeListCodec>("indices", &CsrAdjacency::indices),
                                                 js::required("data", &CsrAdjacency::data));
  return d;
}

// The accelerator's selection under the graph models' record name.
struct BackendCodec {
  static const auto& description() {
    static const auto d = js::record<ComputeBackendSelection>(
        "ComputeBackendSelection", js::required("requested", &ComputeBackendSelection::requested),
        js::required("selected", &ComputeBackendSelection::selected),
        js::required("available", &ComputeBackendSelection::available));
    return d;
  }
  static void read(js::Reader& r, ComputeBackendSelection& out) { description().read(r, out); }
  static void read_value(const js::Value& v, ComputeBackendSelection& out) { description().read_value(v, out); }
  static void write(js::Writer& w, const ComputeBackendSelection& v) { description().write(w, v); }
};

// Refuses a record holding a non-finite number, naming the first field that holds one.
class FiniteFields {
 public:
  FiniteFields& value(double v, std::string_view field) {
    if (!std::isfinite(v)) refuse(field);
    return *this;
  }
  FiniteFields& values(std::span<const double> vs, std::string_view field) {
    for (const double v : vs) value(v, field);
    return *this;
  }
  FiniteFields& rows(const std::vector<std::vector<double>>& rs, std::string_view field) {
    for (const auto& r : rs) values(r, field);
    return *this;
  }
  FiniteFields& graph(const std::optional<CsrAdjacency>& g, std::string_view field) {
    if (g) values(g->data, std::string(field) + ".data");
    return *this;
  }

 private:
  [[noreturn]] static void refuse(std::string_view field) {
    throw GeoStError::serialization("cannot write " + std::string(field) + ": it holds a non-finite number");
  }
};

template <class T>
std::string record_text(const T& record, js::Layout layout) {
  std::string out;
  js::write_to(out, record, layout);
  return out;
}

template <class T>
T record_from_text(std::string_view text) {
  try {
    return js::from_text<T>(text);
  } catch (const js::JsonError& error) {
    throw GeoStError::serialization(error.what());
  }
}

// A model record read back, its stored backend resolved again for the model's operations.
template <class Model>
Model read_model_record(std::string_view text, std::span<const accel::AcceleratorOperation> operations) {
  Model model = record_from_text<Model>(text);
  model.config.backend = reresolve_stored_backend(model.config.backend, operations);
  return model;
}

inline void save_text(const std::string& path, std::string_view text) {
  try {
    js::write_file_atomically(path, text);
  } catch (const js::FileError& error) {
    throw GeoStError::io(error.what());
  }
}

// A model's file, its text streamed into the temporary file as it is written: a model's text is
// about three times its numbers, too large to hold whole beside the model.
template <class T>
void save_record(const std::string& path, const T& record) {
  try {
    js::write_file_atomically(path, [&](const js::TextSink& sink) { js::stream_to(sink, record, js::Layout::Pretty); });
  } catch (const js::FileError& error) {
    throw GeoStError::io(error.what());
  }
}

// A file that is not UTF-8 text is a failure to read it, not a malformed record.
inline std::string load_text(const std::string& path) {
  std::string text;
  try {
    text = js::read_file(path);
  } catch (const js::FileError& error) {
    throw GeoStError::io(error.what());
  }
  if (!js::valid_utf8(text)) throw GeoStError::io("stream did not contain valid UTF-8");
  return text;
}

}  // namespace vantrel::geo_st
