#include "vantrel/json/record.hpp"

namespace vantrel::json {

namespace {
std::string with_length(const std::string& type, std::size_t field_count) {
  return type + (field_count == 1 ? " with 1 element" : " with " + std::to_string(field_count) + " elements");
}
}  // namespace

RecordTexts RecordTexts::for_struct(std::string_view name, std::size_t field_count) {
  std::string type = "struct " + std::string(name);
  std::string length = with_length(type, field_count);
  return {std::move(type), std::move(length)};
}

RecordTexts RecordTexts::for_struct_variant(std::string_view enum_name, std::string_view variant,
                                            std::size_t field_count) {
  std::string type = "struct variant " + std::string(enum_name) + "::" + std::string(variant);
  std::string length = with_length(type, field_count);
  return {std::move(type), std::move(length)};
}

}  // namespace vantrel::json
