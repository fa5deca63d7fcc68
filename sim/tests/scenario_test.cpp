// The driver's own command sequences against a default controller: each step's reply is what the driver's command
// layer accepts (status 4, the data it checks). A regression here means the driver's start-up, capture or recovery
// would take another path against the simulator.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sim/controller.h"

namespace scenario_test {

using Bytes = std::vector<std::uint8_t>;

struct Step {
  std::uint8_t command;
  Bytes payload;
  std::optional<Bytes> data;  // the expected reply data; nullopt: only status 4 checked
  std::function<void(sim::Controller&)> before = nullptr;
};

void RunSteps(sim::Controller& c, const std::vector<Step>& steps, const char* scenario) {
  int i = 0;
  for (const Step& s : steps) {
    ++i;
    if (s.before) s.before(c);
    const sim::Outcome o = c.exchange(sim::BuildRequest(s.command, s.payload));
    ASSERT_TRUE(o.reply) << scenario << " step " << i;
    const Bytes& r = *o.reply;
    ASSERT_GE(r.size(), 5u) << scenario << " step " << i;
    EXPECT_EQ(r[3], sim::status::kOk) << scenario << " step " << i << " " << sim::CommandName(s.command);
    const std::size_t length = (std::size_t{r[1]} << 8) | r[2];
    ASSERT_EQ(r.size(), length + 4) << scenario << " step " << i;
    EXPECT_EQ(r.back(), sim::Bcc(std::span<const std::uint8_t>(r).subspan(1, r.size() - 2)));
    if (s.data) {
      EXPECT_EQ(sim::HexBytes(Bytes(r.begin() + 4, r.end() - 1)), sim::HexBytes(*s.data))
          << scenario << " step " << i << " " << sim::CommandName(s.command);
    }
  }
}

TEST(DriverScenarios, StartUpOfAHealthyApplicationController) {
  sim::Controller c;
  const std::string version = sim::kDefaultAppVersion;
  RunSteps(c,
           {
               {0x34, {}, Bytes{0x55, 0xAA}},                      // wake the controller
               {0x30, {}, Bytes(version.begin(), version.end())},  // firmware version ("APP", "DE5401")
               {0x80, {3, 1}, Bytes{80}},                          // width
               {0x80, {4, 1}, Bytes{128}},                         // height
               {0x80, {5, 2}, std::nullopt},                       // chip id
               {0x3C, {}, std::nullopt},                           // algorithm version
               {0x31, {}, std::nullopt},                           // sensor firmware version
               {0x80, {2, 1}, Bytes{0}},                           // no finger
               {0x82, {0x72}, Bytes{}},                            // reset the sensor
               {0xA7, {}, Bytes{}},                                // cancel an enrollment
               {0x34, {}, Bytes{0x55, 0xAA}},                      // self-managed I/O restart
               {0x3B, {1}, Bytes{0}},                              // SSO state
               {0x37, {1, 1, 0}, std::nullopt},                    // anti-mistouch on
           },
           "start-up");
  EXPECT_NE(version.find("APP"), std::string::npos);
  EXPECT_TRUE(c.snapshot().antiMistouch);
}

TEST(DriverScenarios, CaptureWaitsForANewTouchAndReadsTheImageState) {
  sim::Controller c;
  Bytes image(80 * 128, 0x40);
  RunSteps(c,
           {
               {0x80, {2, 1}, Bytes{1}, [](sim::Controller& k) { k.touch({}); }},  // a finger is already on
               {0x82, {0x78}, Bytes{}},                                            // drop it
               {0x80, {2, 1}, Bytes{0}},                                           // polling: nothing new
               {0x80, {2, 1}, Bytes{0}},
               {0x80,
                {2, 1},
                Bytes{1},
                [&](sim::Controller& k) {
                  k.lift();
                  k.touch({image, {0, 1}});
                }},
               {0x3B, {2, 0}, Bytes{}},   // SSO state 0
               {0xA6, {}, Bytes{0, 1}},   // imageState: good, more wanted
               {0x80, {2, 1}, Bytes{0}},  // the touch is consumed
           },
           "capture");
  EXPECT_EQ(c.snapshot().ssoState, 0);
}

TEST(DriverScenarios, WakePassesAndHealthCheckAfterASensorReset) {
  sim::Controller c;
  c.withState([](sim::ControllerState& s) { s.aliveMarker = 0xBB; });
  RunSteps(c,
           {
               {0x80, {48, 1}, Bytes{0xBB}},  // alive
               {0x80,
                {48, 1},
                Bytes{0x00},
                [](sim::Controller& k) {
                  k.resetSensor();
                  k.setSensorAsleep(2);
                }},
               {0x80, {1, 2}, Bytes{0x00, 0x00}},  // power mode 0: not ready
               {0x82, {0x70}, Bytes{}},            // pass 1
               {0x82, {0x70}, Bytes{}},
               {0x80, {1, 2}, Bytes{0xA5, 0x5A}},   // ready
               {0x80, {22, 2}, Bytes{0x62, 0xB8}},  // chip check
               {0x80, {48, 1}, Bytes{0x00}},        // still lost: it was reset
               {0x87, {1, 1, 1}, Bytes{}},
               {0x87, {48, 1, 0xBB}, Bytes{}},
               {0x80, {48, 1}, Bytes{0xBB}},
               {0x82, {0x71, 0x01}, Bytes{}},  // sensor mode: sleep
               {0x80, {1, 2}, Bytes{0x00, 0x00}},
           },
           "health");
}

TEST(DriverScenarios, ScanImageReadsThePlaneFromSram) {
  sim::Controller c;
  c.setSensorSize(96, 96);
  Bytes image(96 * 96);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>((i / 96) ^ (i % 96));
  ASSERT_TRUE(c.touch({image, {}}));
  RunSteps(c,
           {
               {0x34, {}, Bytes{0x55, 0xAA}},
               {0x87, {0, 1, 108}, Bytes{}},             // device mode 6: scan image
               {0x80, {1, 2}, Bytes{0xA5, 0x5A}},        // the scan is done
               {0x8B, {0x34, 0x00, 0x24, 0x00}, image},  // 9216 bytes from 0x3400
           },
           "scan");
}

}  // namespace scenario_test
