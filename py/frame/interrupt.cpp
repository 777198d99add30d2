#include "frame/interrupt.h"

#include <chrono>

#include <vantrel/accel/interrupt.hpp>

#include "frame/errors.h"
#include "frame/handle.h"

namespace vantrel::py {

namespace {

using Clock = std::chrono::steady_clock;
constexpr Clock::duration poll_interval = std::chrono::milliseconds(20);

// Per thread: the state saved by the innermost release of the lock, when last polled, and the
// exception a signal handler raised while the lock was released.
thread_local PyThreadState* released_state = nullptr;
thread_local Clock::time_point last_poll{};
thread_local PyObject* kept_type = nullptr;
thread_local PyObject* kept_value = nullptr;
thread_local PyObject* kept_traceback = nullptr;

bool due_for_poll() {
  const Clock::time_point now = Clock::now();
  if (now - last_poll < poll_interval) return false;
  last_poll = now;
  return true;
}

// Lock held: runs the signal handlers (only on the main thread; elsewhere this returns 0 at once)
// and keeps what they raised.
bool check_signals() {
  const bool raised = PyErr_CheckSignals() != 0;
  if (raised && kept_type == nullptr) PyErr_Fetch(&kept_type, &kept_value, &kept_traceback);
  PyErr_Clear();
  return raised || kept_type != nullptr;
}

bool poll_python_interrupt() {
  if (released_state == nullptr) {
    // Some functions compute without releasing the lock; their thread still holds it and can run
    // the handlers. A pool worker has no interpreter state and never holds the lock.
    if (PyGILState_GetThisThreadState() == nullptr || !PyGILState_Check()) return false;
    // An error the caller has pending is not ours to clear.
    if (PyErr_Occurred() != nullptr) return kept_type != nullptr;
    return due_for_poll() && check_signals();
  }
  if (!due_for_poll()) return false;
  PyEval_RestoreThread(released_state);
  const bool stop = check_signals();
  released_state = PyEval_SaveThread();
  return stop;
}

}  // namespace

PyThreadState* enter_released_region(PyThreadState* state) noexcept {
  PyThreadState* outer = released_state;
  released_state = state;
  return outer;
}

void leave_released_region(PyThreadState* outer) noexcept { released_state = outer; }

void stop_if_interrupt_taken() {
  if (kept_type != nullptr) throw accel::Interrupted();
}

PyObject* raise_taken_interrupt(PyObject* result) noexcept {
  if (kept_type == nullptr) return result;
  Py_XDECREF(result);
  PyErr_Clear();
  restore_interrupt_exception();
  return nullptr;
}

void install_interrupt_poll() noexcept { accel::set_interrupt_poll(&poll_python_interrupt); }

void restore_interrupt_exception() noexcept {
  if (kept_type != nullptr) {
    PyErr_Restore(kept_type, kept_value, kept_traceback);
    kept_type = kept_value = kept_traceback = nullptr;
  } else {
    PyErr_SetNone(PyExc_KeyboardInterrupt);
  }
}

}  // namespace vantrel::py
