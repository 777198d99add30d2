// The layout of an instance of a bound class and the holds a call takes on it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "frame/python.h"

namespace vantrel::py {

class ClassDef;

// Every instance starts with this header; the native value follows at the class's value offset.
struct InstanceHeader {
  PyObject_HEAD
  // 0 free, n held shared by n calls, all bits set held exclusively.
  std::atomic<std::uint64_t> borrow_flag;
  // The creating thread (threading.get_ident()), checked for thread-bound classes only.
  unsigned long owner_thread;
};

template <class T>
constexpr std::size_t value_offset() {
  constexpr std::size_t align = alignof(T) > alignof(InstanceHeader) ? alignof(T)
                                                                      : alignof(InstanceHeader);
  return (sizeof(InstanceHeader) + align - 1) / align * align;
}

template <class T>
T* value_of(PyObject* object) {
  return reinterpret_cast<T*>(reinterpret_cast<char*>(object) + value_offset<T>());
}

enum class Hold { Shared, Exclusive };

// One hold of one call on one object, given back when the holder goes out of scope.
class Holder {
 public:
  Holder() = default;
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;
  ~Holder() { release(); }

  // Takes the hold on `object` after the type and thread checks; a hold this holder already had is
  // given back first. Throws DeferredException on failure, leaving the flag untouched.
  void acquire(const ClassDef& cls, PyObject* object, Hold hold);
  void release() noexcept;

 private:
  PyObject* object_ = nullptr;  // a strong reference while held
  Hold hold_ = Hold::Shared;
};

}  // namespace vantrel::py
