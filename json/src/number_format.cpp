#include "vantrel/json/number_format.hpp"

#include <charconv>
#include <cmath>
#include <stdexcept>
#include <system_error>

namespace vantrel::json {

namespace {

// Lays out the shortest scientific text "d[.ddd]e±x" produced by std::to_chars as plain or
// exponent notation. Plain notation is used when the decimal exponent lies in [low, high].
void layout(std::string& out, const char* first, const char* last, int low, int high) {
  if (*first == '-') {
    out += '-';
    ++first;
  }
  const char* e = first;
  while (e != last && *e != 'e') ++e;
  if (e == last) throw std::logic_error("unexpected shortest float text");
  std::string digits;
  for (const char* p = first; p != e; ++p) {
    if (*p != '.') digits += *p;
  }
  // The text is not NUL-terminated: read the exponent up to `last`.
  int exponent = 0;
  bool negative_exponent = false;
  for (const char* p = e + 1; p != last; ++p) {
    if (*p == '-') {
      negative_exponent = true;
    } else if (*p != '+') {
      exponent = exponent * 10 + (*p - '0');
    }
  }
  if (negative_exponent) exponent = -exponent;
  const int n = static_cast<int>(digits.size());
  if (exponent < low || exponent > high) {
    out += digits[0];
    if (n > 1) {
      out += '.';
      out.append(digits, 1, std::string::npos);
    }
    out += 'e';
    out += exponent < 0 ? '-' : '+';
    out += std::to_string(exponent < 0 ? -exponent : exponent);
    return;
  }
  if (exponent >= n - 1) {
    out += digits;
    out.append(static_cast<std::size_t>(exponent - (n - 1)), '0');
    out += ".0";
  } else if (exponent >= 0) {
    out.append(digits, 0, static_cast<std::size_t>(exponent + 1));
    out += '.';
    out.append(digits, static_cast<std::size_t>(exponent + 1), std::string::npos);
  } else {
    out += "0.";
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out += digits;
  }
}

template <class F>
void append_floating(std::string& out, F value, int low, int high) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  if (value == 0) {
    out += std::signbit(value) ? "-0.0" : "0.0";
    return;
  }
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  if (result.ec != std::errc()) throw std::logic_error("float formatting failed");
  layout(out, buffer, result.ptr, low, high);
}

}  // namespace

void append_double(std::string& out, double value) { append_floating(out, value, -5, 15); }

void append_float(std::string& out, float value) { append_floating(out, value, -6, 12); }

void append_integer(std::string& out, std::int64_t value) {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

void append_integer(std::string& out, std::uint64_t value) {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

std::string format_double(double value) {
  std::string out;
  append_double(out, value);
  return out;
}

std::string format_float(float value) {
  std::string out;
  append_float(out, value);
  return out;
}

}  // namespace vantrel::json
