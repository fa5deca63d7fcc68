// The driver-wide operation table and its stand-ins.
#include "kq_drv_ops.h"

#include "kq_drv_state.h"

namespace {

CBiometricDevice* noContextOf(void*) { return nullptr; }
void noLock() {}
NTSTATUS noWrite(const uint8_t*, uint16_t) { return STATUS_SUCCESS; }
NTSTATUS noRead(uint8_t*, uint16_t, uint32_t) { return STATUS_SUCCESS; }
NTSTATUS noPolicy(void*) { return STATUS_SUCCESS; }
void noContext(CBiometricDevice*) {}
void noDevice(void*) {}
void gateClosed() { g_interruptEnabled = 0; }
void gateOpen() { g_interruptEnabled = 1; }
NTSTATUS noRecovery(CBiometricDevice*) { return STATUS_SUCCESS; }

constexpr KqDriverOps kStandIns = {noContextOf, noLock,    noLock,    noWrite,   noRead,   noPolicy,   noPolicy,   noContext,
                                   noDevice,  noContext, noContext, gateClosed, gateOpen, noRecovery, noRecovery};

}  // namespace

KqDriverOps g_driverOps = kStandIns;

void kq_driver_ops_reset() { g_driverOps = kStandIns; }
