// The controller engine: one reply table per command against hand-computed frames, then the state behind them
// (power, sensor modes, finger, registers, personas), the handler tables, raw images and the frame log.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/testing.h"
#include "sim/controller.h"

namespace controller_test {

using Bytes = std::vector<std::uint8_t>;

// The whole reply frame to one request (empty when the controller stays silent).
Bytes Ask(sim::Controller& c, std::uint8_t command, const Bytes& payload = {}) {
  // No reply and an empty reply both come back as an empty vector.
  const sim::Outcome o = c.exchange(sim::BuildRequest(command, payload));
  return o.reply ? *o.reply : Bytes{};
}

// The data of a successful reply; a failed expectation when the reply is not a sound status-4 frame.
Bytes Data(sim::Controller& c, std::uint8_t command, const Bytes& payload = {}) {
  const Bytes r = Ask(c, command, payload);
  // A sound reply has at least head, length, status and BCC, status kOk, and a total size of the
  // length field plus 4, since head, length bytes and BCC lie outside the count. The BCC itself is
  // not checked here.
  if (r.size() < 5 || r[3] != sim::status::kOk || r.size() != ((std::size_t{r[1]} << 8) | r[2]) + 4u) {
    ADD_FAILURE() << "command " << sim::CommandName(command) << " gave " << sim::HexBytes(r);
    return {};
  }
  // Drops the four leading bytes and the trailing BCC.
  return Bytes(r.begin() + 4, r.end() - 1);
}

std::uint8_t StatusOf(sim::Controller& c, std::uint8_t command, const Bytes& payload = {}) {
  const Bytes r = Ask(c, command, payload);
  // 0xFF marks a reply too short to carry a status, including no reply at all.
  return r.size() >= 4 ? r[3] : 0xFF;
}

// Each BCC is the XOR of the bytes after the head: 00 ^ 01 ^ 04 = 05 here, giving 04 for status 05
// and 08 for status 09.
const Bytes kOkNoData{0x02, 0x00, 0x01, 0x04, 0x05};
const Bytes kArgsError{0x02, 0x00, 0x01, 0x05, 0x04};
const Bytes kInvalidCmd{0x02, 0x00, 0x01, 0x09, 0x08};

struct ReplyCase {
  const char* name;
  std::function<void(sim::Controller&)> setup;
  std::uint8_t command;
  Bytes payload;
  Bytes reply;
};

TEST(ControllerReplies, EveryCommandAgainstHandComputedFrames) {
  const auto none = [](sim::Controller&) {};
  // Length 0x12 counts the status and 17 zero data bytes; the zeros add nothing to the BCC, so it
  // is 0x12 ^ 0x04 = 0x16.
  const Bytes mkeys = [] {
    Bytes b{0x02, 0x00, 0x12, 0x04};
    b.insert(b.end(), 17, 0x00);
    b.push_back(0x16);
    return b;
  }();
  // Each case runs its setup on a fresh controller, sends command and payload, and expects the
  // whole reply frame. Example: the first reply's BCC is 00 ^ 03 ^ 04 ^ 55 ^ AA = F8.
  const ReplyCase cases[] = {
      {"QUERY_ST_STATUS awake", none, 0x34, {}, {0x02, 0x00, 0x03, 0x04, 0x55, 0xAA, 0xF8}},
      {"QUERY_ST_STATUS asleep",
       [](sim::Controller& c) { c.setAsleep(sim::kNeverWakes); },
       0x34,
       {},
       {0x02, 0x00, 0x03, 0x04, 0x00, 0x00, 0x07}},
      {"READ_INFO status ready", none, 0x80, {1, 2}, {0x02, 0x00, 0x03, 0x04, 0xA5, 0x5A, 0xF8}},
      {"READ_INFO status asleep",
       [](sim::Controller& c) { c.setSensorAsleep(1); },
       0x80,
       {1, 2},
       {0x02, 0x00, 0x03, 0x04, 0x00, 0x00, 0x07}},
      {"READ_INFO finger none", none, 0x80, {2, 1}, {0x02, 0x00, 0x02, 0x04, 0x00, 0x06}},
      {"READ_INFO finger touched",
       [](sim::Controller& c) { c.touch({}); },
       0x80,
       {2, 1},
       {0x02, 0x00, 0x02, 0x04, 0x01, 0x07}},
      {"READ_INFO width 80", none, 0x80, {3, 1}, {0x02, 0x00, 0x02, 0x04, 0x50, 0x56}},
      {"READ_INFO height 128", none, 0x80, {4, 1}, {0x02, 0x00, 0x02, 0x04, 0x80, 0x86}},
      {"READ_INFO chip id", none, 0x80, {5, 2}, {0x02, 0x00, 0x03, 0x04, 0x61, 0x25, 0x43}},
      {"READ_INFO chip check", none, 0x80, {22, 2}, {0x02, 0x00, 0x03, 0x04, 0x62, 0xB8, 0xDD}},
      {"READ_INFO alive marker after power-on", none, 0x80, {48, 1}, {0x02, 0x00, 0x02, 0x04, 0x00, 0x06}},
      {"READ_INFO unknown register", none, 0x80, {7, 1}, kArgsError},
      {"READ_INFO without length", none, 0x80, {1}, kArgsError},
      {"READ_INFO length 0", none, 0x80, {1, 0}, kArgsError},
      {"WRITE_INFO alive marker", none, 0x87, {48, 1, 0xBB}, kOkNoData},
      {"WRITE_INFO register 84", none, 0x87, {84, 1, 1}, kOkNoData},
      {"WRITE_INFO read-only width", none, 0x87, {3, 1, 90}, kArgsError},
      {"WRITE_INFO second byte not 1", none, 0x87, {48, 2, 0xBB}, kArgsError},
      {"ANTI_MISTOUCH on", none, 0x37, {1, 1, 0}, {0x02, 0x00, 0x02, 0x04, 0x00, 0x06}},
      {"ANTI_MISTOUCH off", none, 0x37, {1, 1, 1}, {0x02, 0x00, 0x02, 0x04, 0x01, 0x07}},
      {"ANTI_MISTOUCH bad payload", none, 0x37, {1, 1}, kArgsError},
      {"HOST_SSO read", none, 0x3B, {1}, {0x02, 0x00, 0x02, 0x04, 0x00, 0x06}},
      {"HOST_SSO set", none, 0x3B, {2, 0}, kOkNoData},
      {"HOST_SSO read host setting", none, 0x3B, {4}, {0x02, 0x00, 0x02, 0x04, 0x00, 0x06}},
      {"HOST_SSO set without value", none, 0x3B, {2}, kArgsError},
      {"HOST_SSO unknown", none, 0x3B, {3}, kArgsError},
      {"GET_SC_FW_VERSION",
       [](sim::Controller& c) { c.withState([](auto& s) { s.appVersion = "APP1"; }); },
       0x30,
       {},
       {0x02, 0x00, 0x05, 0x04, 0x41, 0x50, 0x50, 0x31, 0x71}},
      {"GET_SC_UID",
       none,
       0x3D,
       {},
       {0x02, 0x00, 0x0D, 0x04, 0x56, 0x58, 0x53, 0x49, 0x4D, 0, 0, 0, 0, 0, 0, 0x01, 0x51}},
      {"GET_UPGRADE_ST_COUNT", none, 0x3F, {}, {0x02, 0x00, 0x03, 0x04, 0x00, 0x01, 0x06}},
      {"GET_MKEYS_STATE", none, 0x40, {}, mkeys},
      {"READ_SFR 27", none, 0x84, {27}, {0x02, 0x00, 0x02, 0x04, 0x5A, 0x5C}},
      {"READ_SFR 28", none, 0x84, {28}, {0x02, 0x00, 0x02, 0x04, 0x3C, 0x3A}},
      {"READ_SFR other", none, 0x84, {29}, kArgsError},
      {"GET_IMAGE_STATE without touch", none, 0xA6, {}, {0x02, 0x00, 0x03, 0x04, 0x00, 0x00, 0x07}},
      {"GET_IMAGE_STATE after a poor touch",
       [](sim::Controller& c) {
         // The second part of a touch is the image state that GET_IMAGE_STATE later returns as its
         // data, here 01 00.
         c.touch({{}, {1, 0}});
       },
       0xA6,
       {},
       {0x02, 0x00, 0x03, 0x04, 0x01, 0x00, 0x06}},
      {"ENROLL_CANCEL", none, 0xA7, {}, kOkNoData},
      {"DEL_ALL_FINGERS", none, 0xAC, {}, kOkNoData},
      {"MCU_ENROLL_COUNT", none, 0xAD, {}, {0x02, 0x00, 0x02, 0x04, 0x00, 0x06}},
      {"ENROLL_MAX_TEMPLATES", none, 0xA5, {}, {0x02, 0x00, 0x02, 0x04, 0x0A, 0x0C}},
      {"SETUP_BOOTLOADER enter", none, 0x32, {1}, kOkNoData},
      {"SETUP_BOOTLOADER leave", none, 0x32, {0}, kOkNoData},
      {"SETUP_BOOTLOADER bad mode", none, 0x32, {2}, kArgsError},
      {"CUSTOM wake", none, 0x82, {0x70}, kOkNoData},
      {"CUSTOM sleep", none, 0x82, {0x71, 0x01}, kOkNoData},
      {"CUSTOM finger detect", none, 0x82, {0x71, 0x02}, kOkNoData},
      {"CUSTOM power bad mode", none, 0x82, {0x71, 0x03}, kArgsError},
      {"CUSTOM reset sensor", none, 0x82, {0x72}, kOkNoData},
      {"CUSTOM app test on", none, 0x82, {0x75, 0x01}, kOkNoData},
      {"CUSTOM clear touch", none, 0x82, {0x78}, kOkNoData},
      {"CUSTOM unknown sub-command", none, 0x82, {0x99}, kArgsError},
      {"CUSTOM empty", none, 0x82, {}, kArgsError},
      {"command without payload given one", none, 0xA7, {0x00}, kArgsError},
      {"unknown command", none, 0x5E, {}, kInvalidCmd},
      {"secure matching not installed yet", none, 0xA2, {}, kInvalidCmd},
      {"firmware receiver not installed yet", none, 0x33, {0x01}, kInvalidCmd},
  };
  // A new controller per case keeps one setup from leaking into the next; comparing hex text puts
  // readable frames in a failure message.
  for (const auto& c : cases) {
    sim::Controller controller;
    c.setup(controller);
    EXPECT_EQ(sim::HexBytes(Ask(controller, c.command, c.payload), 64), sim::HexBytes(c.reply, 64)) << c.name;
  }
}

TEST(ControllerReplies, UnreadableRequestIsALowLevelTransferError) {
  sim::Controller c;
  // A wrong BCC (00 ^ 01 ^ 34 is 35, not 36), a two-byte fragment, a wrong head and a zero length
  // each get the same status-0x13 reply, whose BCC is 00 ^ 01 ^ 13 = 12.
  for (const Bytes& bad : {Bytes{0x02, 0x00, 0x01, 0x34, 0x36}, Bytes{0x02, 0x00}, Bytes{0x55, 0x00, 0x01, 0x34, 0x35},
                           Bytes{0x02, 0x00, 0x00, 0x34, 0x34}}) {
    const sim::Outcome o = c.exchange(bad);
    ASSERT_TRUE(o.reply) << sim::HexBytes(bad);
    EXPECT_EQ(*o.reply, (Bytes{0x02, 0x00, 0x01, 0x13, 0x12})) << sim::HexBytes(bad);
  }
  // Nothing was acted on.
  EXPECT_EQ(c.snapshot().ssoState, 0);
}

TEST(ControllerReplies, SecureHandshakeRepliesHaveTheSizesTheDriverReads) {
  sim::Controller c;
  // Only the exact payload sizes pass: one byte fewer for 0xA0 or one more for 0xA1 gives
  // kArgsError.
  EXPECT_EQ(Data(c, 0xA0, Bytes(97, 0x11)).size(), 1152u);
  EXPECT_EQ(Data(c, 0xA1, Bytes(32, 0x22)).size(), 32u);
  EXPECT_EQ(StatusOf(c, 0xA0, Bytes(96, 0x11)), sim::status::kArgsError);
  EXPECT_EQ(StatusOf(c, 0xA1, Bytes(33, 0x22)), sim::status::kArgsError);
}

TEST(ControllerPower, ControllerWakesAfterTheGivenNumberOfStatusQueries) {
  sim::Controller c;
  // setAsleep(3) makes three status queries answer asleep and the fourth awake; kNeverWakes stays
  // asleep however often it is asked, and 0 is awake at once.
  c.setAsleep(3);
  EXPECT_EQ(Data(c, 0x34), (Bytes{0x00, 0x00}));
  EXPECT_EQ(Data(c, 0x34), (Bytes{0x00, 0x00}));
  EXPECT_EQ(Data(c, 0x34), (Bytes{0x00, 0x00}));  // the third query wakes it
  EXPECT_EQ(Data(c, 0x34), (Bytes{0x55, 0xAA}));
  c.setAsleep(sim::kNeverWakes);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(Data(c, 0x34), (Bytes{0x00, 0x00}));
  c.setAsleep(0);
  EXPECT_EQ(Data(c, 0x34), (Bytes{0x55, 0xAA}));
}

TEST(ControllerPower, SensorSleepsAndWakesWithTheCustomSubCommands) {
  sim::Controller c;
  const Bytes ready{0xA5, 0x5A}, notReady{0x00, 0x00};
  // Sleep (0x71 0x01) and finger detect (0x71 0x02) both make the status register read not ready;
  // wake (0x70) returns the sensor to Idle.
  Data(c, 0x82, {0x71, 0x01});
  EXPECT_EQ(c.snapshot().sensorMode, sim::SensorMode::Sleep);
  EXPECT_EQ(Data(c, 0x80, {1, 2}), notReady);
  Data(c, 0x82, {0x70});
  EXPECT_EQ(Data(c, 0x80, {1, 2}), ready);
  EXPECT_EQ(c.snapshot().sensorMode, sim::SensorMode::Idle);

  Data(c, 0x82, {0x71, 0x02});
  EXPECT_EQ(c.snapshot().sensorMode, sim::SensorMode::FingerDetect);
  EXPECT_EQ(Data(c, 0x80, {1, 2}), notReady);

  // A sensor that needs three wake commands: the driver sends two per pass.
  c.setSensorAsleep(3);
  // Two wakes are not enough for a sensor set to need three.
  Data(c, 0x82, {0x70});
  Data(c, 0x82, {0x70});
  EXPECT_EQ(Data(c, 0x80, {1, 2}), notReady);
  Data(c, 0x82, {0x70});
  EXPECT_EQ(Data(c, 0x80, {1, 2}), ready);

  c.setSensorAsleep(sim::kNeverWakes);
  for (int i = 0; i < 20; ++i) Data(c, 0x82, {0x70});
  EXPECT_EQ(Data(c, 0x80, {1, 2}), notReady);
}

TEST(ControllerPower, ModeRegisterSelectsScanGestureAndDeepSleep) {
  sim::Controller c;
  // WRITE_INFO takes {register, 1, value}; register 0 selects the sensor mode and reads back as
  // the written mode.
  Data(c, 0x87, {0, 1, sim::kModeDeepSleep});
  EXPECT_EQ(c.snapshot().sensorMode, sim::SensorMode::DeepSleep);
  EXPECT_EQ(Data(c, 0x80, {1, 2}), (Bytes{0x00, 0x00}));
  Data(c, 0x87, {0, 1, sim::kModeScanImage});  // a scan makes the sensor ready with a fresh image
  EXPECT_EQ(c.snapshot().sensorMode, sim::SensorMode::Scan);
  EXPECT_EQ(Data(c, 0x80, {1, 2}), (Bytes{0xA5, 0x5A}));
  Data(c, 0x87, {0, 1, sim::kModeGesture});
  EXPECT_EQ(c.snapshot().sensorMode, sim::SensorMode::Gesture);
  EXPECT_EQ(Data(c, 0x80, {0, 1}), (Bytes{sim::kModeGesture}));
  // Writes to registers 84 and 1 are only recorded; the status read stays ready.
  Data(c, 0x87, {84, 1, 1});
  EXPECT_EQ(c.snapshot().powerRegister, 1);
  Data(c, 0x87, {1, 1, 1});
  EXPECT_EQ(c.snapshot().statusWritten, 1);
  EXPECT_EQ(Data(c, 0x80, {1, 2}), (Bytes{0xA5, 0x5A}));  // writing 1 does not change what reads give
}

TEST(ControllerSensor, AliveMarkerIsLostOnSensorResetByFaultOrCommand) {
  sim::Controller c;
  // Register 48 holds what the host wrote until a sensor reset, by resetSensor() or CUSTOM 0x72,
  // clears it to 0.
  Data(c, 0x87, {48, 1, 0xBB});
  EXPECT_EQ(Data(c, 0x80, {48, 1}), (Bytes{0xBB}));
  c.resetSensor();
  EXPECT_EQ(Data(c, 0x80, {48, 1}), (Bytes{0x00}));
  Data(c, 0x87, {48, 1, 0xBB});
  Data(c, 0x82, {0x72});
  EXPECT_EQ(Data(c, 0x80, {48, 1}), (Bytes{0x00}));
  // The chip check and the size survive a reset.
  EXPECT_EQ(Data(c, 0x80, {22, 2}), (Bytes{0x62, 0xB8}));
  EXPECT_EQ(Data(c, 0x80, {3, 1}), (Bytes{80}));
}

TEST(ControllerFinger, TouchLatchesUntilClearedOrImageStateRead) {
  sim::Controller c;
  EXPECT_TRUE(c.touch({{}, {2, 1}}));
  EXPECT_EQ(Data(c, 0x80, {2, 1}), (Bytes{1}));
  // Lifting leaves the latch set; only CUSTOM 0x78 or a GET_IMAGE_STATE read clears it.
  c.lift();
  EXPECT_EQ(Data(c, 0x80, {2, 1}), (Bytes{1}));  // the touch stays latched after the finger left
  Data(c, 0x82, {0x78});
  EXPECT_EQ(Data(c, 0x80, {2, 1}), (Bytes{0}));

  EXPECT_TRUE(c.touch({}));
  Data(c, 0x82, {0x78});
  EXPECT_EQ(Data(c, 0x80, {2, 1}), (Bytes{0}));  // a finger that stays on is not a new touch
  EXPECT_TRUE(c.snapshot().fingerPresent);

  EXPECT_TRUE(c.touch({{}, {0, 1}}));
  EXPECT_EQ(Data(c, 0xA6), (Bytes{0, 1}));
  EXPECT_EQ(Data(c, 0x80, {2, 1}), (Bytes{0}));  // reading the result consumes the touch
}

TEST(ControllerFinger, ImageReachesSramAt0x3400ThroughTouchAndScan) {
  sim::Controller c;
  // 8 x 4 gives a 32-byte plane, the 0x0020 length in the READ_SRAM payloads below.
  c.setSensorSize(8, 4);
  Bytes image(32);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 5);
  ASSERT_TRUE(c.touch({image, {}}));
  // The READ_SRAM payload is a two-byte address then a two-byte length, high byte first: 34 00 is
  // 0x3400 and 00 20 is 32.
  EXPECT_EQ(Data(c, 0x8B, {0x34, 0x00, 0x00, 0x20}), image);
  Data(c, 0x87, {0, 1, sim::kModeScanImage});
  EXPECT_EQ(Data(c, 0x8B, {0x34, 0x00, 0x00, 0x20}), image);

