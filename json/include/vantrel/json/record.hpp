#pragma once

// Declarative records. A record states its fields once, in declaration order, and gets both read
// paths and the writer from that list:
//
//   struct Point { double x = 0; double y = 1.0; std::optional<std::string> label; };
//
//   inline const auto& json_description(vantrel::json::type_tag<Point>) {  // next to Point (ADL)
//     namespace js = vantrel::json;
//     static const auto d = js::record<Point>("Point",
//         js::required("x", &Point::x),
//         js::defaulted("y", &Point::y),                     // default: Point{}.y
//         js::optional("label", &Point::label).omit_if_absent());
//     return d;
//   }
//
// Then json::from_text<Point>(text), json::from_stream<Point>(in), json::from_value<Point>(v),
// json::to_string(p) and json::to_string_pretty(p) work, and Point can be a field of other records.
//
// Reading: the record is an object (keys in any order, unknown keys skipped without using the
// nesting budget, a known key given twice is "duplicate field `{}`" on the text path, the first
// required field not given is "missing field `{}`") or an array of its fields in declaration
// order (missing trailing fields take their default when defaulted, else "invalid length {},
// expected struct {} with {} elements"). Field kinds:
//   required  - must be given in both forms;
//   defaulted - may be left out in both forms; takes the stated default, or the member's value in
//               a default-constructed record when none is stated;
//   optional  - a std::optional member: may be left out in the object form (absent), must be
//               present (possibly null) in the array form.
// Writing: an object with the keys in declaration order; a field marked omit_if_absent (empty
// optional) or omit_if_empty (empty container) is left out when so.
// A record must be default-constructible; a failed read leaves the target unchanged.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "vantrel/json/codec.hpp"

namespace vantrel::json {

enum class FieldKind { Required, Defaulted, Optional };
enum class Omission { Never, IfAbsent, IfEmpty };

// Expectation texts of a record: "struct Name" and "struct Name with N elements" (or, for the
// fields of a struct variant, "struct variant Enum::Name ...").
struct RecordTexts {
  std::string type;
  std::string length;
  static RecordTexts for_struct(std::string_view name, std::size_t field_count);
  static RecordTexts for_struct_variant(std::string_view enum_name, std::string_view variant, std::size_t field_count);
};

template <class Owner, class Member, class C>
struct Field {
  using owner_type = Owner;
  using member_type = Member;
  using codec = codec_or_default<C, Member>;

  std::string_view name;
  Member Owner::*member;
  FieldKind kind;
  Omission omission = Omission::Never;
  std::optional<Member> default_value{};

  // Leave the key out when the optional member holds no value.
  Field omit_if_absent() const {
    static_assert(requires(const Member& m) { m.has_value(); }, "omit_if_absent needs an optional member");
    Field f = *this;
    f.omission = Omission::IfAbsent;
    return f;
  }
  // Leave the key out when the container member is empty.
  Field omit_if_empty() const {
    static_assert(requires(const Member& m) { m.empty(); }, "omit_if_empty needs a container member");
    Field f = *this;
    f.omission = Omission::IfEmpty;
    return f;
  }

  void read(Reader& r, Owner& target) const { codec::read(r, target.*member); }
  void read_value(const Value& v, Owner& target) const { codec::read_value(v, target.*member); }
  // A field that was not given.
  bool settle_missing(Owner& target) const {
    switch (kind) {
      case FieldKind::Required:
        return false;
      case FieldKind::Defaulted:
        if (default_value) target.*member = *default_value;
        return true;
      case FieldKind::Optional:
        if constexpr (requires(Member& m) { m.reset(); }) (target.*member).reset();
        return true;
    }
    return false;
  }
  bool omitted(const Owner& source) const {
    const Member& m = source.*member;
    if constexpr (requires { m.has_value(); }) {
      if (omission == Omission::IfAbsent) return !m.has_value();
    }
    if constexpr (requires { m.empty(); }) {
      if (omission == Omission::IfEmpty) return m.empty();
    }
    return false;
  }
  void write(Writer& w, const Owner& source) const {
    w.key(name);
    codec::write(w, source.*member);
  }
};

template <class C = void, class Owner, class Member>
Field<Owner, Member, C> required(std::string_view name, Member Owner::*member) {
  return {name, member, FieldKind::Required};
}

template <class C = void, class Owner, class Member>
Field<Owner, Member, C> defaulted(std::string_view name, Member Owner::*member) {
  return {name, member, FieldKind::Defaulted};
}

template <class C = void, class Owner, class Member, class D>
Field<Owner, Member, C> defaulted(std::string_view name, Member Owner::*member, D&& default_value) {
  return {name, member, FieldKind::Defaulted, Omission::Never, std::optional<Member>(std::forward<D>(default_value))};
}

template <class C = void, class Owner, class Member>
Field<Owner, Member, C> optional(std::string_view name, Member Owner::*member) {
  static_assert(requires(Member& m) { m.reset(); m.has_value(); }, "an optional field needs a std::optional member");
  return {name, member, FieldKind::Optional};
}

template <class T, class... Fields>
class RecordDescription {
 public:
  static constexpr std::size_t field_count = sizeof...(Fields);

