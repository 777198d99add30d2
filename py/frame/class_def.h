// The description of one bound class and the type object built from it.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "frame/arguments.h"
#include "frame/instance.h"

namespace vantrel::py {

// A method entry: the host definition plus the signature its entry point reads and the docstring
// written from it.
struct MethodEntry {
  PyMethodDef def{};
  Signature signature;
  std::string doc;
  void (*attach)(const Signature*) = nullptr;  // hands the signature to the entry point
};

struct GetterEntry {
  const char* name;
  getter get;
  void* closure = nullptr;  // what the read function is handed (a constructor option)
};

class ClassDef {
 public:
  const char* name() const { return name_; }
  bool thread_bound() const { return native_type_name_ != nullptr; }
  bool subclassable() const { return subclassable_; }
  // The constructor's option table (options.h), when the class has one.
  const void* option_table() const { return option_table_.get(); }
  const char* native_type_name() const { return native_type_name_; }

  // The type object, built on the first request of the process. Throws DeferredException
  // (RuntimeError "An error occurred while initializing class X" with the cause) on failure.
  PyTypeObject* type() const;
  // The type object if it has been built, else null.
  PyTypeObject* built_type() const { return type_; }

 protected:
  explicit ClassDef(const char* name) : name_(name) {}

  const char* name_;
  const char* native_type_name_ = nullptr;
  bool subclassable_ = false;
  std::string doc_;
  bool has_doc_ = false;
  size_t basic_size_ = 0;
  destructor dealloc_ = nullptr;
  newfunc new_ = nullptr;
  void (*attach_new_)(const Signature*) = nullptr;
  Signature new_signature_;
  std::deque<MethodEntry> methods_;
  std::vector<GetterEntry> getters_;
  // Claims the native type for this class (one class per native type).
  void (*claim_)(const ClassDef*) = nullptr;
  std::shared_ptr<const void> option_table_;
  // A fault in the declaration, reported when the type is built.
  std::string definition_error_;

 private:
  PyTypeObject* build() const;
  mutable PyTypeObject* type_ = nullptr;
  mutable std::vector<PyMethodDef> method_table_;
  mutable std::vector<PyGetSetDef> getset_table_;
  mutable std::vector<PyType_Slot> slots_;
  mutable std::string spec_name_;
};

// Allocates an instance of `type` with a free borrow flag and, for a thread-bound class, the
// creating thread recorded; the caller moves the native value in. Throws the pending error
// (normally MemoryError) when allocation fails.
PyObject* allocate_instance(const ClassDef& cls, PyTypeObject* type);

// Deallocation of a thread-bound instance on a foreign thread: reports an unraisable RuntimeError
// (the value is still destroyed by the caller).
void report_foreign_drop(const ClassDef& cls, PyObject* object) noexcept;

}  // namespace vantrel::py