  c.lift();
  Data(c, 0x87, {0, 1, sim::kModeScanImage});  // nothing on the sensor: a blank plane
  EXPECT_EQ(Data(c, 0x8B, {0x34, 0x00, 0x00, 0x20}), Bytes(32, sim::kBlankPixel));

  // A whole 160 x 160 plane fits in one reply.
  c.setSensorSize(160, 160);
  Bytes big(160 * 160);
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i % 251);
  ASSERT_TRUE(c.touch({big, {}}));
  // 64 00 is 0x6400 = 25600 = 160 x 160 bytes.
  EXPECT_EQ(Data(c, 0x8B, {0x34, 0x00, 0x64, 0x00}), big);
}

TEST(ControllerFinger, BadImageOrSramRangeIsRefusedAndChangesNothing) {
  sim::Controller c;
  c.setSensorSize(8, 4);
  ASSERT_TRUE(c.touch({Bytes(32, 0x42), {}}));
  c.lift();
  Data(c, 0x82, {0x78});
  // 31 and 33 bytes miss the 32-byte plane of 8 x 4, so both touches are refused, and the state
  // and SRAM left by the first touch remain.
  EXPECT_FALSE(c.touch({Bytes(31, 0x00), {3, 0}}));
  EXPECT_FALSE(c.touch({Bytes(33, 0x00), {3, 0}}));
  const sim::ControllerState s = c.snapshot();
  EXPECT_FALSE(s.fingerPresent);
  EXPECT_FALSE(s.touchLatched);
  EXPECT_EQ(s.imageState.state, 0);
  EXPECT_EQ(Data(c, 0x8B, {0x34, 0x00, 0x00, 0x20}), Bytes(32, 0x42));

  EXPECT_EQ(StatusOf(c, 0x8B, {0x34, 0x00, 0x00, 0x00}), sim::status::kArgsError);  // nothing to read
  EXPECT_EQ(StatusOf(c, 0x8B, {0xFF, 0xFF, 0xFF, 0xFF}), sim::status::kArgsError);  // past the end
  EXPECT_EQ(StatusOf(c, 0x8B, {0x34, 0x00, 0x00}), sim::status::kArgsError);
}

