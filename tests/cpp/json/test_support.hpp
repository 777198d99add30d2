#pragma once

#include <string>

#include "vantrel/json/error.hpp"

namespace sample {

// A text that must fail to read, and the message it fails with.
struct ErrorCase {
  std::string text;
  std::string message;
};

// The display text of the JsonError thrown by `read`, or "<no error>".
template <class F>
std::string error_of(F&& read) {
  try {
    read();
  } catch (const vantrel::json::JsonError& error) {
    return error.what();
  }
  return "<no error>";
}

}  // namespace sample
