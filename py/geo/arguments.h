// Argument shapes of the geo functions beyond the frame's own: tuples of an exact length (points,
// observation rows, edges, panel rows) and dicts with text keys.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "frame/frame.h"

namespace vantrel::py::geo {

// A Python tuple of exactly sizeof...(T) items, each converted as T. Anything but a tuple is a
// TypeError (named after the parameter by the frame); a tuple of another length is ValueError
// "expected tuple of length {}, but got tuple of length {}", which names no parameter.
template <class... T>
struct Tuple {
  std::tuple<T...> values;

  template <std::size_t I>
  const auto& get() const {
    return std::get<I>(values);
  }
};

using Point2 = Tuple<double, double>;

// An optional backend name as the engines take it: a view of the call's own copy.
inline std::optional<std::string_view> backend_view(const std::optional<std::string>& backend) {
  if (!backend) return std::nullopt;
  return std::string_view(*backend);
}

// A function's parameter list: `head`, then `tail`.
inline std::vector<Arg> with(std::vector<Arg> head, const std::vector<Arg>& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

// A dict (or a subclass) whose keys are str, read into a map ordered by the keys' bytes.
template <class V>
struct TextKeyMap {
  std::map<std::string, V> values;
};

namespace detail {
// The tuple's items after the type and length checks (lock held).
PyObject* const* tuple_items(PyObject* object, std::size_t length);
// The (key, value) pairs of a dict, after the type check (lock held).
void for_each_dict_item(PyObject* object, void (*visit)(PyObject* key, PyObject* value, void* context),
                        void* context);
}  // namespace detail

}  // namespace vantrel::py::geo

namespace vantrel::py {

template <class... T>
struct Converter<geo::Tuple<T...>> {
  static constexpr bool known = true;
  static geo::Tuple<T...> load(PyObject* object) {
    PyObject* const* items = geo::detail::tuple_items(object, sizeof...(T));
    return load_items(items, std::index_sequence_for<T...>{});
  }

 private:
  template <std::size_t... I>
  static geo::Tuple<T...> load_items(PyObject* const* items, std::index_sequence<I...>) {
    // Braced initialisation converts the items in order.
    return geo::Tuple<T...>{std::tuple<T...>{Converter<T>::load(items[I])...}};
  }
};

template <class V>
struct Converter<geo::TextKeyMap<V>> {
  static constexpr bool known = true;
  static geo::TextKeyMap<V> load(PyObject* object) {
    geo::TextKeyMap<V> map;
    geo::detail::for_each_dict_item(
        object,
        [](PyObject* key, PyObject* value, void* context) {
          auto& values = static_cast<geo::TextKeyMap<V>*>(context)->values;
          std::string text = Converter<std::string>::load(key);
          values.insert_or_assign(std::move(text), Converter<V>::load(value));
        },
        &map);
    return map;
  }
};

}  // namespace vantrel::py
