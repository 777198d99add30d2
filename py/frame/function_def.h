// The description of one module function.
#pragma once

#include <string>

#include "frame/arguments.h"

namespace vantrel::py {

class FunctionDef {
 public:
  const char* name() const { return def_.ml_name; }
  // The host method definition, ready to create the function object from; lives as long as this
  // description (the process). Throws std::logic_error for a faulty declaration.
  PyMethodDef* method_def() const;

 protected:
  FunctionDef() = default;

  mutable PyMethodDef def_{};
  Signature signature_;
  std::string doc_;
  void (*attach_)(const Signature*) = nullptr;
  std::string definition_error_;
};

}  // namespace vantrel::py
