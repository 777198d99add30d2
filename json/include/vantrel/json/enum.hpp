#pragma once

// Externally tagged enums.
//
// A variant without fields is written as its name, a bare JSON string, and read from that string
// or from an object whose only key names it with the value null. A variant with fields is an
// object whose only key names it: a newtype variant holds one value (often a record, which may
// then be an object or an array), a struct variant holds its fields as a record under the
// expectation texts "struct variant Enum::Name".
//
// Enums without fields, as C++ scoped enums:
//
//   enum class Kernel { Linear, Gaussian };
//   inline const auto& json_description(vantrel::json::type_tag<Kernel>) {
//     static const auto d = vantrel::json::unit_enum<Kernel>("Kernel", {
//         {"Linear", Kernel::Linear}, {"triangular", Kernel::Linear, true /* read-only alias */},
//         {"Gaussian", Kernel::Gaussian}});
//     return d;
//   }
//
// Enums with fields, as a std::variant of one type per variant (or a class deriving from one that
// keeps the variant's constructors and assignments):
//
//   struct L2 {};  struct Huber { double delta = 1.0; };  struct Bins { std::uint64_t bins = 0; };
//   using Loss = std::variant<L2, Huber, Bins>;
//   inline const auto& json_description(vantrel::json::type_tag<Loss>) {
//     namespace js = vantrel::json;
//     static const auto d = js::variant_enum<Loss>("Loss",
//         js::unit_variant<L2>("L2"),
//         js::newtype_variant<Huber>("Huber"),      // Huber has its own record description
//         js::struct_variant<Bins>("Histogram"));   // Bins' fields, read as the variant's fields
//     return d;
//   }

#include <cstddef>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "vantrel/json/codec.hpp"
#include "vantrel/json/record.hpp"

namespace vantrel::json {

// ---- enums without fields ----

template <class E>
struct UnitName {
  std::string_view name;
  E value;
  bool alias = false;  // accepted when read, never written
};

template <class E>
class UnitEnumDescription {
 public:
  UnitEnumDescription(std::string_view name, std::initializer_list<UnitName<E>> names)
      : name_(name), entries_(names) {
    for (const auto& entry : entries_) names_.push_back(entry.name);
  }

  std::string_view name() const { return name_; }

  void read(Reader& r, E& out) const {
    std::size_t index = 0;
    r.read_enum([&](std::string_view n) { return index = resolve(n); }, [](std::size_t) {},
                [&](std::size_t) { r.read_unit(); });
    out = entries_[index].value;
  }
  void read_value(const Value& v, E& out) const {
    if (v.is_string()) {
      out = entries_[resolve(v.as_string())].value;
      return;
    }
    if (!v.is_object()) throw invalid_type(found_of(v), "string or map");
    const Object& object = v.as_object();
    if (object.size() != 1) throw invalid_value(found::map(), "map with a single key");
    const std::size_t index = resolve(object.begin()->first);
    unit_from_value(object.begin()->second);
    out = entries_[index].value;
  }
  void write(Writer& w, const E& v) const { w.write_string(name_of(v)); }

  std::string_view name_of(const E& v) const {
    for (const auto& entry : entries_) {
      if (!entry.alias && entry.value == v) return entry.name;
    }
    throw std::logic_error("enum value without a JSON name in " + std::string(name_));
  }

  std::size_t resolve(std::string_view n) const {
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      if (entries_[i].name == n) return i;
    }
    throw unknown_variant(n, names_.data(), names_.size());
  }

 private:
  std::string_view name_;
  std::vector<UnitName<E>> entries_;
  std::vector<std::string_view> names_;
};

template <class E>
UnitEnumDescription<E> unit_enum(std::string_view name, std::initializer_list<UnitName<E>> names) {
  return UnitEnumDescription<E>(name, names);
}

// ---- enums with fields ----

enum class VariantShape { Unit, Newtype, Struct };

template <class Alt, VariantShape S, class C = void>
struct VariantSpec {
  using type = Alt;
  using codec_type = C;
  static constexpr VariantShape shape = S;
  std::string_view name;
};

template <class Alt>
VariantSpec<Alt, VariantShape::Unit> unit_variant(std::string_view name) {
  return {name};
}
// The payload is read and written by codec C (default: Codec<Alt>).
template <class Alt, class C = void>
VariantSpec<Alt, VariantShape::Newtype, C> newtype_variant(std::string_view name) {
  return {name};
}
// Alt's json_description must return the RecordDescription itself (not a type-erased wrapper):
// its fields become the variant's fields, read under the variant's own expectation texts.
template <class Alt>
VariantSpec<Alt, VariantShape::Struct> struct_variant(std::string_view name) {
  return {name};
}

namespace detail {
template <class... A>
std::variant<A...>& as_std_variant(std::variant<A...>& v) {
  return v;
}
template <class... A>
const std::variant<A...>& as_std_variant(const std::variant<A...>& v) {
  return v;
}
}  // namespace detail

template <class V, class... Specs>
class VariantEnumDescription {
 public:
  static constexpr std::size_t variant_count = sizeof...(Specs);

