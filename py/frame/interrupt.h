// Ctrl-C during a long computation. The engines call accel::check_interrupt() at their natural
// boundaries; on the thread that released the interpreter lock for the call, the poll installed here
// takes the lock back now and then (at most every 20 ms), lets Python run its signal handlers and,
// when one raised (KeyboardInterrupt), keeps that exception and asks the engine to stop. A call
// that computes while holding the lock is polled the same way, without giving the lock up. The call's
// boundary then raises the kept exception instead of the engine's Interrupted, and the object the
// call was changing is left as it was, since the engines replace state only once they succeed.
// A taken signal is never dropped: should the computation end without stopping (its Interrupted
// caught on the way, or thrown in work that another call started), the end of the released region
// stops the call (without_gil, handle.h) and the call's boundary raises the kept exception in place
// of its result or error (raise_taken_interrupt, errors.h).
#pragma once

#include "frame/python.h"

namespace vantrel::py {

// Installs the poll into the engines; called once when the module is created.
void install_interrupt_poll() noexcept;

// At the boundary (lock held), for an engine's Interrupted: restores the exception the poll kept,
// or raises KeyboardInterrupt when there is none.
void restore_interrupt_exception() noexcept;

}  // namespace vantrel::py
