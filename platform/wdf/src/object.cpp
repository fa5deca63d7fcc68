// Framework objects: the object tree, typed contexts, deletion, memory objects, the driver object, violations.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "src/wdf_internal.h"
#include "platform/testing.h"

namespace wdf::fx {

namespace {
// The violation handler is guarded by this mutex and copied out before being called, so the
// handler can set a new handler.
std::mutex g_violationMutex;
host::ViolationHandler g_violationHandler;
std::atomic<HostImpl*> g_host{nullptr};
}  // namespace

std::mutex& TreeMutex() {
  // Allocated once and never freed, so the mutex stays usable during static destruction.
  static std::mutex* m = new std::mutex();
  return *m;
}

HostImpl* CurrentHost() { return g_host.load(); }
void SetCurrentHost(HostImpl* host) { g_host.store(host); }

// The context came from calloc, so it is released with free.
Object::~Object() { std::free(context_); }

NTSTATUS Object::init(const WDF_OBJECT_ATTRIBUTES* attributes, Object* defaultParent) {
  Object* p = defaultParent;
  if (attributes) {
    if (attributes->Size != sizeof(WDF_OBJECT_ATTRIBUTES)) return STATUS_INVALID_PARAMETER;
    cleanup_ = attributes->EvtCleanupCallback;
    destroy_ = attributes->EvtDestroyCallback;
    if (attributes->ContextTypeInfo) {
      contextType_ = attributes->ContextTypeInfo;
      // The context is as large as the larger of the type size and the override, and at least 1
      // byte; 16 and 0 give 16, 0 and 0 give 1.
      const std::size_t size = std::max<std::size_t>(
          {attributes->ContextTypeInfo->ContextSize, attributes->ContextSizeOverride, std::size_t{1}});
      context_ = std::calloc(1, size);
      if (!context_) return STATUS_INSUFFICIENT_RESOURCES;
    }
    // An explicit ParentObject replaces the default parent; a handle that does not resolve leaves
    // the object without a parent.
    if (attributes->ParentObject) p = FromHandle(attributes->ParentObject);
  }
  if (p) {
    // Parent and children links are changed only under TreeMutex.
    std::lock_guard<std::mutex> lock(TreeMutex());
    parent = p;
    p->children.push_back(this);
  }
  return STATUS_SUCCESS;
}

void* Object::context(PCWDF_OBJECT_CONTEXT_TYPE_INFO type) const {
  if (!type || !contextType_) return nullptr;
  // A type matches by identity or by equal ContextName, so a separate type info with the same name
  // gets the same context.
  if (type == contextType_ || std::strcmp(type->ContextName, contextType_->ContextName) == 0) return context_;
  return nullptr;
}

void DeleteObject(Object* object) {
  if (!object) return;
  {
    std::lock_guard<std::mutex> lock(TreeMutex());
    // The deleting flag makes a second delete of the same object, recursive or concurrent, return
    // at once.
    if (object->deleting) return;
    object->deleting = true;
    if (object->parent) {
      auto& siblings = object->parent->children;
      siblings.erase(std::remove(siblings.begin(), siblings.end(), object), siblings.end());
      object->parent = nullptr;
    }
  }
  // onDelete runs after the object is unlinked from its parent and before its children go.
  object->onDelete();
  for (;;) {
    Object* child = nullptr;
    {
      // Children are taken one at a time, last first, under the lock and deleted outside it, since
      // each nested delete takes TreeMutex again.
      std::lock_guard<std::mutex> lock(TreeMutex());
      if (object->children.empty()) break;
      child = object->children.back();
      object->children.pop_back();
      child->parent = nullptr;
    }
    DeleteObject(child);
  }
  // Cleanup and then destroy run only after every child is gone, and just before the memory is
  // freed.
  if (object->cleanup_) object->cleanup_(object);
  if (object->destroy_) object->destroy_(object);
  delete object;
}

void Violation(const std::string& text) {
  host::ViolationHandler handler;
  {
    std::lock_guard<std::mutex> lock(g_violationMutex);
    handler = g_violationHandler;
  }
  // When a handler is set, the violation returns and the caller goes on with its error result;
  // without one the process prints the text and aborts.
  if (handler) {
    handler(text);
    return;
  }
  std::fprintf(stderr, "driver framework violation: %s\n", text.c_str());
  std::abort();
}

void DriveUntil(const std::function<bool()>& done) {
  if (plat::clock::isVirtual()) {
    // Under a virtual clock, time is advanced a day at a time until done holds; on the real clock
    // the condition is polled every millisecond; neither way has a limit.
    while (!plat::clock::advanceUntil(done, 24ull * 3600 * 1000)) {
    }
    return;
  }
  while (!done()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

bool OperationImpl::done() const {
  auto lock = plat::sched::Lock();
  return finished;
}

NTSTATUS OperationImpl::status() const {
  auto lock = plat::sched::Lock();
  return result;
}

}  // namespace wdf::fx

using namespace wdf::fx;

namespace wdf::host {
void SetViolationHandler(ViolationHandler handler) {
  std::lock_guard<std::mutex> lock(g_violationMutex);
  g_violationHandler = std::move(handler);
}

// Blocks until the operation reports done, then reads its status.
NTSTATUS Operation::wait() {
  DriveUntil([this] { return done(); });
  return status();
}
}  // namespace wdf::host

PVOID WdfObjectGetTypedContextWorker(WDFOBJECT handle, PCWDF_OBJECT_CONTEXT_TYPE_INFO typeInfo) {
  Object* o = FromHandle(handle);
  return o ? o->context(typeInfo) : nullptr;
}

void WdfObjectDelete(WDFOBJECT object) {
  Object* o = FromHandle(object);
  if (!o) return;
  // Devices, drivers and queues are deleted only by the host, never through this call.
  if (o->kind == Kind::Device || o->kind == Kind::Driver || o->kind == Kind::Queue) {
    Violation("WdfObjectDelete on a framework-owned object");
    return;
  }
  if (o->kind == Kind::Request && !static_cast<Request*>(o)->driverCreated) {
    Violation("WdfObjectDelete on a request presented by a queue");
    return;
  }
  DeleteObject(o);
}

NTSTATUS WdfDriverCreate(PDRIVER_OBJECT, PCUNICODE_STRING, PWDF_OBJECT_ATTRIBUTES driverAttributes,
                         PWDF_DRIVER_CONFIG driverConfig, WDFDRIVER* driver) {
  HostImpl* host = CurrentHost();
  // A driver can be created only while the host is loading one, and only once.
  if (!host || !host->loading || host->driver) return STATUS_INVALID_DEVICE_STATE;
  if (!driverConfig || driverConfig->Size != sizeof(WDF_DRIVER_CONFIG)) return STATUS_INVALID_PARAMETER;
  auto* d = new Driver();
  if (NTSTATUS s = d->init(driverAttributes, nullptr); !NT_SUCCESS(s)) {
    delete d;
    return s;
  }
  d->config = *driverConfig;
  host->driver = d;
  if (driver) *driver = ToHandle<WDFDRIVER>(d);
  return STATUS_SUCCESS;
}

// ---- Memory ----

NTSTATUS WdfMemoryCreate(PWDF_OBJECT_ATTRIBUTES attributes, POOL_TYPE, ULONG, std::size_t bufferSize, WDFMEMORY* memory,
                         PVOID* buffer) {
  // A zero-sized buffer is refused; the memory object is parented to the driver unless attributes
  // name a parent.
  if (!memory || bufferSize == 0) return STATUS_INVALID_PARAMETER;
  HostImpl* host = CurrentHost();
  auto* m = new Memory(bufferSize);
  if (NTSTATUS s = m->init(attributes, host ? host->driver : nullptr); !NT_SUCCESS(s)) {
    delete m;
    return s;
  }
  *memory = ToHandle<WDFMEMORY>(m);
  if (buffer) *buffer = m->bytes.data();
  return STATUS_SUCCESS;
}

PVOID WdfMemoryGetBuffer(WDFMEMORY memory, std::size_t* bufferSize) {
  auto* m = As<Memory>(memory, Kind::Memory);
  if (!m) return nullptr;
  if (bufferSize) *bufferSize = m->size;
  return m->bytes.data();
}

NTSTATUS WdfMemoryCopyFromBuffer(WDFMEMORY destinationMemory, std::size_t destinationOffset, PVOID buffer,
                                 std::size_t numBytesToCopyFrom) {
  auto* m = As<Memory>(destinationMemory, Kind::Memory);
  if (!m || !buffer) return STATUS_INVALID_PARAMETER;
  // Checking against size minus offset keeps offset plus count from overflowing; size 10, offset
  // 8, count 3 fails because 3 is larger than 2.
  if (destinationOffset > m->size || numBytesToCopyFrom > m->size - destinationOffset) return STATUS_BUFFER_TOO_SMALL;
  if (numBytesToCopyFrom) std::memcpy(m->bytes.data() + destinationOffset, buffer, numBytesToCopyFrom);
  return STATUS_SUCCESS;
}

NTSTATUS WdfMemoryCopyToBuffer(WDFMEMORY sourceMemory, std::size_t sourceOffset, PVOID buffer,
                               std::size_t numBytesToCopyTo) {
  auto* m = As<Memory>(sourceMemory, Kind::Memory);
  if (!m || !buffer) return STATUS_INVALID_PARAMETER;
  // Same bounds rule as the copy into memory; a zero count passes and copies nothing.
  if (sourceOffset > m->size || numBytesToCopyTo > m->size - sourceOffset) return STATUS_BUFFER_TOO_SMALL;
  if (numBytesToCopyTo) std::memcpy(buffer, m->bytes.data() + sourceOffset, numBytesToCopyTo);
  return STATUS_SUCCESS;
}

// ---- Status conversion ----

namespace wdf {
DWORD Win32ErrorFromNtStatus(NTSTATUS status) {
  constexpr DWORD kErrorBadCommand = 22;
  constexpr DWORD kErrorSemTimeout = 121;
  constexpr DWORD kErrorMrMidNotFound = 317;
  constexpr DWORD kErrorNoSystemResources = 1450;
  const auto s = static_cast<DWORD>(status);
  // Every success status, informational ones included, maps to ERROR_SUCCESS.
  if (NT_SUCCESS(status)) return ERROR_SUCCESS;
  // The Win32 code itself is returned from the low 16 bits.
  if ((s & 0x3FFF0000u) == 0x00070000u) return s & 0xFFFFu;  // facility Win32
  switch (status) {
    case STATUS_BUFFER_OVERFLOW: return ERROR_MORE_DATA;
    case STATUS_UNSUCCESSFUL: return ERROR_GEN_FAILURE;
    case STATUS_NOT_IMPLEMENTED: return ERROR_INVALID_FUNCTION;
    case STATUS_INVALID_DEVICE_REQUEST: return ERROR_INVALID_FUNCTION;
    case STATUS_INVALID_PARAMETER: return ERROR_INVALID_PARAMETER;
    case STATUS_NO_SUCH_DEVICE: return ERROR_FILE_NOT_FOUND;
    case STATUS_BUFFER_TOO_SMALL: return ERROR_INSUFFICIENT_BUFFER;
    case STATUS_INSUFFICIENT_RESOURCES: return kErrorNoSystemResources;
    case STATUS_IO_TIMEOUT: return kErrorSemTimeout;
    case STATUS_CANCELLED: return ERROR_OPERATION_ABORTED;
    case STATUS_INVALID_DEVICE_STATE: return kErrorBadCommand;
    // Any status not listed maps to the same fallback error.
    default: return kErrorMrMidNotFound;
  }
}
}  // namespace wdf
