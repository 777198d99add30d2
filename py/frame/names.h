// Option texts that name one of a few values ("constant" or "linear"). Texts are matched byte for
// byte (no case folding, no trimming), a value may have several spellings, and the first spelling
// listed for a value is its canonical name: what an object rebuilt from a stored value reports.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "frame/errors.h"

namespace vantrel::py {

// The caller's text as the refusals show it: in double quotes, with backslash escapes for a quote, a
// backslash, tab, carriage return, line feed, NUL and every other character Python would not print
// (as \u{hex}), so that a name that only looks right can be told apart.
std::string quoted_option_text(std::string_view text);

// ValueError "unknown {what} {quoted text}; expected {expected}".
DeferredException unknown_option(std::string_view what, std::string_view text, std::string_view expected);

template <class E>
class Names {
 public:
  // Refusals read "unknown {what} {text}; expected {expected}".
  Names(const char* what, const char* expected, std::initializer_list<std::pair<const char*, E>> spellings)
      : what_(what), expected_(expected), spellings_(spellings) {}

  std::optional<E> find(std::string_view text) const {
    for (const auto& [spelling, value] : spellings_) {
      if (text == spelling) return value;
    }
    return std::nullopt;
  }
  E parse(const std::string& text) const {
    if (std::optional<E> value = find(text)) return *value;
    throw refusal(text);
  }
  // The parse, as an option table's parse_into takes it.
  E operator()(const std::string& text) const { return parse(text); }
  DeferredException refusal(std::string_view text) const { return unknown_option(what_, text, expected_); }
  // The canonical name of a value.
  std::string name(E value) const {
    for (const auto& [spelling, known] : spellings_) {
      if (known == value) return spelling;
    }
    return {};
  }

 private:
  const char* what_;
  const char* expected_;
  std::vector<std::pair<const char*, E>> spellings_;
};

}  // namespace vantrel::py
