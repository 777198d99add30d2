#include "boosting/flag.h"

#include <string_view>

namespace vantrel::py {

boosting::Flag Converter<boosting::Flag>::load(PyObject* object) {
  if (object == Py_True) return {true};
  if (object == Py_False) return {false};
  const std::string_view type_name(Py_TYPE(object)->tp_name);
  if (type_name == "numpy.bool" || type_name == "numpy.bool_") {
    const int truth = PyObject_IsTrue(object);
    if (truth < 0) throw DeferredException::fetch();
    return {truth != 0};
  }
  throw wrong_type(object, "bool");
}

}  // namespace vantrel::py
