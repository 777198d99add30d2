// The one place that includes the CPython headers, so every frame file sees the same settings.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>
