#pragma once

namespace vantrel::core {

// A natural boundary of a long computation (a boosting round, a selection candidate): stops it,
// by throwing the accelerator's Interrupted, when the host asked to stop (see
// vantrel/accel/interrupt.hpp). Call it only where nothing the computation changes has been
// replaced yet.
void interruption_point();

}  // namespace vantrel::core
