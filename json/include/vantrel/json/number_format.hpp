#pragma once

// Number text shared by every writer and by the reader's messages.
//
// A floating-point value is written with the fewest significant digits that read back to the same
// value at its own precision. With e the decimal exponent of its first significant digit, plain
// notation is used for e in [-5, 15] (double) or [-6, 12] (single), a whole number keeping ".0"
// (1.0, 1500.0, 0.00012); otherwise exponent notation with one leading digit, a point only when
// more digits follow, and an always-signed exponent without leading zeros (1e+16, 1.25e-7).
// Zero is 0.0 and negative zero -0.0. Non-finite values have no JSON text: the writers emit null.

#include <cstdint>
#include <string>

namespace vantrel::json {

// Append the text of a finite value (non-finite values append "null").
void append_double(std::string& out, double value);
void append_float(std::string& out, float value);
void append_integer(std::string& out, std::int64_t value);
void append_integer(std::string& out, std::uint64_t value);

std::string format_double(double value);
std::string format_float(float value);

}  // namespace vantrel::json
