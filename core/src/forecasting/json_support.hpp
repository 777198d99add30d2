#pragma once

// Codec building blocks shared by the forecasting records.

#include <map>
#include <string>
#include <utility>

#include "vantrel/json/codec.hpp"

namespace vantrel::forecasting::detail {

// The codec of a record whose description a function returns.
template <class T, const auto& (*Describe)()>
struct DescribedCodec {
  static void read(json::Reader& r, T& out) { Describe().read(r, out); }
  static void read_value(const json::Value& v, T& out) { Describe().read_value(v, out); }
  static void write(json::Writer& w, const T& v) { Describe().write(w, v); }
};

// Objects keyed by text with values read and written by codec C; keys written in ascending byte
// order, a repeated key keeping its last value.
template <class C, class T>
struct TextMapOf {
  using Map = std::map<std::string, T>;
  static void read(json::Reader& r, Map& out) {
    Map items;
    r.read_object("a map", [&] {
      bool first = true;
      std::string key;
      while (r.next_key(first, key)) {
        r.expect_colon();
        T item{};
        C::read(r, item);
        items.insert_or_assign(key, std::move(item));
      }
    });
    out = std::move(items);
  }
  static void read_value(const json::Value& v, Map& out) {
    if (!v.is_object()) throw json::invalid_type(json::found_of(v), "a map");
    Map items;
    for (const auto& [key, element] : v.as_object()) {
      T item{};
      C::read_value(element, item);
      items.insert_or_assign(key, std::move(item));
    }
    out = std::move(items);
  }
  static void write(json::Writer& w, const Map& v) {
    w.begin_object();
    for (const auto& [key, item] : v) {
      w.key(key);
      C::write(w, item);
    }
    w.end_object();
  }
};

}  // namespace vantrel::forecasting::detail
