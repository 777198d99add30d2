#include "vantrel/core/utilities.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "vantrel/accel/capacity.hpp"
#include "vantrel/core/data/dataset.hpp"
#include "vantrel/core/error.hpp"
#include "vantrel/json/utf8.hpp"

namespace vantrel::core {

namespace {

// White space in the Unicode sense (the White_Space property).
bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

bool is_blank_text(std::string_view name) {
  std::size_t i = 0;
  while (i < name.size()) {
    if (!is_unicode_space(json::next_code_point(name, i))) return false;
  }
  return true;
}

std::string_view trim_unicode_space(std::string_view text) {
  std::size_t begin = text.size();
  std::size_t end = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t start = i;
    if (!is_unicode_space(json::next_code_point(text, i))) {
      if (begin == text.size()) begin = start;
      end = i;
    }
  }
  if (begin == text.size()) return text.substr(0, 0);
  return text.substr(begin, end - begin);
}

std::string normalized_option_text(std::string_view text) {
  std::string out(trim_unicode_space(text));
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c == '-') c = '_';
  }
  return out;
}

std::vector<double> resolve_sample_weights(std::optional<std::span<const double>> weights, std::size_t n) {
  if (!weights) return std::vector<double>(n, 1.0);
  if (weights->size() != n) throw_invalid_input("sample_weight length must match y");
  for (double w : *weights) {
    if (!std::isfinite(w) || w < 0.0) throw_invalid_input("sample weights must be finite and non-negative");
  }
  return std::vector<double>(weights->begin(), weights->end());
}

std::vector<double> parse_numeric_column(const std::vector<std::string>& cells, std::string_view column_name) {
  return parse_numeric_feature_values(column_name, cells);
}

std::vector<std::pair<std::string, double>> enumerate_categories(const std::vector<std::string>& names,
                                                                 double first_code) {
  std::vector<std::pair<std::string, double>> out;
  out.reserve(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) out.emplace_back(names[i], first_code + static_cast<double>(i));
  return out;
}

std::vector<double> map_categories(const std::vector<std::string>& cells, const std::map<std::string, double>& codes) {
  std::vector<double> out;
  out.reserve(cells.size());
  for (const auto& cell : cells) {
    auto it = codes.find(cell);
    if (it == codes.end()) throw std::logic_error("category '" + cell + "' has no code");
    out.push_back(it->second);
  }
  return out;
}

std::size_t machine_memory_bytes() { return accel::memory_capacity_bytes(); }

}  // namespace vantrel::core
