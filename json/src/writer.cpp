#include "vantrel/json/writer.hpp"

#include "vantrel/json/number_format.hpp"
#include "vantrel/json/value.hpp"

namespace vantrel::json {

void append_string_literal(std::string& out, std::string_view value) {
  static const char* const hex = "0123456789abcdef";
  out += '"';
  for (const char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 0xf];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

void Writer::newline_indent() {
  out_ += '\n';
  out_.append(2 * has_items_.size(), ' ');
}

void Writer::flush() {
  if (!sink_ || out_.empty()) return;
  sink_(out_);
  out_.clear();
}

void Writer::before_value() {
  spill_if_full();
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!has_items_.empty()) begin_item();
}

void Writer::begin_item() {
  if (has_items_.back()) out_ += ',';
  if (layout_ == Layout::Pretty) newline_indent();
  has_items_.back() = true;
}

void Writer::open_compound(char bracket) {
  before_value();
  out_ += bracket;
  has_items_.push_back(false);
}

void Writer::close_compound(char bracket) {
  const bool had_items = has_items_.back();
  has_items_.pop_back();
  if (had_items && layout_ == Layout::Pretty) newline_indent();
  out_ += bracket;
}

void Writer::write_null() {
  before_value();
  out_ += "null";
}

void Writer::write_bool(bool value) {
  before_value();
  out_ += value ? "true" : "false";
}

void Writer::write_integer(std::int64_t value) {
  before_value();
  append_integer(out_, value);
}

void Writer::write_integer(std::uint64_t value) {
  before_value();
  append_integer(out_, value);
}

void Writer::write_double(double value) {
  before_value();
  append_double(out_, value);
}

void Writer::write_float(float value) {
  before_value();
  append_float(out_, value);
}

void Writer::write_string(std::string_view value) {
  before_value();
  append_string_literal(out_, value);
}

void Writer::write_value(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::Null:
      write_null();
      break;
    case Value::Kind::Bool:
      write_bool(value.as_bool());
      break;
    case Value::Kind::Unsigned:
      write_integer(value.as_unsigned());
      break;
    case Value::Kind::Signed:
      write_integer(value.as_signed());
      break;
    case Value::Kind::Double:
      write_double(value.as_double_exact());
      break;
    case Value::Kind::String:
      write_string(value.as_string());
      break;
    case Value::Kind::Array:
      begin_array();
      for (const Value& item : value.as_array()) write_value(item);
      end_array();
      break;
    case Value::Kind::Object:
      begin_object();
      for (const auto& [name, item] : value.as_object()) {
        key(name);
        write_value(item);
      }
      end_object();
      break;
  }
}

void Writer::begin_array() { open_compound('['); }

void Writer::end_array() { close_compound(']'); }

void Writer::begin_object() { open_compound('{'); }

void Writer::key(std::string_view name) {
  spill_if_full();
  begin_item();
  append_string_literal(out_, name);
  out_ += layout_ == Layout::Pretty ? ": " : ":";
  after_key_ = true;
}

void Writer::end_object() { close_compound('}'); }

}  // namespace vantrel::json