TEST(ControllerState, HostStatesAndTemplateCount) {
  sim::Controller c;
  // HOST_SSO sub-command 2 sets the value that 1 reads, and 5 sets the host value that 4 reads.
  Data(c, 0x3B, {2, 1});
  Data(c, 0x3B, {5, 7});
  EXPECT_EQ(Data(c, 0x3B, {1}), (Bytes{1}));
  EXPECT_EQ(Data(c, 0x3B, {4}), (Bytes{7}));
  Data(c, 0x37, {1, 1, 0});
  EXPECT_TRUE(c.snapshot().antiMistouch);
  Data(c, 0x37, {1, 1, 1});
  EXPECT_FALSE(c.snapshot().antiMistouch);
  Data(c, 0x82, {0x75, 0x01});
  EXPECT_TRUE(c.snapshot().appTestMode);
  Data(c, 0x32, {1});
  EXPECT_EQ(c.snapshot().lastBootLoaderRequest, 1);

  // withState edits the state directly; DEL_ALL_FINGERS then sets the count back to 0.
  c.withState([](sim::ControllerState& s) { s.templateCount = 5; });
  EXPECT_EQ(Data(c, 0xAD), (Bytes{5}));
  Data(c, 0xAC);
  EXPECT_EQ(Data(c, 0xAD), (Bytes{0}));
}

