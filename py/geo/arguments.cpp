#include "geo/arguments.h"

namespace vantrel::py::geo::detail {

PyObject* const* tuple_items(PyObject* object, std::size_t length) { return py::tuple_items(object, length); }

void for_each_dict_item(PyObject* object, void (*visit)(PyObject* key, PyObject* value, void* context),
                        void* context) {
  if (!PyDict_Check(object)) throw wrong_type(object, "PyDict");
  // A converter may run Python code (__float__, __index__) that changes the dict; the items are
  // taken from a snapshot so the walk stays valid.
  Ref items = check(PyDict_Items(object));
  const Py_ssize_t size = PyList_GET_SIZE(items.get());
  for (Py_ssize_t i = 0; i < size; ++i) {
    PyObject* pair = PyList_GET_ITEM(items.get(), i);
    visit(PyTuple_GET_ITEM(pair, 0), PyTuple_GET_ITEM(pair, 1), context);
  }
}

}  // namespace vantrel::py::geo::detail
