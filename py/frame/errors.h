// Failures of Python-facing calls. Binding code throws a DeferredException (or lets a component's
// exception escape); the boundary of every call turns whatever was thrown into one Python exception.
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "frame/handle.h"

namespace vantrel::py {

enum class ExceptionKind {
  ValueError,
  RuntimeError,
  OSError,
  TypeError,
  SystemError,
  ImportError,
  MemoryError,
  OverflowError,
  Panic,    // the module's panic exception, derived from BaseException
  Fetched,  // an exception the interpreter raised, carried as it is
};

// An exception class and its message. Apart from Fetched (and a cause), it holds no Python object,
// so it can be created, moved and dropped on any thread; the Python exception is built when it is
// restored. Fetching, checking and restoring need the interpreter lock.
class DeferredException {
 public:
  DeferredException(ExceptionKind kind, std::string message);

  // Takes the interpreter's pending exception (lock held); SystemError when none is pending.
  static DeferredException fetch();

  ExceptionKind kind() const noexcept { return kind_; }
  // The message; for a fetched exception its string form (lock held).
  std::string text() const;
  bool is_exactly_type_error() const;

  // The rule for a parameter whose conversion failed: exactly TypeError or exactly OverflowError (a
  // negative or too large integer) becomes the same class with "argument '{name}': {text}",
  // keeping the inner exception's cause; anything else passes unchanged.
  DeferredException for_argument(std::string_view name) &&;

  // Makes `cause` (raised now to obtain its exception object) the __cause__ of this exception
  // (lock held).
  DeferredException&& caused_by(DeferredException cause) &&;

  // Sets the Python exception (lock held). Never throws; when even the message cannot be built
  // the interpreter's own error (MemoryError) is left set instead.
  void restore() && noexcept;

 private:
  // Of `kind`, or a fetched exception whose class is exactly `type`.
  bool is_exactly(ExceptionKind kind, PyObject* type) const;

  ExceptionKind kind_;
  std::string message_;
  Ref fetched_;  // the exception instance, for Fetched
  Ref cause_;    // becomes __cause__ when raised
};

DeferredException value_error_from_string(std::string message);
DeferredException value_error_from_literal(const char* message);
DeferredException runtime_error_from_string(std::string message);
DeferredException runtime_error_from_literal(const char* message);
DeferredException os_error_from_string(std::string message);
DeferredException type_error_from_string(std::string message);
DeferredException panic_from_string(std::string message);

// "'{type}' object cannot be converted to '{expected}'" for `object` (lock held).
DeferredException wrong_type(PyObject* object, std::string_view expected);

// Throws the pending Python exception when `result` is null; otherwise takes ownership of it.
Ref check(PyObject* result);
// Throws the pending Python exception when `status` is negative.
void check_status(int status);

// The panic exception class, created on first use (lock held); null with an exception set if it
// cannot be created.
PyObject* panic_exception_type() noexcept;

// Call from a catch (...) block at a Python-facing boundary (lock held): sets the Python exception
// for whatever is being handled. A DeferredException is raised as it is; std::bad_alloc becomes
// MemoryError (with the text of an engine's refusal of a size, accel::CapacityExceeded); a registered component error becomes its class with what() as the message; any other
// exception becomes the panic exception.
void restore_current_exception() noexcept;

// At the end of a Python-facing call (lock held): `result` as it is, unless a poll on this thread
// took a KeyboardInterrupt that has not been raised; then that is raised instead of the result or
// of the call's own error, and null returned.
PyObject* raise_taken_interrupt(PyObject* result) noexcept;

// Runs `body` as a Python-facing call: its result, or null with the Python exception set.
template <class Body>
PyObject* guarded(Body&& body) noexcept {
  try {
    return raise_taken_interrupt(std::forward<Body>(body)());
  } catch (...) {
    restore_current_exception();
    return raise_taken_interrupt(nullptr);
  }
}

}  // namespace vantrel::py
