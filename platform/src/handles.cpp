// The handle table: HANDLE values name reference-counted kernel objects. Values grow and are never reused.
#include <map>

#include "src/platform_internal.h"

namespace plat {
namespace {

struct HandleTable {
  std::mutex mutex;
  std::uintptr_t next = 0x1000;
  std::map<std::uintptr_t, std::shared_ptr<KernelObject>> entries;
};

HandleTable& Table() {
  static HandleTable* t = new HandleTable();  // never destroyed: handles may be closed during static destruction
  return *t;
}

}  // namespace

HANDLE InsertHandle(std::shared_ptr<KernelObject> object) {
  if (!object) return nullptr;
  HandleTable& t = Table();
  std::lock_guard<std::mutex> lock(t.mutex);
  std::uintptr_t value = t.next;
  t.next += 4;
  t.entries.emplace(value, std::move(object));
  return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<KernelObject> LookupHandle(HANDLE handle) {
  HandleTable& t = Table();
  std::lock_guard<std::mutex> lock(t.mutex);
  auto it = t.entries.find(reinterpret_cast<std::uintptr_t>(handle));
  return it == t.entries.end() ? nullptr : it->second;
}

bool RemoveHandle(HANDLE handle) {
  std::shared_ptr<KernelObject> object;
  {
    HandleTable& t = Table();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.entries.find(reinterpret_cast<std::uintptr_t>(handle));
    if (it == t.entries.end()) return false;
    object = std::move(it->second);
    t.entries.erase(it);
  }
  object->onHandleClosed();
  return true;  // the object goes when its last reference does, outside the table lock
}

std::size_t OpenHandleCount() {
  HandleTable& t = Table();
  std::lock_guard<std::mutex> lock(t.mutex);
  return t.entries.size();
}

}  // namespace plat

BOOL CloseHandle(HANDLE handle) {
  if (handle == GetCurrentThread()) return TRUE;
  if (!plat::RemoveHandle(handle)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}
