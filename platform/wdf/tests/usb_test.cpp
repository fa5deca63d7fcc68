// The USB target: enumeration, traits, synchronous transfers with time-outs on the virtual clock, pipe stop/start,
// cancellation of a sent request, pipe and port reset, unplugging.
#include "tests/wdf_fixture.h"

namespace usb_test {

using namespace wdftest;

namespace {

using wdf::host::PnpState;

// Fixture used by most tests here: the hosted device gains an interrupt pipe, is started, and `st`
// points at the driver's shared state, whose IN, OUT and interrupt pipe handles were filled in by
// the driver's prepare-hardware callback.
class Usb : public HostedDevice {
 protected:
  void SetUp() override {
    HostedDevice::SetUp();
    // Appended before add(), so the description enumerated at start lists three pipes: bulk IN,
    // then bulk OUT from the LoopbackDevice constructor, then this interrupt pipe. The enumeration
    // test relies on that order.
    usb.description.interfaces[0].pipes.push_back({kInterrupt, wdf::usb::PipeType::Interrupt, 16});
    add();
    ASSERT_EQ(device->start(), STATUS_SUCCESS);
    st = &State();
    ASSERT_NE(st->usb, nullptr);
    // Left off for most tests, so reads may use any buffer size. The packet-check test stops and
    // restarts the device to get a fresh target with the check on.
    WdfUsbTargetPipeSetNoMaximumPacketSizeCheck(st->in);
  }

  // `bytes` is taken by value, so the buffer stays alive for the whole synchronous call. Time-outs
  // follow the WDF convention: negative is relative in 100 ns units, and positive is absolute,
  // which the target refuses.
  NTSTATUS write(std::vector<std::uint8_t> bytes, LONGLONG timeout, ULONG* written = nullptr,
                 WDFREQUEST request = nullptr) {
    WDF_MEMORY_DESCRIPTOR d;
    WDF_MEMORY_DESCRIPTOR_INIT_BUFFER(&d, bytes.data(), static_cast<ULONG>(bytes.size()));
    WDF_REQUEST_SEND_OPTIONS options;
    WDF_REQUEST_SEND_OPTIONS_INIT(&options, 0);
    WDF_REQUEST_SEND_OPTIONS_SET_TIMEOUT(&options, timeout);
    return WdfUsbTargetPipeWriteSynchronously(st->out, request, &options, &d, written);
  }

  // Reads on a platform thread while the test drives the virtual clock; returns the status and the bytes.
  struct ReadResult {
    NTSTATUS status = STATUS_PENDING;
    std::vector<std::uint8_t> bytes;
    std::uint64_t tookMs = 0;
  };
  // The synchronous read blocks until the virtual clock moves, so it runs on a Worker while this
  // thread advances the clock with until(). `tookMs` is virtual time, so a read served from queued
  // data takes 0.
  ReadResult read(std::size_t size, LONGLONG timeout, WDFREQUEST request = nullptr,
                  const std::function<void()>& meanwhile = nullptr) {
    ReadResult r;
    const std::uint64_t start = plat::clock::nowMs();
    Worker w([&] {
      WDFMEMORY memory = nullptr;
      PVOID buffer = nullptr;
      // An ASSERT failure here leaves only the lambda, so `r.status` stays STATUS_PENDING and the
      // caller's status check fails.
      ASSERT_EQ(WdfMemoryCreate(WDF_NO_OBJECT_ATTRIBUTES, NonPagedPool, 0, size, &memory, &buffer), STATUS_SUCCESS);
      WDF_MEMORY_DESCRIPTOR d;
      WDF_MEMORY_DESCRIPTOR_INIT_HANDLE(&d, memory, nullptr);
      WDF_REQUEST_SEND_OPTIONS options;
      WDF_REQUEST_SEND_OPTIONS_INIT(&options, 0);
      WDF_REQUEST_SEND_OPTIONS_SET_TIMEOUT(&options, timeout);
      ULONG got = 0;
      r.status = WdfUsbTargetPipeReadSynchronously(st->in, request, &options, &d, &got);
      // Only the `got` bytes are kept, so a short transfer yields a short vector.
      r.bytes.assign(static_cast<std::uint8_t*>(buffer), static_cast<std::uint8_t*>(buffer) + got);
      WdfObjectDelete(memory);
    });
    if (meanwhile) {
      // settle() lets the worker reach its blocking wait first, so `meanwhile` acts on a read that
      // is already in flight.
      EXPECT_TRUE(plat::clock::settle());
      meanwhile();
    }
    // The one-hour virtual limit is far above the 40-second time-outs used below.
    EXPECT_TRUE(until([&] { return w.done(); }, 3600 * 1000));
    w.join();
    r.tookMs = plat::clock::nowMs() - start;
    return r;
  }

