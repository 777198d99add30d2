#pragma once

// Token writer with two layouts:
//  - compact: no whitespace at all;
//  - pretty: every member and every element on its own line, indented by two spaces per level,
//    "key": value with one blank after the colon, empty arrays and objects as [] and {}, and no
//    newline after the last closing bracket.
// The writer appends to a caller-owned string and never fails, unless it hands its text on to a sink
// that does.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantrel::json {

class Value;

enum class Layout { Compact, Pretty };

// Takes a text piece by piece, in order.
using TextSink = std::function<void(std::string_view)>;

class Writer {
 public:
  explicit Writer(std::string& out, Layout layout = Layout::Compact) : out_(out), layout_(layout) {}
  // A writer whose text leaves `out` for `sink` whenever `chunk` bytes have gathered there (checked
  // before each value and key), so that a large document never has to be whole in memory; flush()
  // hands on the rest.
  Writer(std::string& out, Layout layout, TextSink sink, std::size_t chunk)
      : out_(out), layout_(layout), sink_(std::move(sink)), chunk_(chunk) {}

  Layout layout() const noexcept { return layout_; }

  void write_null();
  void write_bool(bool value);
  void write_integer(std::int64_t value);
  void write_integer(std::uint64_t value);
  // Non-finite values are written as null.
  void write_double(double value);
  void write_float(float value);
  void write_string(std::string_view value);
  void write_value(const Value& value);

  void begin_array();
  void end_array();
  void begin_object();
  // Writes the key of the next member (and the separator before it); its value follows.
  void key(std::string_view name);
  void end_object();

  // Hands what `out` holds to the sink and empties it; nothing to do without a sink.
  void flush();

 private:
  void spill_if_full() {
    if (sink_ && out_.size() >= chunk_) flush();
  }
  void before_value();
  void begin_item();  // separator and line break before an element or member
  void open_compound(char bracket);
  void close_compound(char bracket);
  void newline_indent();

  std::string& out_;
  Layout layout_;
  TextSink sink_;
  std::size_t chunk_ = 0;
  // One entry per open array or object: whether it already holds a member or element.
  std::vector<bool> has_items_;
  bool after_key_ = false;
};

// Append a JSON string literal (standard escapes: \" \\ \b \t \n \f \r, other control bytes as
// \u00xx with lowercase hex; every other byte, non-ASCII included, as it is).
void append_string_literal(std::string& out, std::string_view value);

}  // namespace vantrel::json
