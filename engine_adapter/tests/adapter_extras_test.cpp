// The helpers hostmatcher carries: the device lookup by instance id and the small utilities.
#include "src/adapter_extras.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/device_tree.h"
#include "platform/testing.h"

namespace adapter_extras_test {

namespace {

// Three devices, and only the first is both present and of class Biometric; the second is absent
// and the third is in another class, so the lookup must skip both. Each test starts from an empty
// device tree and leaves one behind.
class DeviceLookup : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::devices::reset();
    add("Biometric", "USB\\VID_7C1E&PID_0001\\5&1", true);
    add("Biometric", "USB\\VID_7C1E&PID_0002\\5&2", false);
    add("usb", "USB\\VID_7C1E&PID_0003\\5&3", true);
  }
  void TearDown() override { plat::devices::reset(); }
  static void add(const char* className, const char* instanceId, bool present) {
    plat::devices::DeviceDesc desc;
    desc.className = className;
    desc.instanceId = instanceId;
    desc.present = present;
    plat::devices::add(desc);
  }
  // Collects the debugger lines the lookup writes, so each row can check that a find logs exactly
  // one line and a miss logs none.
  plat::DebugCapture debug_;
};

TEST_F(DeviceLookup, FindsOnlyPresentBiometricDevices) {
  struct Row {
    const char* fragment;
    int found;
  };
  const Row rows[] = {
      {"PID_0001", 1}, {"VID_7C1E", 1},  // the first match ends the search
      {"PID_0002", 0},                   // not present
      {"PID_0003", 0},                   // another class
      {"pid_0001", 0},                   // the fragment is compared as it is
      {"nothing", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.fragment);
    debug_.clear();
    EXPECT_EQ(EnumAndControlDevice(row.fragment), row.found);
    if (row.found) {
      ASSERT_EQ(debug_.lines().size(), 1u);
      const std::string line = debug_.lines()[0];
      // The line starts with the engine's info prefix and names the full instance id of the
      // matched device, not the fragment that was searched for.
      EXPECT_EQ(line.rfind("[Engine] I EnumAndControlDevice[", 0), 0u) << line;
      EXPECT_NE(line.find("]: find the device with path:USB\\VID_7C1E&PID_0001\\5&1\n"), std::string::npos) << line;
    } else {
      EXPECT_TRUE(debug_.lines().empty());
    }
  }
  // A null fragment finds nothing and returns 0.
  EXPECT_EQ(EnumAndControlDevice(nullptr), 0);
}

// While the class lookup fails nothing is found. Clearing the failure finds the device again, so
// the failure leaves no lasting state behind.
TEST_F(DeviceLookup, FailedClassLookupFindsNothing) {
  plat::devices::setClassLookupFails(true);
  EXPECT_EQ(EnumAndControlDevice("PID_0001"), 0);
  plat::devices::setClassLookupFails(false);
  EXPECT_EQ(EnumAndControlDevice("PID_0001"), 1);
}

// Reseeding with 7 replays rand, so random_u64 must be the first rand value shifted into the high
// 32 bits, ORed with the second.
TEST(CarriedUtilities, RandomValueTakesTwoRandHalves) {
  std::srand(7);
  const auto high = static_cast<uint64_t>(std::rand());
  const auto low = static_cast<uint64_t>(std::rand());
  std::srand(7);
  EXPECT_EQ(random_u64(), (high << 32) | low);
}

// Each byte is printed in lowercase hex, right-aligned in three columns and followed by a space,
// then each call ends with one newline; an empty call prints only that newline.
TEST(CarriedUtilities, HexDumpPrintsEachByte) {
  const uint8_t bytes[] = {0x01, 0xAB, 0x10};
  ::testing::internal::CaptureStdout();
  hex_dump(bytes, sizeof bytes);
  hex_dump(nullptr, 0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "  1  ab  10 \n\n");
}

// 5,000,000 times 1000 is 5,000,000,000, above 4,294,967,295, so the product must be kept in 64
// bits.
TEST(CarriedUtilities, TickCountTimesThousandDoesNotWrap) {
  plat::clock::useVirtual(5000000);  // 5,000 s: the product needs more than 32 bits
  EXPECT_EQ(tick_count_times_1000(), 5000000000ull);
  plat::clock::useReal();
  EXPECT_TRUE(always_true());
}

}  // namespace

}  // namespace adapter_extras_test