  VariantEnumDescription(std::string_view name, Specs... specs) : name_(name), specs_(std::move(specs)...) {
    std::apply([&](const auto&... s) { (names_.push_back(s.name), ...); }, specs_);
    std::apply(
        [&](const auto&... s) {
          (texts_.push_back(RecordTexts::for_struct_variant(
               name_, s.name,
               field_count_of<typename std::remove_cvref_t<decltype(s)>::type, std::remove_cvref_t<decltype(s)>::shape>())),
           ...);
        },
        specs_);
  }

  std::string_view name() const { return name_; }

  void read(Reader& r, V& out) const {
    r.read_enum([&](std::string_view n) { return resolve(n); },
                [&](std::size_t index) {
                  with_spec(index, [&](std::size_t, const auto& spec) {
                    using S = std::remove_cvref_t<decltype(spec)>;
                    if constexpr (S::shape == VariantShape::Unit) {
                      out = typename S::type{};
                    } else {
                      throw invalid_type(found::unit_variant(),
                                         S::shape == VariantShape::Newtype ? "newtype variant" : "struct variant");
                    }
                  });
                },
                [&](std::size_t index) {
                  with_spec(index, [&](std::size_t i, const auto& spec) {
                    using S = std::remove_cvref_t<decltype(spec)>;
                    using Alt = typename S::type;
                    if constexpr (S::shape == VariantShape::Unit) {
                      r.read_unit();
                      out = Alt{};
                    } else if constexpr (S::shape == VariantShape::Newtype) {
                      Alt payload{};
                      codec_or_default<typename S::codec_type, Alt>::read(r, payload);
                      out = std::move(payload);
                    } else {
                      Alt payload{};
                      json_description(type_tag<Alt>{}).read_as(r, payload, texts_[i]);
                      out = std::move(payload);
                    }
                  });
                });
  }

  void read_value(const Value& v, V& out) const {
    if (v.is_string()) {
      with_spec(resolve(v.as_string()), [&](std::size_t, const auto& spec) {
        using S = std::remove_cvref_t<decltype(spec)>;
        if constexpr (S::shape == VariantShape::Unit) {
          out = typename S::type{};
        } else {
          throw invalid_type(found::unit_variant(),
                             S::shape == VariantShape::Newtype ? "newtype variant" : "struct variant");
        }
      });
      return;
    }
    if (!v.is_object()) throw invalid_type(found_of(v), "string or map");
    const Object& object = v.as_object();
    if (object.size() != 1) throw invalid_value(found::map(), "map with a single key");
    const Value& body = object.begin()->second;
    with_spec(resolve(object.begin()->first), [&](std::size_t, const auto& spec) {
      using S = std::remove_cvref_t<decltype(spec)>;
      using Alt = typename S::type;
      if constexpr (S::shape == VariantShape::Unit) {
        unit_from_value(body);
        out = Alt{};
      } else if constexpr (S::shape == VariantShape::Newtype) {
        Alt payload{};
        codec_or_default<typename S::codec_type, Alt>::read_value(body, payload);
        out = std::move(payload);
      } else {
        Alt payload{};
        json_description(type_tag<Alt>{}).read_value_as(body, payload, "struct variant", "struct variant", false);
        out = std::move(payload);
      }
    });
  }

  void write(Writer& w, const V& v) const {
    std::visit(
        [&](const auto& alt) {
          using Alt = std::remove_cvref_t<decltype(alt)>;
          bool written = false;
          std::apply(
              [&](const auto&... spec) {
                ((written = written || write_if<Alt>(w, alt, spec)), ...);
              },
              specs_);
          if (!written) throw std::logic_error("enum variant without a JSON name in " + std::string(name_));
        },
        detail::as_std_variant(v));
  }

  std::size_t resolve(std::string_view n) const {
    for (std::size_t i = 0; i < names_.size(); ++i) {
      if (names_[i] == n) return i;
    }
    throw unknown_variant(n, names_.data(), names_.size());
  }

 private:
  template <class Alt, VariantShape S>
  static constexpr std::size_t field_count_of() {
    if constexpr (S == VariantShape::Struct) {
      return std::remove_cvref_t<decltype(json_description(type_tag<Alt>{}))>::field_count;
    } else {
      return 0;
    }
  }

  template <class F>
  void with_spec(std::size_t index, F&& f) const {
    std::apply(
        [&](const auto&... spec) {
          std::size_t i = 0;
          ((i == index ? (f(i, spec), ++i) : ++i), ...);
        },
        specs_);
  }

  template <class Alt, class Spec>
  bool write_if(Writer& w, const Alt& alt, const Spec& spec) const {
    if constexpr (!std::is_same_v<typename Spec::type, Alt>) {
      return false;
    } else if constexpr (Spec::shape == VariantShape::Unit) {
      w.write_string(spec.name);
      return true;
    } else {
      w.begin_object();
      w.key(spec.name);
      if constexpr (Spec::shape == VariantShape::Newtype) {
        codec_or_default<typename Spec::codec_type, Alt>::write(w, alt);
      } else {
        json_description(type_tag<Alt>{}).write(w, alt);
      }
      w.end_object();
      return true;
    }
  }

  std::string_view name_;
  std::tuple<Specs...> specs_;
  std::vector<std::string_view> names_;
  std::vector<RecordTexts> texts_;
};

template <class V, class... Specs>
VariantEnumDescription<V, Specs...> variant_enum(std::string_view name, Specs... specs) {
  return VariantEnumDescription<V, Specs...>(name, std::move(specs)...);
}

}  // namespace vantrel::json
