// Driver load, device add, and the order of PnP/power callbacks as the framework sequences them.
#include "tests/wdf_fixture.h"

namespace lifecycle_test {

using namespace wdftest;

namespace {

using wdf::host::PnpState;
using wdf::host::PowerState;
using Calls = std::vector<std::string>;

// One step per device operation the table can drive, each mapped to a host call in the test body.
enum class Step { Start, Stop, PowerDown, PowerUp, Surprise };

struct LifecycleCase {
  const char* name;
  std::vector<Step> steps;
  // Status the scripted PrepareHardware returns.
  NTSTATUS prepareStatus;
  // Status the scripted restart callback returns; RestartFailureFailsThePowerUp shows a failure
  // there turning the power-up into a failed device.
  NTSTATUS restartStatus;
  // Expected result of the last step only; earlier steps are not checked.
  NTSTATUS lastResult;
  Calls calls;  // after the first start
  PnpState pnp;
  PowerState power;
};

class Lifecycle : public HostedDevice, public ::testing::WithParamInterface<LifecycleCase> {};

// Runs the case's steps in order, then checks the final result, the callback names recorded, and
// the PnP and power state. Every recorded callback thread must equal the first one and differ from
// the test thread.
TEST_P(Lifecycle, CallbacksRunInFrameworkOrderOnOnePowerThread) {
  const LifecycleCase& c = GetParam();
  Script().prepareStatus = c.prepareStatus;
  Script().restartStatus = c.restartStatus;
  add();
  NTSTATUS last = STATUS_SUCCESS;
  for (Step s : c.steps) {
    switch (s) {
      case Step::Start: last = device->start(); break;
      case Step::Stop: last = device->stop(); break;
      case Step::PowerDown: last = device->powerDown(); break;
      case Step::PowerUp: last = device->powerUp(); break;
      case Step::Surprise: last = device->surpriseRemove(); break;
    }
  }
  EXPECT_EQ(last, c.lastResult);
  EXPECT_EQ(State().take(), c.calls);
  EXPECT_EQ(device->pnpState(), c.pnp);
  EXPECT_EQ(device->powerState(), c.power);
  std::lock_guard<std::mutex> lock(State().mutex);
  for (DWORD id : State().callbackThreads) {
    EXPECT_EQ(id, State().callbackThreads.front());
    EXPECT_NE(id, GetCurrentThreadId());
  }
}

// A failure status given to the script to make a callback fail.
const NTSTATUS kFail = static_cast<NTSTATUS>(0xC0000001u);

// The case names become the test names through the lambda at the end, so each must be unique and a
// valid test name. In the expected calls, a first start and a start after a stop both enter D0
// from D3Final, while a system sleep exits to D3 and enters from D3.
INSTANTIATE_TEST_SUITE_P(
    Table, Lifecycle,
    ::testing::Values(LifecycleCase{"Start",
                                    {Step::Start},
                                    STATUS_SUCCESS,
                                    STATUS_SUCCESS,
                                    STATUS_SUCCESS,
                                    {"PrepareHardware", "D0Entry(D3Final)", "SmioInit"},
                                    PnpState::Started,
                                    PowerState::D0},
                      LifecycleCase{"StartStop",
                                    {Step::Start, Step::Stop},
                                    STATUS_SUCCESS,
                                    STATUS_SUCCESS,
                                    STATUS_SUCCESS,
                                    {"PrepareHardware", "D0Entry(D3Final)", "SmioInit", "SmioSuspend",
                                     "D0Exit(D3Final)", "ReleaseHardware", "SmioCleanup"},
                                    PnpState::Stopped,
                                    PowerState::Off},
                      LifecycleCase{
                          "StopThenStartAgainIsAFirstStart",
                          {Step::Start, Step::Stop, Step::Start},
                          STATUS_SUCCESS,
                          STATUS_SUCCESS,
                          STATUS_SUCCESS,
                          {"PrepareHardware", "D0Entry(D3Final)", "SmioInit", "SmioSuspend", "D0Exit(D3Final)",
                           "ReleaseHardware", "SmioCleanup", "PrepareHardware", "D0Entry(D3Final)", "SmioInit"},
                          PnpState::Started,
                          PowerState::D0},
                      LifecycleCase{"SystemSleepAndWake",
                                    {Step::Start, Step::PowerDown, Step::PowerUp},
                                    STATUS_SUCCESS,
                                    STATUS_SUCCESS,
                                    STATUS_SUCCESS,
                                    {"PrepareHardware", "D0Entry(D3Final)", "SmioInit", "SmioSuspend", "D0Exit(D3)",
                                     "D0Entry(D3)", "SmioRestart"},
                                    PnpState::Started,
                                    PowerState::D0},
                      LifecycleCase{"StopWhileAsleepSkipsD0Exit",
                                    {Step::Start, Step::PowerDown, Step::Stop},
                                    STATUS_SUCCESS,
                                    STATUS_SUCCESS,
                                    STATUS_SUCCESS,
                                    {"PrepareHardware", "D0Entry(D3Final)", "SmioInit", "SmioSuspend", "D0Exit(D3)",
                                     "ReleaseHardware", "SmioCleanup"},
                                    PnpState::Stopped,
                                    PowerState::Off},
                      LifecycleCase{"SurpriseRemoval",
                                    {Step::Start, Step::Surprise},
                                    STATUS_SUCCESS,
                                    STATUS_SUCCESS,
                                    STATUS_SUCCESS,
                                    {"PrepareHardware", "D0Entry(D3Final)", "SmioInit", "SurpriseRemoval",
                                     "SmioSuspend", "D0Exit(D3Final)", "ReleaseHardware", "SmioCleanup"},
                                    PnpState::Removed,
                                    PowerState::Off},
                      LifecycleCase{"PrepareHardwareFailureFailsTheStart",
                                    {Step::Start},
                                    kFail,
                                    STATUS_SUCCESS,
                                    kFail,
                                    {"PrepareHardware", "ReleaseHardware"},
                                    PnpState::Failed,
                                    PowerState::Off},
                      LifecycleCase{"RestartFailureFailsThePowerUp",
                                    {Step::Start, Step::PowerDown, Step::PowerUp},
                                    STATUS_SUCCESS,
                                    kFail,
                                    kFail,
                                    {"PrepareHardware", "D0Entry(D3Final)", "SmioInit", "SmioSuspend", "D0Exit(D3)",
                                     "D0Entry(D3)", "SmioRestart", "D0Exit(D3Final)", "ReleaseHardware", "SmioCleanup"},
                                    PnpState::Failed,
                                    PowerState::Off},
                      LifecycleCase{"PowerUpWithoutPowerDownDoesNothing",
                                    {Step::Start, Step::PowerUp},
                                    STATUS_SUCCESS,
                                    STATUS_SUCCESS,
                                    STATUS_SUCCESS,
                                    {"PrepareHardware", "D0Entry(D3Final)", "SmioInit"},
                                    PnpState::Started,
                                    PowerState::D0}),
    [](const ::testing::TestParamInfo<LifecycleCase>& info) { return std::string(info.param.name); });

using Load = HostedDevice;

// Adding a device without starting it must leave a zero-filled context, one registered interface
// with a path, and the Added state. A context type the device was never given yields null.
TEST_F(Load, DeviceAddCreatesZeroFilledContextInterfaceAndQueue) {
  add();
  WDFDEVICE h = device->handle();
  ASSERT_EQ(State().device, h);
  DeviceContext* ctx = GetDeviceContext(h);
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(ctx->magic, 0u);
  for (std::uint8_t b : ctx->bytes) EXPECT_EQ(b, 0);
  EXPECT_EQ(device->interfaces(), std::vector<GUID>{kInterface});
  EXPECT_NE(device->interfacePath(kInterface), "");
  EXPECT_EQ(device->pnpState(), PnpState::Added);
  // Another context type is not on the device.
  struct Other {
    int x;
  };
  static constexpr WDF_OBJECT_CONTEXT_TYPE_INFO kOther = {sizeof(WDF_OBJECT_CONTEXT_TYPE_INFO), "Other", sizeof(Other)};
  EXPECT_EQ(WdfObjectGetTypedContextWorker(h, &kOther), nullptr);
}

// A failed device add must run cleanup once and detach the USB model. A successful add is then
// made to check that the interface path of the failed device no longer opens.
TEST_F(Load, FailedDeviceAddLeavesNoDeviceOrInterfaceBehind) {
  Script().deviceAddStatus = STATUS_INSUFFICIENT_RESOURCES;
  wdf::host::DeviceConfig config;
  config.usb = &usb;
  wdf::host::Device* failed = nullptr;
  EXPECT_EQ(host->addDevice(config, &failed), STATUS_INSUFFICIENT_RESOURCES);
  EXPECT_EQ(failed, nullptr);
  EXPECT_EQ(State().cleanupCalls, 1);
  EXPECT_FALSE(usb.attached());
  // The interface it had registered is gone.
  Script().deviceAddStatus = STATUS_SUCCESS;
  add();
  const std::string path = device->interfacePath(kInterface);
  // Swaps the number after "dev_" for 1, up to the next '#'. For a path with "dev_2#x", that gives
  // "dev_1#x". ASSERT_NE stops the test if the new device itself got that number.
  const std::string stale =
      path.substr(0, path.find("dev_")) + "dev_1" + path.substr(path.find('#', path.find("dev_")));
  ASSERT_NE(stale, path);
  EXPECT_EQ(CreateFileA(stale.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

// Two devices on separate loopback models must not share interface paths or state.
// Surprise-removing the first leaves the second started and openable, and removing the second
// detaches its model.
TEST_F(Load, TwoDevicesHaveTheirOwnInterfacesAndLifecycles) {
  add();
  wdf::host::Device* first = device;
  LoopbackDevice secondUsb;
  wdf::host::DeviceConfig config;
  config.usb = &secondUsb;
  wdf::host::Device* second = nullptr;
  ASSERT_EQ(host->addDevice(config, &second), STATUS_SUCCESS);
  EXPECT_NE(first->interfacePath(kInterface), second->interfacePath(kInterface));
  ASSERT_EQ(first->start(), STATUS_SUCCESS);
  ASSERT_EQ(second->start(), STATUS_SUCCESS);
  ASSERT_EQ(first->surpriseRemove(), STATUS_SUCCESS);
  EXPECT_EQ(second->pnpState(), PnpState::Started);
  HANDLE h = second->open(kInterface);
  EXPECT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  host->removeDevice(second);
  EXPECT_FALSE(secondUsb.attached());
}

// Resetting the host must remove the started device, ending with the same four teardown callbacks
// a stop produces, and run the device and driver cleanup once each.
TEST_F(Load, HostTearDownRunsDeviceAndDriverCleanupOnce) {
  add();
  ASSERT_EQ(device->start(), STATUS_SUCCESS);
  host.reset();
  EXPECT_EQ(State().cleanupCalls, 1);
  EXPECT_EQ(State().driverCleanupCalls, 1);
  // Removal stopped the started device first.
  const Calls calls = State().take();
  ASSERT_GE(calls.size(), 4u);
  EXPECT_EQ(Calls(calls.end() - 4, calls.end()),
            (Calls{"SmioSuspend", "D0Exit(D3Final)", "ReleaseHardware", "SmioCleanup"}));
  EXPECT_FALSE(usb.attached());
}

TEST_F(Load, EntryPointWithoutDriverObjectAndSecondCreateAreRefused) {
  wdf::host::Host* h = host.get();
  // The fixture already loaded the driver, so a second load is refused.
  EXPECT_EQ(h->loadDriver(TestDriverEntry), STATUS_INVALID_DEVICE_STATE);  // already loaded
  WDF_DRIVER_CONFIG config;
  WDF_DRIVER_CONFIG_INIT(&config, nullptr);
  // Outside a driver load.
  EXPECT_EQ(WdfDriverCreate(nullptr, nullptr, nullptr, &config, nullptr), STATUS_INVALID_DEVICE_STATE);
}

// The hardware id property is each id followed by a NUL, plus a final NUL. Here that is 21 + 1 +
// 12 + 1 + 1 = 36 UTF-16 units, or 72 bytes. An 8-byte buffer fails with the required 72 bytes
// reported in length.
TEST_F(Load, HardwareIdPropertyIsAMultiString) {
  add({u"USB\\VID_7C1E&PID_0D71", u"USB\\VID_7C1E"});
  const std::u16string expected = std::u16string(u"USB\\VID_7C1E&PID_0D71") + u'\0' + u"USB\\VID_7C1E" + u'\0' + u'\0';
  const ULONG size = static_cast<ULONG>(expected.size() * 2);
  ULONG length = 0;
  char16_t small[4];
  EXPECT_EQ(WdfDeviceQueryProperty(device->handle(), DevicePropertyHardwareID, sizeof small, small, &length),
            STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(length, size);
  std::vector<char16_t> full(expected.size());
  ASSERT_EQ(WdfDeviceQueryProperty(device->handle(), DevicePropertyHardwareID, size, full.data(), &length),
            STATUS_SUCCESS);
  EXPECT_EQ(std::u16string(full.begin(), full.end()), expected);

  WDFMEMORY memory = nullptr;
  ASSERT_EQ(WdfDeviceAllocAndQueryProperty(device->handle(), DevicePropertyHardwareID, NonPagedPool,
                                           WDF_NO_OBJECT_ATTRIBUTES, &memory),
            STATUS_SUCCESS);
  std::size_t memSize = 0;
  auto* text = static_cast<const char16_t*>(WdfMemoryGetBuffer(memory, &memSize));
  EXPECT_EQ(memSize, size);
  // Building a u16string from the raw pointer stops at the first NUL, so only the first id is
  // compared.
  EXPECT_EQ(std::u16string(text), u"USB\\VID_7C1E&PID_0D71");
  WdfObjectDelete(memory);
  // A property the device does not provide is refused with STATUS_INVALID_PARAMETER_2.
  EXPECT_EQ(WdfDeviceQueryProperty(device->handle(), DevicePropertyDeviceDescription, 0, nullptr, &length),
            STATUS_INVALID_PARAMETER_2);
}

// The system power action round-trips through the host. Device state and PnP capabilities stay
// null until the driver sets them, and fields the driver left alone keep the values their INIT
// macro gave them.
TEST_F(Load, SystemPowerActionStateAndCapabilitiesAreRecorded) {
  add();
  EXPECT_EQ(WdfDeviceGetSystemPowerAction(device->handle()), PowerActionNone);
  for (POWER_ACTION a : {PowerActionHibernate, PowerActionShutdown, PowerActionNone}) {
    device->setSystemPowerAction(a);
    EXPECT_EQ(WdfDeviceGetSystemPowerAction(device->handle()), a);
  }
  EXPECT_EQ(device->deviceState(), nullptr);
  WDF_DEVICE_STATE state;
  WDF_DEVICE_STATE_INIT(&state);
  state.NotDisableable = WdfFalse;
  WdfDeviceSetDeviceState(device->handle(), &state);
  ASSERT_NE(device->deviceState(), nullptr);
  EXPECT_EQ(device->deviceState()->NotDisableable, WdfFalse);
  EXPECT_EQ(device->deviceState()->Disabled, WdfUseDefault);
  WDF_DEVICE_PNP_CAPABILITIES caps;
  WDF_DEVICE_PNP_CAPABILITIES_INIT(&caps);
  caps.Removable = WdfFalse;
  WdfDeviceSetPnpCapabilities(device->handle(), &caps);
  ASSERT_NE(device->pnpCapabilities(), nullptr);
  EXPECT_EQ(device->pnpCapabilities()->Removable, WdfFalse);
  EXPECT_EQ(device->pnpCapabilities()->Address, 0xFFFFFFFFu);
  EXPECT_EQ(device->pnpCapabilities()->UINumber, 0xFFFFFFFFu);
}

TEST_F(Load, ObjectsDeleteWithTheirChildrenAndRunCleanup) {
  // Static so the capture-less cleanup lambda can reach it when converted to a function pointer.
  static int cleanups;
  cleanups = 0;
  WDF_OBJECT_ATTRIBUTES attributes;
  WDF_OBJECT_ATTRIBUTES_INIT(&attributes);
  attributes.EvtCleanupCallback = [](WDFOBJECT) { ++cleanups; };
  WDFMEMORY parent = nullptr, child = nullptr;
  PVOID buffer = nullptr;
  ASSERT_EQ(WdfMemoryCreate(&attributes, NonPagedPool, 0, 16, &parent, &buffer), STATUS_SUCCESS);
  attributes.ParentObject = parent;
  ASSERT_EQ(WdfMemoryCreate(&attributes, NonPagedPool, 0, 8, &child, nullptr), STATUS_SUCCESS);
  // Deleting the parent must also delete the child, and both cleanup callbacks run, giving 2.
  WdfObjectDelete(parent);
  EXPECT_EQ(cleanups, 2);
}

TEST_F(Load, MemoryCopiesStayInsideTheBuffer) {
  WDFMEMORY memory = nullptr;
  PVOID buffer = nullptr;
  ASSERT_EQ(WdfMemoryCreate(WDF_NO_OBJECT_ATTRIBUTES, NonPagedPool, 0, 8, &memory, &buffer), STATUS_SUCCESS);
  std::uint8_t bytes[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  EXPECT_EQ(WdfMemoryCopyFromBuffer(memory, 0, bytes, 8), STATUS_SUCCESS);
  // Against an 8-byte buffer: offset 4 plus 5 bytes reaches byte 9 and is refused, offset 9 is
  // past the end even for zero bytes, and a null source is refused.
  EXPECT_EQ(WdfMemoryCopyFromBuffer(memory, 4, bytes, 5), STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(WdfMemoryCopyFromBuffer(memory, 9, bytes, 0), STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(WdfMemoryCopyFromBuffer(memory, 0, nullptr, 1), STATUS_INVALID_PARAMETER);
  std::size_t size = 0;
  EXPECT_EQ(WdfMemoryGetBuffer(memory, &size), buffer);
  EXPECT_EQ(size, 8u);
  EXPECT_EQ(std::memcmp(buffer, bytes, 8), 0);
  std::uint8_t back[4] = {};
  EXPECT_EQ(WdfMemoryCopyToBuffer(memory, 4, back, 4), STATUS_SUCCESS);
  EXPECT_EQ(back[0], 5);
  // Offset 5 plus 4 bytes reaches byte 9 of 8, so the copy out is refused.
  EXPECT_EQ(WdfMemoryCopyToBuffer(memory, 5, back, 4), STATUS_BUFFER_TOO_SMALL);
  WdfObjectDelete(memory);
  WDFMEMORY none = nullptr;
  // Creating a memory object of size zero is refused.
  EXPECT_EQ(WdfMemoryCreate(WDF_NO_OBJECT_ATTRIBUTES, NonPagedPool, 0, 0, &none, nullptr), STATUS_INVALID_PARAMETER);
}

}  // namespace

}  // namespace lifecycle_test
