// Temporary module entry; replaced by the frame's entry and registration table.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

static PyModuleDef vantrel_native_module = {PyModuleDef_HEAD_INIT, "_native", "", 0,
                                            nullptr, nullptr, nullptr, nullptr, nullptr};

PyMODINIT_FUNC PyInit__native() { return PyModule_Create2(&vantrel_native_module, 1013); }
