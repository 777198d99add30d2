// Conversion of the computing components' errors. Each component has one exception class whose
// what() is its display text; every case of it becomes ValueError with that text, except that inside
// a file job (jobs.h) the cases the component names as I/O failures become OSError. The frame does
// not know the components: the module registers each error class with one line at import
// (py/module/component_errors.cpp), and the boundary of every call then converts it, also when
// binding code simply lets it escape.
#pragma once

#include <exception>
#include <optional>
#include <string>

#include "frame/errors.h"

namespace vantrel::py {

// Where an error is converted: any call, or the file work of a file job.
enum class ErrorScope { Call, File };

using ErrorConversion = std::optional<DeferredException> (*)(const std::exception& error, ErrorScope scope);

// Registers a conversion tried, in registration order, for every std::exception reaching a
// boundary. Registering the same conversion twice has no further effect. Called with the lock held.
void register_error_conversion(ErrorConversion conversion);
std::optional<DeferredException> convert_registered_error(const std::exception& error,
                                                          ErrorScope scope = ErrorScope::Call);

// The display text of a component error as ValueError.
DeferredException component_error_to_pyerr(const std::exception& error);

namespace detail {
template <class E>
struct ComponentError {
  static inline bool (*io_case)(const E&) = nullptr;
  static std::optional<DeferredException> convert(const std::exception& error, ErrorScope scope) {
    const E* component = dynamic_cast<const E*>(&error);
    if (component == nullptr) return std::nullopt;
    if (scope == ErrorScope::File && io_case != nullptr && io_case(*component)) {
      return os_error_from_string(error.what());
    }
    return component_error_to_pyerr(error);
  }
};
}  // namespace detail

// Maps every exception of class E (and its subclasses) to ValueError with its display text; in a
// file job, the cases `io_case` picks to OSError:
//   register_value_error<geo_core::GeoCoreError>();
//   register_value_error<core::ModelError>([](const core::ModelError& e) { return e.kind() == core::ModelErrorKind::Io; });
template <class E>
void register_value_error(bool (*io_case)(const E&) = nullptr) {
  detail::ComponentError<E>::io_case = io_case;
  register_error_conversion(&detail::ComponentError<E>::convert);
}

}  // namespace vantrel::py
