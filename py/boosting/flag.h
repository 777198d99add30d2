// A boolean option that also takes a NumPy boolean scalar.
#pragma once

#include "frame/convert.h"

namespace vantrel::py::boosting {

struct Flag {
  bool value = false;
};

}  // namespace vantrel::py::boosting

namespace vantrel::py {

template <>
struct Converter<boosting::Flag> {
  static constexpr bool known = true;
  static boosting::Flag load(PyObject* object);
};

}  // namespace vantrel::py