TEST(ControllerPersona, EachPersonaAnswersItsOwnWay) {
  struct Case {
    sim::Persona persona;
    bool versionReplies;
    std::string version;
    std::uint8_t readInfoStatus;
  };
  // The boot-loader persona rejects READ_INFO as an invalid command; the silent one sends nothing
  // for the version query yet still answers READ_INFO.
  const Case cases[] = {
      {sim::Persona::Application, true, sim::kDefaultAppVersion, sim::status::kOk},
      {sim::Persona::BootLoader, true, sim::kDefaultBootLoaderVersion, sim::status::kInvalidCmd},
      {sim::Persona::Silent, false, "", sim::status::kOk},
  };
  for (const auto& k : cases) {
    sim::Controller c;
    c.setPersona(k.persona);
    const Bytes v = Ask(c, 0x30);
    EXPECT_EQ(!v.empty(), k.versionReplies);
    if (k.versionReplies) {
      EXPECT_EQ(std::string(v.begin() + 4, v.end() - 1), k.version);
    }
    EXPECT_EQ(StatusOf(c, 0x80, {1, 2}), k.readInfoStatus);
    EXPECT_EQ(Data(c, 0x34), (Bytes{0x55, 0xAA}));  // every persona answers the status query
  }
  // The version texts steer the driver: the application's has "APP", the boot loader's "IAP" and no "APP".
  EXPECT_NE(std::string(sim::kDefaultAppVersion).find("APP"), std::string::npos);
  EXPECT_NE(std::string(sim::kDefaultBootLoaderVersion).find("IAP"), std::string::npos);
  EXPECT_EQ(std::string(sim::kDefaultBootLoaderVersion).find("APP"), std::string::npos);

  sim::Controller c;
  c.withState([](sim::ControllerState& s) { s.appVersion = std::string(128, 'A'); });
  // All 128 bytes come back, so the controller itself does not shorten the version.
  EXPECT_EQ(Data(c, 0x30).size(), 128u);  // the driver keeps 127 of them
}

