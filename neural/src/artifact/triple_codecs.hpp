#pragma once

// Records of three unsigned 64-bit integers written as JSON arrays [a, b, c]: the edge-type
// triples [source type, relation, target type] and the typed edges [source, target, relation].
// A shorter array is "invalid length {}, expected a tuple of size 3"; a longer one fails at its
// fourth element ("trailing characters" when read from text).

#include <array>
#include <cstdint>
#include <limits>
#include <string>

#include "vantrel/json/codec.hpp"
#include "vantrel/json/error.hpp"
#include "vantrel/neural/graphsage/hetero_graph.hpp"

namespace vantrel::neural::detail {

// Fields names the three members in their array order.
template <class T, class Fields>
struct U64TripleCodec {
  static constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();

  static void read(json::Reader& r, T& out) {
    T t{};
    json::detail::read_fixed<3>(r, json::detail::tuple_expectation(3),
                                [&](std::size_t i) { t.*Fields::members[i] = r.read_unsigned(max, "u64"); });
    out = t;
  }
  static void read_value(const json::Value& v, T& out) {
    const std::string expected = json::detail::tuple_expectation(3);
    if (!v.is_array()) throw json::invalid_type(json::found_of(v), expected);
    const json::Array& items = v.as_array();
    if (items.size() < 3) throw json::invalid_length(items.size(), expected);
    if (items.size() > 3) throw json::invalid_length(items.size(), "3 elements in sequence");
    T t{};
    for (std::size_t i = 0; i < 3; ++i) t.*Fields::members[i] = json::unsigned_from_value(items[i], max, "u64");
    out = t;
  }
  static void write(json::Writer& w, const T& t) {
    w.begin_array();
    for (const auto member : Fields::members) w.write_integer(t.*member);
    w.end_array();
  }
};

struct RelationTypeTripleFields {
  static constexpr std::array<std::uint64_t RelationTypeTriple::*, 3> members{
      &RelationTypeTriple::source_type, &RelationTypeTriple::relation, &RelationTypeTriple::target_type};
};
struct HeteroTypedEdgeFields {
  static constexpr std::array<std::uint64_t HeteroTypedEdge::*, 3> members{
      &HeteroTypedEdge::source, &HeteroTypedEdge::target, &HeteroTypedEdge::relation};
};

using RelationTypeTripleCodec = U64TripleCodec<RelationTypeTriple, RelationTypeTripleFields>;
using HeteroTypedEdgeCodec = U64TripleCodec<HeteroTypedEdge, HeteroTypedEdgeFields>;
using RelationTypeTripleListCodec = json::codec::ListOf<RelationTypeTripleCodec, RelationTypeTriple>;
using HeteroTypedEdgeListCodec = json::codec::ListOf<HeteroTypedEdgeCodec, HeteroTypedEdge>;

}  // namespace vantrel::neural::detail
