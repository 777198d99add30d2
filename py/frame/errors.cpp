#include "frame/errors.h"

#include <new>
#include <typeinfo>

#include <vantrel/accel/interrupt.hpp>

#include "frame/component_errors.h"
#include "frame/interrupt.h"

namespace vantrel::py {
namespace {

constexpr const char* kNothingPending = "attempted to fetch exception but none was set";
constexpr const char* kPanicWithoutText = "native code panicked without a message";
constexpr const char* kPanicDoc =
    "Raised when native code called from Python fails.\n\n"
    "Like SystemExit, it derives from BaseException, so that it normally propagates to the top of\n"
    "the program instead of being caught by handlers for Exception.";

// The pending exception as one object, on every supported Python version.
Ref take_raised_exception() {
#if PY_VERSION_HEX >= 0x030C0000
  return Ref::steal(PyErr_GetRaisedException());
#else
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  if (type == nullptr) return {};
  PyErr_NormalizeException(&type, &value, &traceback);
  if (traceback != nullptr && value != nullptr) PyException_SetTraceback(value, traceback);
  Py_XDECREF(type);
  Py_XDECREF(traceback);
  return Ref::steal(value);
#endif
}

void set_raised_exception(Ref exception) {
#if PY_VERSION_HEX >= 0x030C0000
  PyErr_SetRaisedException(exception.release());
#else
  PyObject* value = exception.release();
  PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(value));
  Py_INCREF(type);
  PyErr_Restore(type, value, PyException_GetTraceback(value));
#endif
}

PyObject* class_of(ExceptionKind kind) {
  switch (kind) {
    case ExceptionKind::ValueError: return PyExc_ValueError;
    case ExceptionKind::RuntimeError: return PyExc_RuntimeError;
    case ExceptionKind::OSError: return PyExc_OSError;
    case ExceptionKind::TypeError: return PyExc_TypeError;
    case ExceptionKind::SystemError: return PyExc_SystemError;
    case ExceptionKind::ImportError: return PyExc_ImportError;
    case ExceptionKind::MemoryError: return PyExc_MemoryError;
    case ExceptionKind::OverflowError: return PyExc_OverflowError;
    case ExceptionKind::Panic: return panic_exception_type();
    case ExceptionKind::Fetched: break;
  }
  return nullptr;
}

std::string string_of(PyObject* object) {
  Ref text = Ref::steal(PyObject_Str(object));
  if (!text) throw DeferredException::fetch();
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(text.get(), &size);
  if (data == nullptr) throw DeferredException::fetch();
  return std::string(data, static_cast<size_t>(size));
}

}  // namespace

DeferredException::DeferredException(ExceptionKind kind, std::string message)
    : kind_(kind), message_(std::move(message)) {}

DeferredException DeferredException::fetch() {
  Ref raised = take_raised_exception();
  if (!raised) return DeferredException(ExceptionKind::SystemError, kNothingPending);
  DeferredException result(ExceptionKind::Fetched, std::string());
  result.fetched_ = std::move(raised);
  return result;
}

std::string DeferredException::text() const {
  if (kind_ != ExceptionKind::Fetched) return message_;
  return string_of(fetched_.get());
}

bool DeferredException::is_exactly_type_error() const {
  return is_exactly(ExceptionKind::TypeError, PyExc_TypeError);
}

bool DeferredException::is_exactly(ExceptionKind kind, PyObject* type) const {
  if (kind_ == kind) return true;
  return kind_ == ExceptionKind::Fetched &&
         Py_TYPE(fetched_.get()) == reinterpret_cast<PyTypeObject*>(type);
}

DeferredException DeferredException::for_argument(std::string_view name) && {
  ExceptionKind kind = ExceptionKind::TypeError;
  if (!is_exactly_type_error()) {
    if (!is_exactly(ExceptionKind::OverflowError, PyExc_OverflowError)) return std::move(*this);
    kind = ExceptionKind::OverflowError;
  }
  std::string inner;
  try {
    inner = text();
  } catch (DeferredException& unreadable) {
    return std::move(unreadable);
  }
  DeferredException wrapped(kind, "argument '" + std::string(name) + "': " + inner);
  if (kind_ == ExceptionKind::Fetched) {
    wrapped.cause_ = Ref::steal(PyException_GetCause(fetched_.get()));
  } else {
    wrapped.cause_ = std::move(cause_);
  }
  return wrapped;
}