TEST(ControllerHandlers, LaterCodeRegistersAndReplacesHandlers) {
  sim::Controller c;
  // A new command whose handler uses the controller's state and members.
  c.registerHandler(0xA2, [](sim::Controller& self, const sim::Request& r) {
    self.state().templateCount = static_cast<std::uint8_t>(r.payload.size());
    return sim::Response::Ok(Bytes(32, 0xE1));
  });
  EXPECT_TRUE(c.hasHandler(0xA2));
  EXPECT_EQ(Data(c, 0xA2, {1, 2, 3}), Bytes(32, 0xE1));
  EXPECT_EQ(c.snapshot().templateCount, 3);

  // Replacing a built-in, and a handler that stays silent.
  c.registerHandler(0x34, [](sim::Controller&, const sim::Request&) { return sim::Response::None(); });
  EXPECT_TRUE(Ask(c, 0x34).empty());
  // Registering nullptr removes the handler without bringing the built-in back, so the command
  // becomes unknown.
  c.registerHandler(0x34, nullptr);
  EXPECT_EQ(Ask(c, 0x34), kInvalidCmd);

  // A custom sub-command.
  c.registerCustomHandler(0x81, [](sim::Controller& self, const sim::Request& r) {
    if (r.payload.size() != 2) return sim::Response::Status(sim::status::kArgsError);
    const auto& s = self.state();
    return sim::Response::Ok(Bytes(std::size_t{s.width} * s.height * 2, 0x7F));
  });
  EXPECT_EQ(Data(c, 0x82, {0x81, 0x02}).size(), 80u * 128u * 2u);
  // Removing a custom handler makes its sub-command unknown, which CUSTOM reports as kArgsError
  // rather than kInvalidCmd.
  c.registerCustomHandler(0x78, nullptr);
  EXPECT_EQ(StatusOf(c, 0x82, {0x78}), sim::status::kArgsError);

  // Firmware packets reach a registered receiver even in boot-loader mode, with the whole OUT transfer.
  std::size_t seen = 0;
  c.registerHandler(0x39, [&](sim::Controller&, const sim::Request& r) {
    seen = r.frame.size();
    return sim::Response::Ok();
  });
  c.setPersona(sim::Persona::BootLoader);
  // The frame is 544 + 5 = 549 bytes; the two extra zeros make the OUT transfer 551 bytes, and
  // r.frame holds all of them.
  Bytes packet = sim::BuildRequest(0x39, Bytes(544, 0x5C));
  packet.push_back(0);
  packet.push_back(0);
  const sim::Outcome o = c.exchange(packet);
  ASSERT_TRUE(o.reply);
  EXPECT_EQ(*o.reply, kOkNoData);
  EXPECT_EQ(seen, 551u);
}

