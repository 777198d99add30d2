#include "frame/function_def.h"

#include <stdexcept>

namespace vantrel::py {

PyMethodDef* FunctionDef::method_def() const {
  if (!definition_error_.empty()) throw std::logic_error(definition_error_);
  if (attach_ != nullptr) attach_(&signature_);
  def_.ml_doc = doc_.c_str();
  return &def_;
}

}  // namespace vantrel::py
