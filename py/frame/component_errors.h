// Conversion of the computing components' errors. Each component has one exception class whose
// what() is its display text; every case of it becomes ValueError with that text. The frame does not
// know the components: the module registers each error class once at import, and the boundary of
// every call then converts it even when binding code lets it escape.
#pragma once

#include <exception>
#include <optional>
#include <string>

#include "frame/errors.h"

namespace vantrel::py {

using ErrorConversion = std::optional<DeferredException> (*)(const std::exception& error);

// Registers a conversion tried, in registration order, for every std::exception reaching a
// boundary. Registering the same conversion twice has no further effect. Called with the lock held.
void register_error_conversion(ErrorConversion conversion);
std::optional<DeferredException> convert_registered_error(const std::exception& error);

// The display text of a component error as ValueError.
DeferredException component_error_to_pyerr(const std::exception& error);

// A plain message of a neural routine, shown as the neural error's invalid-argument case.
DeferredException neural_invalid_argument_to_pyerr(std::string message);

// Maps every exception of class E (and its subclasses) to ValueError with its display text.
template <class E>
void register_value_error() {
  register_error_conversion([](const std::exception& error) -> std::optional<DeferredException> {
    if (dynamic_cast<const E*>(&error) == nullptr) return std::nullopt;
    return component_error_to_pyerr(error);
  });
}

}  // namespace vantrel::py