DeferredException&& DeferredException::caused_by(DeferredException cause) && {
  std::move(cause).restore();
  cause_ = take_raised_exception();
  return std::move(*this);
}

void DeferredException::restore() && noexcept {
  if (kind_ == ExceptionKind::Fetched) {
    set_raised_exception(std::move(fetched_));
    return;
  }
  if (kind_ == ExceptionKind::MemoryError && message_.empty()) {
    PyErr_NoMemory();
    return;
  }
  PyObject* type = class_of(kind_);
  if (type == nullptr) return;  // the panic class could not be created; its error is set
  // Component messages may carry bytes from outside (paths, ids): never lose the failure to a
  // decoding error.
  Ref message = Ref::steal(PyUnicode_DecodeUTF8(
      message_.data(), static_cast<Py_ssize_t>(message_.size()), "replace"));
  if (!message) return;
  if (!cause_) {
    PyErr_SetObject(type, message.get());
    return;
  }
  Ref exception = Ref::steal(PyObject_CallOneArg(type, message.get()));
  if (!exception) return;
  PyException_SetCause(exception.get(), cause_.release());
  set_raised_exception(std::move(exception));
}

DeferredException value_error_from_string(std::string message) {
  return DeferredException(ExceptionKind::ValueError, std::move(message));
}
DeferredException value_error_from_literal(const char* message) {
  return DeferredException(ExceptionKind::ValueError, message);
}
DeferredException runtime_error_from_string(std::string message) {
  return DeferredException(ExceptionKind::RuntimeError, std::move(message));
}
DeferredException runtime_error_from_literal(const char* message) {
  return DeferredException(ExceptionKind::RuntimeError, message);
}
DeferredException os_error_from_string(std::string message) {
  return DeferredException(ExceptionKind::OSError, std::move(message));
}
DeferredException type_error_from_string(std::string message) {
  return DeferredException(ExceptionKind::TypeError, std::move(message));
}
DeferredException panic_from_string(std::string message) {
  return DeferredException(ExceptionKind::Panic, std::move(message));
}

DeferredException wrong_type(PyObject* object, std::string_view expected) {
  std::string type_name = "<failed to extract type name>";
  Ref qualname = Ref::steal(
      PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(object)), "__qualname__"));
  const char* text = nullptr;
  if (qualname && PyUnicode_Check(qualname.get())) text = PyUnicode_AsUTF8(qualname.get());
  if (text != nullptr) {
    type_name = text;
  } else {
    PyErr_Clear();
  }
  return type_error_from_string("'" + type_name + "' object cannot be converted to '" +
                                std::string(expected) + "'");
}

Ref check(PyObject* result) {
  if (result == nullptr) throw DeferredException::fetch();
  return Ref::steal(result);
}

void check_status(int status) {
  if (status < 0) throw DeferredException::fetch();
}

PyObject* panic_exception_type() noexcept {
  // Created under the interpreter lock, which serialises first use; never released.
  static PyObject* type = nullptr;
  if (type == nullptr) {
    type = PyErr_NewExceptionWithDoc("vantrel._native.PanicException", kPanicDoc,
                                     PyExc_BaseException, nullptr);
  }
  return type;
}

void restore_current_exception() noexcept {
  try {
    try {
      throw;
    } catch (DeferredException& failure) {
      std::move(failure).restore();
    } catch (const std::bad_alloc& failure) {
      // A refusal of a request too large to hold says what was too large; the library's own
      // allocation failures carry only their type's name, which tells the user nothing.
      if (typeid(failure) == typeid(std::bad_alloc) || typeid(failure) == typeid(std::bad_array_new_length)) {
        PyErr_NoMemory();
      } else {
        PyErr_SetString(PyExc_MemoryError, failure.what());
      }
    } catch (const accel::Interrupted&) {
      restore_interrupt_exception();
    } catch (const std::exception& error) {
      std::optional<DeferredException> converted = convert_registered_error(error);
      if (converted) {
        std::move(*converted).restore();
      } else {
        const char* what = error.what();
        panic_from_string(what != nullptr && *what != '\0' ? what : kPanicWithoutText).restore();
      }
    } catch (...) {
      panic_from_string(kPanicWithoutText).restore();
    }
  } catch (...) {
    // Building the message itself failed (memory exhausted): the call must still fail.
    PyErr_NoMemory();
  }
}

}  // namespace vantrel::py
