#pragma once

// How the engine fails, and how failures of the components it calls become its own.

#include <string>
#include <utility>

#include "vantrel/accel/error.hpp"
#include "vantrel/core/error.hpp"
#include "vantrel/json/error.hpp"
#include "vantrel/prob/error.hpp"

namespace vantrel::prob::detail {

[[noreturn]] inline void fail(std::string message) { throw ProbError(std::move(message)); }

// Runs `call`; the boosting metrics' failures continue as this engine's, with their bare text.
template <class F>
decltype(auto) from_core(F&& call) {
  try {
    return std::forward<F>(call)();
  } catch (const core::ModelError& error) {
    throw ProbError(error.message());
  }
}

// Runs `call`; the accelerator's failures continue unchanged.
template <class F>
decltype(auto) from_accelerator(F&& call) {
  try {
    return std::forward<F>(call)();
  } catch (const accel::AcceleratorError& error) {
    throw ProbError(error.message());
  }
}

// Runs `call`; a JSON failure continues with its display text (message and position).
template <class F>
decltype(auto) from_json(F&& call) {
  try {
    return std::forward<F>(call)();
  } catch (const json::JsonError& error) {
    throw ProbError(error.what());
  }
}

}  // namespace vantrel::prob::detail