  RecordDescription(std::string_view name, Fields... fields)
      : name_(name), texts_(RecordTexts::for_struct(name, field_count)), fields_(std::move(fields)...) {}

  std::string_view name() const { return name_; }
  const RecordTexts& texts() const { return texts_; }

  void read(Reader& r, T& out) const { read_as(r, out, texts_); }
  void read_value(const Value& v, T& out) const { read_value_as(v, out, texts_.type, texts_.length, true); }
  void write(Writer& w, const T& v) const {
    w.begin_object();
    std::apply([&](const auto&... f) { ((f.omitted(v) ? void() : f.write(w, v)), ...); }, fields_);
    w.end_object();
  }

  // Text path under the given expectation texts (struct variants use their own).
  void read_as(Reader& r, T& out, const RecordTexts& texts) const {
    T tmp{};
    r.read_compound(
        texts.type, true,
        [&] {
          bool first = true;
          for_each_index([&](std::size_t i, const auto& f) {
            if (r.next_element(first)) {
              f.read(r, tmp);
            } else if (!f.settle_missing(tmp) || f.kind != FieldKind::Defaulted) {
              throw invalid_length(i, texts.length);
            }
          });
        },
        true,
        [&] {
          std::array<bool, field_count> seen{};
          bool first = true;
          std::string key;
          while (r.next_key(first, key)) {
            const std::size_t i = index_of(key);
            if (i == field_count) {
              r.expect_colon();
              r.skip_value();
              continue;
            }
            if (seen[i]) throw duplicate_field(key);
            seen[i] = true;
            r.expect_colon();
            with_field(i, [&](const auto& f) { f.read(r, tmp); });
          }
          settle(tmp, seen);
        });
    out = std::move(tmp);
  }

  // Generic-value path: an object (a repeated key was resolved when the value was parsed), or,
  // when allow_array, an array of the fields in declaration order.
  void read_value_as(const Value& v, T& out, std::string_view wrong_kind_text, std::string_view length_text,
                     bool allow_array) const {
    T tmp{};
    if (v.is_object()) {
      std::array<bool, field_count> seen{};
      for (const auto& member : v.as_object()) {
        const Value& element = member.second;
        const std::size_t i = index_of(member.first);
        if (i == field_count) continue;
        seen[i] = true;
        with_field(i, [&](const auto& f) { f.read_value(element, tmp); });
      }
      settle(tmp, seen);
    } else if (v.is_array() && allow_array) {
      const Array& items = v.as_array();
      for_each_index([&](std::size_t i, const auto& f) {
        if (i < items.size()) {
          f.read_value(items[i], tmp);
        } else if (!f.settle_missing(tmp) || f.kind != FieldKind::Defaulted) {
          throw invalid_length(i, length_text);
        }
      });
      if (items.size() > field_count) throw invalid_length(items.size(), "fewer elements in array");
    } else {
      throw invalid_type(found_of(v), wrong_kind_text);
    }
    out = std::move(tmp);
  }

 private:
  template <class F>
  void for_each_index(F&& f) const {
    std::apply(
        [&](const auto&... field) {
          std::size_t i = 0;
          ((f(i, field), ++i), ...);
        },
        fields_);
  }
  template <class F>
  void with_field(std::size_t index, F&& f) const {
    for_each_index([&](std::size_t i, const auto& field) {
      if (i == index) f(field);
    });
  }
  std::size_t index_of(std::string_view key) const {
    std::size_t found = field_count;
    for_each_index([&](std::size_t i, const auto& field) {
      if (found == field_count && field.name == key) found = i;
    });
    return found;
  }
  void settle(T& tmp, const std::array<bool, field_count>& seen) const {
    for_each_index([&](std::size_t i, const auto& f) {
      if (!seen[i] && !f.settle_missing(tmp)) throw missing_field(f.name);
    });
  }

  std::string_view name_;
  RecordTexts texts_;
  std::tuple<Fields...> fields_;
};

template <class T, class... Fields>
RecordDescription<T, Fields...> record(std::string_view name, Fields... fields) {
  static_assert((std::is_same_v<typename Fields::owner_type, T> && ...), "every field must be a member of the record");
  return RecordDescription<T, Fields...>(name, std::move(fields)...);
}

}  // namespace vantrel::json
