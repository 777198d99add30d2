// Owning Python references and the scoped release of the interpreter lock.
#pragma once

#include <type_traits>
#include <utility>

#include "frame/python.h"

namespace vantrel::py {

// Bookkeeping of the interrupt poll (interrupt.cpp): the thread state saved by the innermost release
// on this thread. Returns the one it replaces.
PyThreadState* enter_released_region(PyThreadState* state) noexcept;
void leave_released_region(PyThreadState* outer) noexcept;

// Throws the engines' Interrupted when a poll on this thread took a KeyboardInterrupt that nothing
// has raised yet: a computation that ends after its poll took the signal must not look finished.
void stop_if_interrupt_taken();

// Owns one strong reference. Copying takes another reference, so copies need the interpreter lock.
class Ref {
 public:
  Ref() = default;
  static Ref steal(PyObject* object) noexcept { return Ref(object); }
  static Ref borrow(PyObject* object) noexcept {
    Py_XINCREF(object);
    return Ref(object);
  }
  Ref(const Ref& other) noexcept : object_(other.object_) { Py_XINCREF(object_); }
  Ref(Ref&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  Ref& operator=(Ref other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  ~Ref() { Py_XDECREF(object_); }

  PyObject* get() const noexcept { return object_; }
  PyObject* release() noexcept { return std::exchange(object_, nullptr); }
  explicit operator bool() const noexcept { return object_ != nullptr; }

 private:
  explicit Ref(PyObject* object) noexcept : object_(object) {}
  PyObject* object_ = nullptr;
};

// Releases the interpreter lock for its lifetime: wrap the computation of a call in one, never code
// that touches Python objects. The lock is taken back even when the computation throws.
// While it is released, a pending KeyboardInterrupt can stop the computation (interrupt.h).
class GilRelease {
 public:
  GilRelease() noexcept : state_(PyEval_SaveThread()), outer_(enter_released_region(state_)) {}
  ~GilRelease() {
    leave_released_region(outer_);
    PyEval_RestoreThread(state_);
  }
  GilRelease(const GilRelease&) = delete;
  GilRelease& operator=(const GilRelease&) = delete;

 private:
  PyThreadState* state_;
  PyThreadState* outer_;
};

// Runs `work` with the interpreter lock released and returns its result. When a poll took a
// KeyboardInterrupt during the work, the work counts as interrupted even if it ran to its end, so
// the caller replaces nothing with its result.
template <class Work>
decltype(auto) without_gil(Work&& work) {
  GilRelease release;
  if constexpr (std::is_void_v<decltype(std::forward<Work>(work)())>) {
    std::forward<Work>(work)();
    stop_if_interrupt_taken();
  } else {
    decltype(auto) result = std::forward<Work>(work)();
    stop_if_interrupt_taken();
    return result;
  }
}

}  // namespace vantrel::py
