// The error classes of the computing components, registered for conversion at the boundary.
#pragma once

namespace vantrel::py::module {

// Registers every component's error class (each becomes ValueError with its display text; the I/O
// cases raised by file jobs become OSError).
void register_component_errors();

}  // namespace vantrel::py::module
