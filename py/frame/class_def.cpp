#include "frame/class_def.h"

#include <limits>
#include <stdexcept>

#include "frame/errors.h"

namespace vantrel::py {
namespace {

constexpr std::uint64_t kExclusive = std::numeric_limits<std::uint64_t>::max();

void check_thread(const ClassDef& cls, PyObject* object) {
  if (!cls.thread_bound()) return;
  auto* header = reinterpret_cast<InstanceHeader*>(object);
  unsigned long current = PyThread_get_thread_ident();
  if (header->owner_thread == current) return;
  throw panic_from_string(std::string(cls.native_type_name()) +
                          " is unsendable, but sent to another thread (created on thread " +
                          std::to_string(header->owner_thread) + ", used on thread " +
                          std::to_string(current) + ")");
}

}  // namespace

PyTypeObject* ClassDef::type() const {
  if (type_ != nullptr) return type_;
  PyTypeObject* built = nullptr;
  try {
    built = build();
  } catch (...) {
    restore_current_exception();
    DeferredException cause = DeferredException::fetch();
    throw runtime_error_from_string(std::string("An error occurred while initializing class ") +
                                    name_)
        .caused_by(std::move(cause));
  }
  if (type_ != nullptr) {
    // Another build finished first: the stored type wins.
    Py_DECREF(built);
    return type_;
  }
  type_ = built;
  return type_;
}

PyTypeObject* ClassDef::build() const {
  if (!definition_error_.empty()) throw std::logic_error(definition_error_);
  if (claim_ != nullptr) claim_(this);

  method_table_.clear();
  for (const MethodEntry& entry : methods_) {
    if (entry.attach != nullptr) entry.attach(&entry.signature);
    method_table_.push_back(entry.def);
    method_table_.back().ml_doc = entry.doc.c_str();
  }
  method_table_.push_back(PyMethodDef{nullptr, nullptr, 0, nullptr});

  getset_table_.clear();
  for (const GetterEntry& entry : getters_) {
    getset_table_.push_back(PyGetSetDef{entry.name, entry.get, nullptr, nullptr, entry.closure});
  }
  getset_table_.push_back(PyGetSetDef{nullptr, nullptr, nullptr, nullptr, nullptr});

  slots_.clear();
  if (new_ != nullptr) {
    if (attach_new_ != nullptr) attach_new_(&new_signature_);
    slots_.push_back({Py_tp_new, reinterpret_cast<void*>(new_)});
  }
  if (has_doc_) slots_.push_back({Py_tp_doc, const_cast<char*>(doc_.c_str())});
  slots_.push_back({Py_tp_base, &PyBaseObject_Type});
  slots_.push_back({Py_tp_dealloc, reinterpret_cast<void*>(dealloc_)});
  if (method_table_.size() > 1) slots_.push_back({Py_tp_methods, method_table_.data()});
  if (getset_table_.size() > 1) slots_.push_back({Py_tp_getset, getset_table_.data()});
  slots_.push_back({0, nullptr});

  unsigned int flags = Py_TPFLAGS_DEFAULT;
  if (new_ == nullptr) flags |= Py_TPFLAGS_DISALLOW_INSTANTIATION;
  if (subclassable_) flags |= Py_TPFLAGS_BASETYPE;

  spec_name_ = std::string("builtins.") + name_;
  PyType_Spec spec{spec_name_.c_str(), static_cast<int>(basic_size_), 0, flags, slots_.data()};
  return reinterpret_cast<PyTypeObject*>(check(PyType_FromSpec(&spec)).release());
}

PyObject* allocate_instance(const ClassDef& cls, PyTypeObject* type) {
  allocfunc alloc = type->tp_alloc != nullptr ? type->tp_alloc : PyType_GenericAlloc;
  PyObject* object = alloc(type, 0);
  if (object == nullptr) throw DeferredException::fetch();
  auto* header = reinterpret_cast<InstanceHeader*>(object);
  new (&header->borrow_flag) std::atomic<std::uint64_t>(0);
  header->owner_thread = cls.thread_bound() ? PyThread_get_thread_ident() : 0;
  return object;
}

void report_foreign_drop(const ClassDef& cls, PyObject* object) noexcept {
  if (!cls.thread_bound()) return;
  auto* header = reinterpret_cast<InstanceHeader*>(object);
  if (header->owner_thread == PyThread_get_thread_ident()) return;
  // Keep an exception that is being propagated while this object dies.
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  std::string message = std::string(cls.native_type_name()) +
                        " is unsendable, but is being dropped on another thread";
  PyErr_SetString(PyExc_RuntimeError, message.c_str());
  // No object is named: the dying instance must not be handed to a repr.
  PyErr_WriteUnraisable(nullptr);
  PyErr_Restore(type, value, traceback);
}

void Holder::acquire(const ClassDef& cls, PyObject* object, Hold hold) {
  PyTypeObject* type = cls.type();
  if (Py_TYPE(object) != type && !PyType_IsSubtype(Py_TYPE(object), type)) {
    throw wrong_type(object, cls.name());
  }
  check_thread(cls, object);
  auto& flag = reinterpret_cast<InstanceHeader*>(object)->borrow_flag;
  if (hold == Hold::Shared) {
    std::uint64_t current = flag.load();
    do {
      if (current == kExclusive) throw runtime_error_from_literal("Already mutably borrowed");
    } while (!flag.compare_exchange_weak(current, current + 1));
  } else {
    std::uint64_t expected = 0;
    if (!flag.compare_exchange_strong(expected, kExclusive)) {
      throw runtime_error_from_literal("Already borrowed");
    }
  }
  release();
  Py_INCREF(object);
  object_ = object;
  hold_ = hold;
}

void Holder::release() noexcept {
  if (object_ == nullptr) return;
  auto& flag = reinterpret_cast<InstanceHeader*>(object_)->borrow_flag;
  if (hold_ == Hold::Shared) {
    flag.fetch_sub(1);
  } else {
    flag.store(0);
  }
  Py_DECREF(object_);
  object_ = nullptr;
}

}  // namespace vantrel::py
