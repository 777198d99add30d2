#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantrel::core {

// Given weights copied (each finite and >= 0; -0 passes), or n ones. Throws ModelError (InvalidInput):
// "sample_weight length must match y", "sample weights must be finite and non-negative".
std::vector<double> resolve_sample_weights(std::optional<std::span<const double>> weights, std::size_t n);

// Whether the text is empty once Unicode white space is trimmed. The text is read as UTF-8; a byte
// that does not start a complete, well-formed sequence stands for itself.
bool is_blank_text(std::string_view text);

// The text without the Unicode white space at both ends (read as is_blank_text reads it).
std::string_view trim_unicode_space(std::string_view text);

// An option text as the option tables compare it: trimmed of Unicode white space, ASCII letters
// lower-cased and '-' read as '_'.
std::string normalized_option_text(std::string_view text);

// Parses a text column to doubles ("feature '{}' must be numeric or marked categorical").
std::vector<double> parse_numeric_column(const std::vector<std::string>& cells, std::string_view column_name);

// (name, first_code + i) for the i-th name.
std::vector<std::pair<std::string, double>> enumerate_categories(const std::vector<std::string>& names,
                                                                 double first_code);

// Each cell's code; a cell missing from the map is an internal fault (std::logic_error).
std::vector<double> map_categories(const std::vector<std::string>& cells, const std::map<std::string, double>& codes);

// The bytes of memory one process can hold on this machine (the accelerator's reading: physical
// memory, lowered to the control group's or the address-space limit). Work whose size a caller
// chooses is refused when it needs more.
std::size_t machine_memory_bytes();

}  // namespace vantrel::core