TEST(ControllerLog, EveryFrameWithItsTimeOnThePlatformClock) {
  // The virtual clock starts at 5000 ms, printed as 5.000; advancing 1234 ms makes it 6.234.
  plat::clock::useVirtual(5000);
  sim::Controller c;
  Ask(c, 0x34);
  plat::clock::advance(1234);
  c.touch({});
  Ask(c, 0x5E);
  const auto log = c.log();
  // Each exchange logs an OUT and an IN entry and the touch adds one event, five in all.
  ASSERT_EQ(log.size(), 5u);
  EXPECT_EQ(sim::FormatLogEntry(log[0]), "    5.000 OUT 02 00 01 34 35  QUERY_ST_STATUS");
  EXPECT_EQ(sim::FormatLogEntry(log[1]), "    5.000 IN  02 00 03 04 55 AA F8  Command successful");
  EXPECT_EQ(sim::FormatLogEntry(log[2]), "    6.234 --- finger down");
  EXPECT_EQ(sim::FormatLogEntry(log[3]), "    6.234 OUT 02 00 01 5E 5F  0x5E");
  EXPECT_EQ(sim::FormatLogEntry(log[4]), "    6.234 IN  02 00 01 09 08  invalid cmd");
  // The tail from any index is the same entries as the whole log's; past the end there is none.
  EXPECT_EQ(c.logSize(), log.size());
  // Runs first up to size + 1 to cover an index exactly at the end and one past it.
  for (std::size_t first = 0; first <= log.size() + 1; ++first) {
    const auto tail = c.logSince(first);
    ASSERT_EQ(tail.size(), first < log.size() ? log.size() - first : 0u) << first;
    for (std::size_t i = 0; i < tail.size(); ++i)
      EXPECT_EQ(sim::FormatLogEntry(tail[i]), sim::FormatLogEntry(log[first + i])) << first << ' ' << i;
  }
  c.clearLog();
  EXPECT_EQ(c.logSize(), 0u);
  EXPECT_TRUE(c.logSince(0).empty());
  EXPECT_TRUE(c.log().empty());
  // With no reply the log holds the OUT frame followed by a "no reply" event.
  c.setPersona(sim::Persona::Silent);
  Ask(c, 0x30);
  ASSERT_EQ(c.log().size(), 2u);
  EXPECT_EQ(sim::FormatLogEntry(c.log()[1]), "    6.234 --- no reply");
  // Restores the real clock so later tests do not run on the virtual one.
  plat::clock::useReal();
}

