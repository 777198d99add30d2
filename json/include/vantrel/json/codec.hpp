#pragma once

// Codecs: how one C++ type is read from text, read from a generic value and written.
//
// A codec is a type with three static functions:
//   static void read(Reader&, V& out);             // from text, with positions
//   static void read_value(const Value&, V& out);  // from a parsed generic value, no positions
//   static void write(Writer&, const V&);
// Codec<V> is the default codec of V. Built in: bool, the integer types, double, float (written in
// single-precision shortest form), std::string, Value, std::vector, std::optional,
// std::map<std::string, V> (an object, keys written sorted), std::pair and std::array (arrays of
// fixed length). Records and enums get theirs from a description found by argument-dependent
// lookup: `json_description(type_tag<T>)` declared next to T (see record.hpp and enum.hpp).
// The description may be any object with the three members read(Reader&, T&),
// read_value(const Value&, T&) and write(Writer&, const T&), so a component can keep its record
// descriptions in a .cpp file behind a small type-erased object.
// A field may name a codec other than the default, e.g. codec::Usize for an index-sized field.

#include <array>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "vantrel/json/error.hpp"
#include "vantrel/json/reader.hpp"
#include "vantrel/json/value.hpp"
#include "vantrel/json/writer.hpp"

namespace vantrel::json {

template <class T>
struct type_tag {};

template <class T>
concept Described = requires { json_description(type_tag<T>{}); };

// Text of a generic value found where something else was expected.
std::string found_of(const Value& value);

// Conversions of generic values, throwing data errors without a position.
bool bool_from_value(const Value& value);
double f64_from_value(const Value& value);
float f32_from_value(const Value& value);
std::uint64_t unsigned_from_value(const Value& value, std::uint64_t max, std::string_view expected);
std::int64_t signed_from_value(const Value& value, std::int64_t min, std::int64_t max, std::string_view expected);
const std::string& string_from_value(const Value& value, std::string_view expected = "a string");
void unit_from_value(const Value& value, std::string_view expected = "unit");

// Default codec: records and enums, through their description.
template <class T, class Enable = void>
struct Codec {
  static_assert(Described<T>, "no JSON codec for this type: declare json_description(type_tag<T>) beside it");
  static void read(Reader& r, T& out) { json_description(type_tag<T>{}).read(r, out); }
  static void read_value(const Value& v, T& out) { json_description(type_tag<T>{}).read_value(v, out); }
  static void write(Writer& w, const T& v) { json_description(type_tag<T>{}).write(w, v); }
};

namespace detail {
template <class I>
constexpr std::string_view integer_name() {
  constexpr bool s = std::is_signed_v<I>;
  switch (sizeof(I)) {
    case 1:
      return s ? "i8" : "u8";
    case 2:
      return s ? "i16" : "u16";
    case 4:
      return s ? "i32" : "u32";
    default:
      return s ? "i64" : "u64";
  }
}
}  // namespace detail

// Integers under an explicit expectation text.
template <class I, class Name>
struct IntegerCodec {
  static void read(Reader& r, I& out) {
    if constexpr (std::is_signed_v<I>) {
      out = static_cast<I>(r.read_signed(std::numeric_limits<I>::min(), std::numeric_limits<I>::max(), Name::text));
    } else {
      out = static_cast<I>(r.read_unsigned(std::numeric_limits<I>::max(), Name::text));
    }
  }
  static void read_value(const Value& v, I& out) {
    if constexpr (std::is_signed_v<I>) {
      out = static_cast<I>(signed_from_value(v, std::numeric_limits<I>::min(), std::numeric_limits<I>::max(), Name::text));
    } else {
      out = static_cast<I>(unsigned_from_value(v, std::numeric_limits<I>::max(), Name::text));
    }
  }
  static void write(Writer& w, const I& v) {
    if constexpr (std::is_signed_v<I>) {
      w.write_integer(static_cast<std::int64_t>(v));
    } else {
      w.write_integer(static_cast<std::uint64_t>(v));
    }
  }
};

namespace detail {
template <class I>
struct DefaultIntegerName {
  static constexpr std::string_view text = integer_name<I>();
};
struct UsizeName {
  static constexpr std::string_view text = "usize";
};
}  // namespace detail

template <class I>
struct Codec<I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool>>>
    : IntegerCodec<I, detail::DefaultIntegerName<I>> {};

template <>
struct Codec<bool> {
  static void read(Reader& r, bool& out) { out = r.read_bool(); }
  static void read_value(const Value& v, bool& out) { out = bool_from_value(v); }
  static void write(Writer& w, const bool& v) { w.write_bool(v); }
};

template <>
struct Codec<double> {
  static void read(Reader& r, double& out) { out = r.read_f64(); }
  static void read_value(const Value& v, double& out) { out = f64_from_value(v); }
  static void write(Writer& w, const double& v) { w.write_double(v); }
};

template <>
struct Codec<float> {
  static void read(Reader& r, float& out) { out = r.read_f32(); }
  static void read_value(const Value& v, float& out) { out = f32_from_value(v); }
  static void write(Writer& w, const float& v) { w.write_float(v); }
};

template <>
struct Codec<std::string> {
  static void read(Reader& r, std::string& out) { out = r.read_string(); }
  static void read_value(const Value& v, std::string& out) { out = string_from_value(v); }
  static void write(Writer& w, const std::string& v) { w.write_string(v); }
};

template <>
struct Codec<Value> {
  static void read(Reader& r, Value& out) { out = r.read_value(); }
  static void read_value(const Value& v, Value& out) { out = v; }
  static void write(Writer& w, const Value& v) { w.write_value(v); }
};

// Codec choice for a field: `void` means the default codec of the member type.
template <class C, class V>
using codec_or_default = std::conditional_t<std::is_void_v<C>, Codec<V>, C>;

namespace codec {

// Index-sized unsigned integers: messages expect "usize".
using Usize = IntegerCodec<std::size_t, detail::UsizeName>;

// A JSON array of elements read and written by codec C.
template <class C, class Element>
struct ListOf {
  static void read(Reader& r, std::vector<Element>& out) {
    std::vector<Element> items;
    r.read_array("a sequence", [&] {
      bool first = true;
      while (r.next_element(first)) {
        Element item{};
        C::read(r, item);
        items.push_back(std::move(item));
      }
    });
    out = std::move(items);
  }
  static void read_value(const Value& v, std::vector<Element>& out) {
    if (!v.is_array()) throw invalid_type(found_of(v), "a sequence");
    std::vector<Element> items;
    items.reserve(v.as_array().size());
    for (const Value& element : v.as_array()) {
      Element item{};
      C::read_value(element, item);
      items.push_back(std::move(item));
    }
    out = std::move(items);
  }
  static void write(Writer& w, const std::vector<Element>& v) {
    w.begin_array();
    for (const Element& item : v) C::write(w, item);
    w.end_array();
  }
};

// null (absent) or a value read and written by codec C.
template <class C, class Element>
struct OptionalOf {
  static void read(Reader& r, std::optional<Element>& out) {
    if (r.read_null()) {
      out.reset();
      return;
    }
    Element item{};
    C::read(r, item);
    out = std::move(item);
  }
  static void read_value(const Value& v, std::optional<Element>& out) {
    if (v.is_null()) {
      out.reset();
      return;
    }
    Element item{};
    C::read_value(v, item);
    out = std::move(item);
  }
  static void write(Writer& w, const std::optional<Element>& v) {
    if (v) {
      C::write(w, *v);
    } else {
      w.write_null();
    }
  }
};

using UsizeList = ListOf<Usize, std::size_t>;
using OptionalUsize = OptionalOf<Usize, std::size_t>;

// Objects keyed by text with values read and written by codec C; keys written in ascending byte
// order, a repeated key keeping its last value.
template <class C, class T>
struct TextMapOf {
  using Map = std::map<std::string, T>;
  static void read(Reader& r, Map& out) {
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
  static void read_value(const Value& v, Map& out) {
    if (!v.is_object()) throw invalid_type(found_of(v), "a map");
    Map items;
    for (const auto& [key, element] : v.as_object()) {
      T item{};
      C::read_value(element, item);
      items.insert_or_assign(key, std::move(item));
    }
    out = std::move(items);
  }
  static void write(Writer& w, const Map& v) {
    w.begin_object();
    for (const auto& [key, item] : v) {
      w.key(key);
      C::write(w, item);
    }
    w.end_object();
  }
};

}  // namespace codec

template <class T>
struct Codec<std::vector<T>> : codec::ListOf<Codec<T>, T> {};

template <class T>
struct Codec<std::optional<T>> : codec::OptionalOf<Codec<T>, T> {};

// Objects keyed by text; written in ascending byte order of the keys; a repeated key keeps its
// last value.
template <class T>
struct Codec<std::map<std::string, T>> : codec::TextMapOf<Codec<T>, T> {};

namespace detail {
std::string tuple_expectation(std::size_t size);  // "a tuple of size {}"
std::string array_expectation(std::size_t size);  // "an array of length {}"

// Fixed-length arrays: every element required, extra elements refused.
template <std::size_t N, class ReadText>
void read_fixed(Reader& r, const std::string& expected, ReadText&& read_text) {
  r.read_array(expected, [&] {
    bool first = true;
    for (std::size_t i = 0; i < N; ++i) {
      if (!r.next_element(first)) throw invalid_length(i, expected);
      read_text(i);
    }
  });
}
template <class ReadValue>
void read_fixed_value(const Value& v, std::size_t n, const std::string& expected, ReadValue&& read_value) {
  if (!v.is_array()) throw invalid_type(found_of(v), expected);
  const Array& items = v.as_array();
  for (std::size_t i = 0; i < n; ++i) {
    if (i >= items.size()) throw invalid_length(i, expected);
    read_value(i, items[i]);
  }
  if (items.size() > n) throw invalid_length(items.size(), "fewer elements in array");
}
}  // namespace detail

template <class A, class B>
struct Codec<std::pair<A, B>> {
  static void read(Reader& r, std::pair<A, B>& out) {
    std::pair<A, B> item{};
    detail::read_fixed<2>(r, detail::tuple_expectation(2), [&](std::size_t i) {
      if (i == 0) {
        Codec<A>::read(r, item.first);
      } else {
        Codec<B>::read(r, item.second);
      }
    });
    out = std::move(item);
  }
  static void read_value(const Value& v, std::pair<A, B>& out) {
    std::pair<A, B> item{};
    detail::read_fixed_value(v, 2, detail::tuple_expectation(2), [&](std::size_t i, const Value& e) {
      if (i == 0) {
        Codec<A>::read_value(e, item.first);
      } else {
        Codec<B>::read_value(e, item.second);
      }
    });
    out = std::move(item);
  }
  static void write(Writer& w, const std::pair<A, B>& v) {
    w.begin_array();
    Codec<A>::write(w, v.first);
    Codec<B>::write(w, v.second);
    w.end_array();
  }
};

template <class T, std::size_t N>
struct Codec<std::array<T, N>> {
  static void read(Reader& r, std::array<T, N>& out) {
    std::array<T, N> items{};
    detail::read_fixed<N>(r, detail::array_expectation(N),
                                      [&](std::size_t i) { Codec<T>::read(r, items[i]); });
    out = std::move(items);
  }
  static void read_value(const Value& v, std::array<T, N>& out) {
    std::array<T, N> items{};
    detail::read_fixed_value(v, N, detail::array_expectation(N),
                             [&](std::size_t i, const Value& e) { Codec<T>::read_value(e, items[i]); });
    out = std::move(items);
  }
  static void write(Writer& w, const std::array<T, N>& v) {
    w.begin_array();
    for (const T& item : v) Codec<T>::write(w, item);
    w.end_array();
  }
};

// ---- documents ----

// Reads one value with codec C from the reader, then requires the end of the input (whitespace
// only). Errors still without a position get the reader's.
template <class C, class T>
void read_document_with(Reader& r, T& out) {
  r.located([&] { C::read(r, out); });
  r.finish();
}

// A document of type T from text held in memory.
template <class T, class C = Codec<T>>
T from_text(std::string_view text) {
  Reader r(text);
  T out{};
  read_document_with<C>(r, out);
  return out;
}

// A document of type T from a byte stream (read through an 8192-byte buffer).
template <class T, class C = Codec<T>>
T from_stream(std::istream& in) {
  Reader r(in);
  T out{};
  read_document_with<C>(r, out);
  return out;
}

// T from an already parsed generic value: a repeated key kept its last value when it was parsed;
// failures carry no position.
template <class T, class C = Codec<T>>
T from_value(const Value& value) {
  T out{};
  C::read_value(value, out);
  return out;
}

// The generic value of what the writer produces for `value` (objects then keep their keys sorted,
// non-finite doubles become null).
template <class T, class C = Codec<T>>
Value to_value(const T& value) {
  std::string text;
  Writer w(text, Layout::Compact);
  C::write(w, value);
  return parse(text);
}

template <class T, class C = Codec<T>>
void write_to(std::string& out, const T& value, Layout layout = Layout::Compact) {
  Writer w(out, layout);
  C::write(w, value);
}

// The same text handed to `sink` in pieces of about `chunk` bytes: a saved record's text never has to
// be whole in memory (a text built whole also leaves the freed buffers of its growth behind).
template <class T, class C = Codec<T>>
void stream_to(const TextSink& sink, const T& value, Layout layout, std::size_t chunk = std::size_t{1} << 16) {
  std::string buffer;
  Writer w(buffer, layout, sink, chunk);
  C::write(w, value);
  w.flush();
}

// Compact text (no whitespace).
template <class T, class C = Codec<T>>
std::string to_string(const T& value) {
  std::string out;
  write_to<T, C>(out, value, Layout::Compact);
  return out;
}

// Indented text (two spaces per level, no final newline).
template <class T, class C = Codec<T>>
std::string to_string_pretty(const T& value) {
  std::string out;
  write_to<T, C>(out, value, Layout::Pretty);
  return out;
}

}  // namespace vantrel::json
