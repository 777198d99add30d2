// The JSON texts the sequence functions take and return: an argument read into its record (a
// failed read raised as ValueError with the function's own words before the reader's message), a
// result written as compact text, and option texts lower-cased and quoted the way the messages
// show them.
#pragma once

#include <exception>
#include <string>
#include <string_view>

#include <vantrel/json/codec.hpp>
#include <vantrel/json/error.hpp>

#include "frame/errors.h"

namespace vantrel::py::sequence {

// `text` read as one T; a failure raises ValueError "{context}: {reader message at line/column}".
template <class T>
T read_json_argument(std::string_view text, std::string_view context) {
  try {
    return json::from_text<T>(text);
  } catch (const json::JsonError& error) {
    throw value_error_from_string(std::string(context) + ": " + error.what());
  }
}

// Writes the result as compact JSON text; a failure of the writer raises RuntimeError with its
// message.
template <class Write>
std::string write_json_result(Write&& write) {
  try {
    std::string text;
    json::Writer writer(text);
    write(writer);
    return text;
  } catch (const json::JsonError& error) {
    throw runtime_error_from_string(error.what());
  }
}

template <class T>
std::string result_json(const T& value) {
  return write_json_result([&](json::Writer& writer) { json::Codec<T>::write(writer, value); });
}

// ASCII letters lower-cased; every other byte kept.
std::string ascii_lower(std::string_view text);

}  // namespace vantrel::py::sequence