  DriverState* st = nullptr;
};

TEST_F(Usb, EnumerationGivesInterfacesPipesAndTraits) {
  EXPECT_EQ(WdfUsbTargetDeviceGetNumInterfaces(st->usb), 1);
  // Index 1 is past the single interface, so the call yields null.
  EXPECT_EQ(WdfUsbTargetDeviceGetInterface(st->usb, 1), nullptr);
  WDFUSBINTERFACE i = WdfUsbTargetDeviceGetInterface(st->usb, 0);
  ASSERT_EQ(WdfUsbInterfaceGetNumConfiguredPipes(i), 3);
  // Pipe index 3 is one past the three configured pipes.
  EXPECT_EQ(WdfUsbInterfaceGetConfiguredPipe(i, 3, nullptr), nullptr);
  struct Expect {
    UCHAR address;
    WDF_USB_PIPE_TYPE type;
    ULONG maxPacket;
    bool in;
  } expected[] = {{kIn, WdfUsbPipeTypeBulk, 64, true},
                  {kOut, WdfUsbPipeTypeBulk, 64, false},
                  {kInterrupt, WdfUsbPipeTypeInterrupt, 16, true}};
  for (UCHAR p = 0; p < 3; ++p) {
    WDF_USB_PIPE_INFORMATION info;
    WDF_USB_PIPE_INFORMATION_INIT(&info);
    WDFUSBPIPE pipe = WdfUsbInterfaceGetConfiguredPipe(i, p, &info);
    EXPECT_EQ(info.EndpointAddress, expected[p].address);
    EXPECT_EQ(info.PipeType, expected[p].type);
    EXPECT_EQ(WdfUsbTargetPipeGetType(pipe), expected[p].type);
    EXPECT_EQ(info.MaximumPacketSize, expected[p].maxPacket);
    EXPECT_EQ(WdfUsbTargetPipeIsInEndpoint(pipe) != 0, expected[p].in);
    EXPECT_EQ(WdfUsbTargetPipeIsOutEndpoint(pipe) != 0, !expected[p].in);
  }
  WDF_USB_DEVICE_INFORMATION info;
  WDF_USB_DEVICE_INFORMATION_INIT(&info);
  ASSERT_EQ(WdfUsbTargetDeviceRetrieveInformation(st->usb, &info), STATUS_SUCCESS);
  // These traits are the ones set in the LoopbackDevice constructor.
  EXPECT_EQ(info.Traits, WDF_USB_DEVICE_TRAIT_REMOTE_WAKE_CAPABLE | WDF_USB_DEVICE_TRAIT_AT_HIGH_SPEED);
}

// Uses the base fixture, so the device is added with its description changed first and no
// interrupt pipe. Unreadable traits do not stop target creation at start; only the information
// query fails.
TEST_F(HostedDevice, UnreadableTraitsAndMissingDeviceFailTheirCalls) {
  usb.description.traitsReadable = false;
  add();
  ASSERT_EQ(device->start(), STATUS_SUCCESS);
  WDF_USB_DEVICE_INFORMATION info;
  WDF_USB_DEVICE_INFORMATION_INIT(&info);
  EXPECT_EQ(WdfUsbTargetDeviceRetrieveInformation(State().usb, &info), STATUS_UNSUCCESSFUL);
  // A device without a USB device model behind it.
  wdf::host::DeviceConfig config;
  wdf::host::Device* bare = nullptr;
  ASSERT_EQ(host->addDevice(config, &bare), STATUS_SUCCESS);
  WDFUSBDEVICE target = nullptr;
  EXPECT_EQ(WdfUsbTargetDeviceCreate(bare->handle(), WDF_NO_OBJECT_ATTRIBUTES, &target), STATUS_NO_SUCH_DEVICE);
}

TEST_F(Usb, WriteThenReadLoopsBackAndUsesTheWholeDescriptor) {
  ULONG written = 0;
  // The loopback queues the five bytes as one packet; the 64-byte read below pops it whole.
  // Because data is already there, no virtual time passes.
  ASSERT_EQ(write({0x02, 0x00, 0x01, 0x34, 0x35}, WDF_REL_TIMEOUT_IN_SEC(1), &written), STATUS_SUCCESS);
  EXPECT_EQ(written, 5u);
  ReadResult r = read(64, WDF_REL_TIMEOUT_IN_SEC(1));
  EXPECT_EQ(r.status, STATUS_SUCCESS);
  EXPECT_EQ(r.bytes, (std::vector<std::uint8_t>{0x02, 0x00, 0x01, 0x34, 0x35}));
  EXPECT_EQ(r.tookMs, 0u);
}

TEST_F(Usb, TimeOutsRunOnThePlatformClock) {
  struct Case {
    LONGLONG timeout;
    std::uint64_t ms;
  } cases[] = {
      {WDF_REL_TIMEOUT_IN_SEC(1), 1000}, {WDF_REL_TIMEOUT_IN_SEC(40), 40000}, {WDF_REL_TIMEOUT_IN_MS(7), 7}, {-1, 1}};
  for (const Case& c : cases) {
    ReadResult r = read(64, c.timeout);
    EXPECT_EQ(r.status, STATUS_IO_TIMEOUT);
    EXPECT_EQ(r.tookMs, c.ms);
  }
  // Held writes wait in bulkOut until released, so this write can only end by timing out after
  // 1000 virtual ms.
  usb.holdWrites(true);
  const std::uint64_t start = plat::clock::nowMs();
  NTSTATUS s = STATUS_PENDING;
  Worker w([&] { s = write({1, 2, 3}, WDF_REL_TIMEOUT_IN_SEC(1)); });
  ASSERT_TRUE(until([&] { return w.done(); }));
  w.join();
  EXPECT_EQ(s, STATUS_IO_TIMEOUT);
  EXPECT_EQ(plat::clock::nowMs() - start, 1000u);
  // Absolute time-outs are not served.
  EXPECT_EQ(write({1}, 5), STATUS_INVALID_PARAMETER);
}

TEST_F(Usb, MaximumPacketCheckRefusesPartialPacketReadsUntilSwitchedOff) {
  // A fresh target has the check on.
  EXPECT_EQ(device->stop(), STATUS_SUCCESS);
  ASSERT_EQ(device->start(), STATUS_SUCCESS);
  usb.queueIn({1, 2, 3});
  // 10 is not a multiple of the 64-byte maximum packet size, so the read is refused and the queued
  // packet stays; the 128-byte read (2 × 64) then takes all 3 bytes.
  EXPECT_EQ(read(10, WDF_REL_TIMEOUT_IN_SEC(1)).status, STATUS_INVALID_BUFFER_SIZE);
  ReadResult whole = read(128, WDF_REL_TIMEOUT_IN_SEC(1));
  EXPECT_EQ(whole.status, STATUS_SUCCESS);
  EXPECT_EQ(whole.bytes.size(), 3u);
  usb.queueIn({4, 5, 6});
  WdfUsbTargetPipeSetNoMaximumPacketSizeCheck(st->in);
  // With the check off, a 2-byte buffer is accepted. The loopback copies {4, 5} and drops the 6
  // along with the packet.
  ReadResult part = read(2, WDF_REL_TIMEOUT_IN_SEC(1));
  EXPECT_EQ(part.status, STATUS_SUCCESS);
  EXPECT_EQ(part.bytes, (std::vector<std::uint8_t>{4, 5}));
}

TEST_F(Usb, WrongDirectionTypeOrDescriptorIsRefused) {
  std::uint8_t byte = 0;
  WDF_MEMORY_DESCRIPTOR d;
  WDF_MEMORY_DESCRIPTOR_INIT_BUFFER(&d, &byte, 1);
  ULONG n = 0;
  EXPECT_EQ(WdfUsbTargetPipeReadSynchronously(st->out, nullptr, nullptr, &d, &n), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(WdfUsbTargetPipeWriteSynchronously(st->in, nullptr, nullptr, &d, &n), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(WdfUsbTargetPipeWriteSynchronously(st->out, nullptr, nullptr, nullptr, &n), STATUS_INVALID_PARAMETER);
  WDFMEMORY memory = nullptr;
  ASSERT_EQ(WdfMemoryCreate(WDF_NO_OBJECT_ATTRIBUTES, NonPagedPool, 0, 4, &memory, nullptr), STATUS_SUCCESS);
  // Offset 2 plus length 4 ends at byte 6, past the 4-byte memory. {2, 2} ends exactly at 4 and is
  // accepted.
  WDFMEMORY_OFFSET offsets{2, 4};
  WDF_MEMORY_DESCRIPTOR_INIT_HANDLE(&d, memory, &offsets);
  EXPECT_EQ(WdfUsbTargetPipeWriteSynchronously(st->out, nullptr, nullptr, &d, &n), STATUS_INVALID_PARAMETER);
  offsets = {2, 2};
  EXPECT_EQ(WdfUsbTargetPipeWriteSynchronously(st->out, nullptr, nullptr, &d, &n), STATUS_SUCCESS);
  EXPECT_EQ(n, 2u);
  WdfObjectDelete(memory);
}

TEST_F(Usb, StoppingAPipeCancelsItsReadAndRefusesTransfersUntilStarted) {
  WDFIOTARGET inTarget = WdfUsbTargetPipeGetIoTarget(st->in);
  ReadResult r =
      read(64, WDF_REL_TIMEOUT_IN_SEC(40), nullptr, [&] { WdfIoTargetStop(inTarget, WdfIoTargetCancelSentIo); });
  EXPECT_EQ(r.status, STATUS_CANCELLED);
  EXPECT_EQ(r.tookMs, 0u);
  EXPECT_EQ(read(64, WDF_REL_TIMEOUT_IN_SEC(1)).status, STATUS_INVALID_DEVICE_STATE);
  // The OUT pipe is a target of its own.
  EXPECT_EQ(write({1}, WDF_REL_TIMEOUT_IN_SEC(1)), STATUS_SUCCESS);
  ASSERT_EQ(WdfIoTargetStart(inTarget), STATUS_SUCCESS);
  EXPECT_EQ(read(64, WDF_REL_TIMEOUT_IN_SEC(1)).status, STATUS_SUCCESS);
}

TEST_F(Usb, SentRequestCanBeCancelledAndIsReusedAfterwards) {
  WDFREQUEST request = nullptr;
  ASSERT_EQ(WdfRequestCreate(WDF_NO_OBJECT_ATTRIBUTES, WdfUsbTargetDeviceGetIoTarget(st->usb), &request),
            STATUS_SUCCESS);
  // A request that was never sent has nothing to cancel, so this returns false.
  EXPECT_FALSE(WdfRequestCancelSentRequest(request));  // not sent
  NTSTATUS reuseWhileSent = STATUS_PENDING;
  ReadResult r = read(64, WDF_REL_TIMEOUT_IN_SEC(40), request, [&] {
    WDF_REQUEST_REUSE_PARAMS params;
    WDF_REQUEST_REUSE_PARAMS_INIT(&params, WDF_REQUEST_REUSE_NO_FLAGS, STATUS_SUCCESS);
    // Reusing a request that is still sent is refused. The cancel that follows ends the read, and
    // the request keeps STATUS_CANCELLED until a successful reuse resets it to the status given in
    // `params`.
    reuseWhileSent = WdfRequestReuse(request, &params);
    EXPECT_TRUE(WdfRequestCancelSentRequest(request));
  });
  EXPECT_EQ(reuseWhileSent, STATUS_INVALID_DEVICE_STATE);
  EXPECT_EQ(r.status, STATUS_CANCELLED);
  EXPECT_EQ(WdfRequestGetStatus(request), STATUS_CANCELLED);
  WDF_REQUEST_REUSE_PARAMS params;
  WDF_REQUEST_REUSE_PARAMS_INIT(&params, WDF_REQUEST_REUSE_NO_FLAGS, STATUS_SUCCESS);
  ASSERT_EQ(WdfRequestReuse(request, &params), STATUS_SUCCESS);
  EXPECT_EQ(WdfRequestGetStatus(request), STATUS_SUCCESS);
  ASSERT_EQ(write({7}, WDF_REL_TIMEOUT_IN_SEC(1), nullptr, request), STATUS_SUCCESS);
  EXPECT_EQ(WdfRequestGetStatus(request), STATUS_SUCCESS);
  WdfObjectDelete(request);
}

TEST_F(Usb, DeletingTheTargetCancelsAndWaitsForTheTransferInFlight) {
  ReadResult r = read(64, WDF_REL_TIMEOUT_IN_SEC(40), nullptr, [&] {
    WdfObjectDelete(st->usb);
    // The handles are cleared so the release-hardware callback at teardown skips deleting the
    // target a second time.
    st->usb = nullptr;
    st->in = st->out = st->interrupt = nullptr;
  });
  EXPECT_EQ(r.status, STATUS_CANCELLED);
  EXPECT_EQ(r.tookMs, 0u);
}

TEST_F(Usb, PipeAndPortResetsReachTheDevice) {
  EXPECT_EQ(WdfUsbTargetPipeResetSynchronously(st->in, nullptr, nullptr), STATUS_SUCCESS);
  EXPECT_EQ(WdfUsbTargetPipeResetSynchronously(st->out, nullptr, nullptr), STATUS_SUCCESS);
  EXPECT_EQ(WdfUsbTargetDeviceResetPortSynchronously(st->usb), STATUS_SUCCESS);
  // resetPipe records the endpoint in two hex digits (kIn 0x81, kOut 0x01). Only the last three
  // events are compared, so events recorded during start do not matter.
  std::vector<std::string> events = usb.events();
  EXPECT_EQ(std::vector<std::string>(events.end() - 3, events.end()),
            (std::vector<std::string>{"reset 81", "reset 01", "port reset"}));
}

TEST_F(Usb, UnplugEndsABlockedReadAndSurpriseRemovesTheDevice) {
  // unplug() wakes the blocked read with STATUS_NO_SUCH_DEVICE and tells the host port. The host
  // then surprise-removes the device, and self-managed I/O cleanup is the driver's last recorded
  // call.
  ReadResult r = read(64, WDF_REL_TIMEOUT_IN_SEC(40), nullptr, [&] { usb.unplug(); });
  EXPECT_EQ(r.status, STATUS_NO_SUCH_DEVICE);
  ASSERT_TRUE(until([&] { return device->pnpState() == PnpState::Removed; }));
  const std::vector<std::string> calls = State().take();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "SurpriseRemoval"), calls.end());
  EXPECT_EQ(calls.back(), "SmioCleanup");
}

}  // namespace

}  // namespace usb_test
