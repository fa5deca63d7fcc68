// Suspend and resume notifications: registration, delivery by the system-events source, and bad arguments.
#include <gtest/gtest.h>

#include <vector>

#include "platform/system_events.h"
#include "platform/windows.h"

namespace power_suspend_test {

namespace {

std::vector<ULONG> g_events;

// Checks that the callback gets back the context pointer given at registration and no setting
// pointer, then appends the event type; it returns 0 for every event.
ULONG CALLBACK Record(PVOID context, ULONG type, PVOID setting) {
  EXPECT_EQ(context, &g_events);
  EXPECT_EQ(setting, nullptr);
  g_events.push_back(type);
  return 0;
}

TEST(SuspendResume, RegisteredCallbacksHearEveryEventUntilUnregistered) {
  // Starts from a reset source and an empty record, so the registration count and the event list
  // below reflect only this test.
  plat::system::reset();
  g_events.clear();
  DEVICE_NOTIFY_SUBSCRIBE_PARAMETERS params{Record, &g_events};
  HPOWERNOTIFY handle = nullptr;
  ASSERT_EQ(PowerRegisterSuspendResumeNotification(DEVICE_NOTIFY_CALLBACK, &params, &handle), ERROR_SUCCESS);
  EXPECT_EQ(plat::system::suspendResumeRegistrations(), 1u);
  // raiseSuspendResume returns how many callbacks it reached, so with one registration each event
  // must reach exactly one.
  for (ULONG e : {PBT_APMSUSPEND, PBT_APMRESUMESUSPEND, PBT_APMPOWERSTATUSCHANGE, PBT_APMRESUMEAUTOMATIC})
    EXPECT_EQ(plat::system::raiseSuspendResume(e), 1u);
  // These are the numeric values of the four constants in the order they were raised, so delivery
  // must keep that order.
  EXPECT_EQ(g_events, (std::vector<ULONG>{4, 7, 10, 18}));
  EXPECT_EQ(PowerUnregisterSuspendResumeNotification(handle), ERROR_SUCCESS);
  // After unregistering, the same event reaches no callback.
  EXPECT_EQ(plat::system::raiseSuspendResume(PBT_APMSUSPEND), 0u);
  // A handle is good for one unregister only; the second is refused.
  EXPECT_EQ(PowerUnregisterSuspendResumeNotification(handle), ERROR_INVALID_HANDLE);
}

TEST(SuspendResume, BadRegistrationsAreRefused) {
  plat::system::reset();
  DEVICE_NOTIFY_SUBSCRIBE_PARAMETERS params{Record, &g_events};
  DEVICE_NOTIFY_SUBSCRIBE_PARAMETERS noCallback{nullptr, nullptr};
  HPOWERNOTIFY handle = nullptr;
  // A null parameter block, a block with no callback, flags other than DEVICE_NOTIFY_CALLBACK and
  // a null handle out-pointer are each refused as invalid parameters.
  EXPECT_EQ(PowerRegisterSuspendResumeNotification(DEVICE_NOTIFY_CALLBACK, nullptr, &handle), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(PowerRegisterSuspendResumeNotification(DEVICE_NOTIFY_CALLBACK, &noCallback, &handle),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(PowerRegisterSuspendResumeNotification(0, &params, &handle), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(PowerRegisterSuspendResumeNotification(DEVICE_NOTIFY_CALLBACK, &params, nullptr), ERROR_INVALID_PARAMETER);
  // The source can be told to fail registration with a chosen code, and that code comes back
  // unchanged.
  plat::system::setSuspendResumeRegisterResult(ERROR_ACCESS_DENIED);
  EXPECT_EQ(PowerRegisterSuspendResumeNotification(DEVICE_NOTIFY_CALLBACK, &params, &handle), ERROR_ACCESS_DENIED);
  plat::system::reset();  // registrations succeed again
  ASSERT_EQ(PowerRegisterSuspendResumeNotification(DEVICE_NOTIFY_CALLBACK, &params, &handle), ERROR_SUCCESS);
  EXPECT_EQ(PowerUnregisterSuspendResumeNotification(handle), ERROR_SUCCESS);
  // Unregistering brings the count back to zero.
  EXPECT_EQ(plat::system::suspendResumeRegistrations(), 0u);
}

}  // namespace

}  // namespace power_suspend_test