TEST(RawImage, LoadsAnExactPlaneAndRefusesAnythingElse) {
  const std::string path = ::testing::TempDir() + "sim_raw_image.raw";
  {
    std::ofstream f(path, std::ios::binary);
    // Twelve bytes 0 to 11 fill a 4 x 3 plane but not a 4 x 4 one.
    for (int i = 0; i < 12; ++i) f.put(static_cast<char>(i));
  }
  Bytes image{9, 9};
  std::string error;
  EXPECT_FALSE(sim::LoadRawImage(path, 4, 4, image, error));
  EXPECT_NE(error.find("holds 12 bytes"), std::string::npos) << error;
  // A failed load leaves the output vector as it was.
  EXPECT_EQ(image, (Bytes{9, 9}));
  EXPECT_FALSE(sim::LoadRawImage(path + ".missing", 4, 3, image, error));
  EXPECT_NE(error.find("cannot open"), std::string::npos) << error;
  // A directory and a zero width are refused as well.
  EXPECT_FALSE(sim::LoadRawImage(::testing::TempDir(), 4, 3, image, error));  // a folder
  EXPECT_FALSE(sim::LoadRawImage(path, 0, 3, image, error));
  EXPECT_EQ(image, (Bytes{9, 9}));
  ASSERT_TRUE(sim::LoadRawImage(path, 4, 3, image, error)) << error;
  // A successful load replaces the vector with the file's bytes in order.
  EXPECT_EQ(image, (Bytes{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
  std::remove(path.c_str());
}

}  // namespace controller_test
