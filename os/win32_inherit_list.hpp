// Internal to os on Windows: starting a child that inherits exactly the handles given.
//
// Error model: building the list throws os::Error when the system refuses it; get() and the
// destructor never fail.
#pragma once

#include <windows.h>

#include <vector>

namespace os::win32 {

/// Owns a process-thread attribute list that lets a child inherit exactly `handles` (which
/// must be inheritable); pass get() in STARTUPINFOEXW. Throws os::Error when the list
/// cannot be built. The handles must stay open until the child has been created.
class InheritList {
 public:
  explicit InheritList(std::vector<HANDLE> handles);
  ~InheritList();
  InheritList(const InheritList&) = delete;
  InheritList& operator=(const InheritList&) = delete;

  LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

 private:
  std::vector<HANDLE> handles_;
  std::vector<unsigned char> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

}  // namespace os::win32
