// Sensor instances, their setters and the host hook registrations.
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "image/vx_alloc.h"
#include "state/vx_sensor.h"
#include "state/vx_sensor_proto.h"
#include "sensor/tests/sensor_rig.h"

namespace sensor_objects_test {

namespace {

using sensortest::SensorTest;

// Fixture that adds an exact-match lookup over the captured library log to the shared sensor test
// rig.
class SensorObjects : public SensorTest {
 protected:
  // Matches whole log entries only, trailing newline included, so a substring of a line never
  // counts.
  bool Logged(const std::string& text) const {
    for (const auto& t : LogTexts())
      if (t == text) return true;
    return false;
  }
};

// Returns true when n is zero or negative, because the loop never runs.
bool AllZero(const uint8_t* p, int32_t n) {
  for (int32_t i = 0; i < n; ++i)
    if (p[i] != 0) return false;
  return true;
}

TEST_F(SensorObjects, DefaultsAfterCreate) {
  // Dirty the instance first: a new create must give the defaults back, buffers zeroed.
  velt_spi_set_image_bit(2);
  g_vxSpiObj->imageBuf[7] = 9;
  const VxSpiObj* spi = velt_create_spi_instance();
  ASSERT_NE(spi, nullptr);
  // Create and get return the same pointer: the SPI instance is one global that create replaces
  // and get reads back.
  EXPECT_EQ(spi, velt_get_spi_instance());
  EXPECT_EQ(spi->imageBit, 1u);
  EXPECT_EQ(spi->interruptMode, 0u);
  EXPECT_EQ(spi->TransferBytesMax, 1014u);
  EXPECT_EQ(spi->sensor_cols, 96);
  EXPECT_EQ(spi->sensor_rows, 96);
  EXPECT_EQ(spi->image_cols, 96);
  EXPECT_EQ(spi->image_rows, 96);
  EXPECT_EQ(spi->chipType, 2);
  EXPECT_EQ(spi->imageAdjust, 0);
  EXPECT_EQ(spi->baseLen, 0);
  EXPECT_EQ(spi->hostFlagA, 1);
  EXPECT_EQ(spi->hostFlagB, 0);
  // Each of the three frame buffers must exist and be zeroed over kFrameBufBytes, including the
  // byte dirtied above.
  for (const uint8_t* buf : {spi->imageBuf, spi->baseBuf, spi->auxBuf}) {
    ASSERT_NE(buf, nullptr);
    EXPECT_TRUE(AllZero(buf, vxsensor::kFrameBufBytes));
  }
  EXPECT_NE(spi->imageBuf, spi->baseBuf);
  EXPECT_NE(spi->baseBuf, spi->auxBuf);

  const VxSlideEnrollObj* slide = velt_create_slide_enroll_instance();
  ASSERT_NE(slide, nullptr);
  EXPECT_EQ(slide, velt_get_slide_enroll_instance());
  EXPECT_EQ(slide->slide_enroll_en, 0);
  EXPECT_EQ(slide->slideEnrollOpt, 0);
  EXPECT_EQ(slide->getImageCnt, 50);
  EXPECT_EQ(slide->rescanCnt, 3);
  EXPECT_EQ(slide->stdDevThr, 225u);
  EXPECT_EQ(slide->uselessLimit, 3);

  const VxSensorObj* sensor = CreateSensorInstance();
  ASSERT_NE(sensor, nullptr);
  EXPECT_EQ(sensor->image_cols, 96);
  EXPECT_EQ(sensor->image_rows, 96);
  EXPECT_EQ(sensor->hostFlagB, 0);
  EXPECT_EQ(sensor->hostFlagC, 0);
}

// Creating over an existing instance must leave the safe-alloc counter where it was. If the
// counter rose, a re-create would be leaking the previous instance's blocks.
TEST_F(SensorObjects, ASecondCreateFreesTheFirst) {
  const std::vector<std::function<bool()>> creates = {
      [] { return velt_create_spi_instance() != nullptr; },
      [] { return velt_create_slide_enroll_instance() != nullptr; },
      [] { return CreateSensorInstance() != nullptr; },
  };
  for (const auto& create : creates) {
    const uint32_t before = VxGetSafeAllocCount();
    ASSERT_TRUE(create());
    EXPECT_EQ(VxGetSafeAllocCount(), before);
  }
}

// Every allocation a create makes is forced to fail in turn. A failed create must leave nothing
// behind, neither a returned pointer nor a set global, and a successful one must publish exactly
// what it returned.
TEST_F(SensorObjects, CreationIsAllOrNothingUnderEveryAllocationFailure) {
  struct Case {
    const char* name;
    std::function<void*()> create;
    std::function<void*()> global;
    // Exact failure text for this create. The slide line has two spaces before FAIL, and Logged
    // needs it verbatim.
    std::string failLine;
    std::function<void()> free;
  };
  const std::vector<Case> cases = {
      {"spi", [] { return static_cast<void*>(velt_create_spi_instance()); },
       [] { return static_cast<void*>(g_vxSpiObj); }, "veltrix-lib:velt_create_spi_instance FAIL!\n",
       velt_free_spi_instance},
      {"slide", [] { return static_cast<void*>(velt_create_slide_enroll_instance()); },
       [] { return static_cast<void*>(g_vxSlideEnrollObj); }, "veltrix-lib:velt_create_slide_enroll_instance  FAIL!\n",
       velt_free_slide_enroll_instance},
      {"sensor", [] { return static_cast<void*>(CreateSensorInstance()); },
       [] { return static_cast<void*>(g_vxSensorObj); }, "veltrix-lib:CreateSensorInstance FAIL!\n",
       velt_free_sensor_instance},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.free();  // every run starts with no instance, so the counter shows what one create leaves
    // The returned count is compared below with the number of allocations each create makes.
    int failures = vxtest::ForEachAllocFailure([&] {
      log_.Clear();
      void* made = c.create();
      // On a fired fault the create must return null, the global must still be null and the
      // failure line must be logged. Together these show that a half-built instance is neither
      // kept nor exposed.
      if (VxTestAllocFaultFired()) {
        EXPECT_EQ(made, nullptr);
        EXPECT_EQ(c.global(), nullptr);
        EXPECT_TRUE(Logged(c.failLine));
      } else {
        EXPECT_NE(made, nullptr);
        EXPECT_EQ(c.global(), made);
      }
      // Freeing after each run keeps the next run starting from no instance, so an earlier success
      // cannot hide a later leak.
      c.free();
    });
    // The SPI instance makes four blocks: the record and three buffers, each may fail.
    EXPECT_EQ(failures, std::string(c.name) == "spi" ? 4 : 1);
  }
}

// Values outside [0.35, 0.40] and NaN are ignored and the previous threshold stays. Both bounds
// are accepted. Every call returns 0 and logs the stored value times 1000 as an integer, for
// example 0.37 -> 370.
TEST_F(SensorObjects, FilterThresholdKeepsItsRangeAndLogsAnInteger) {
  struct Case {
    float value;
    float stored;
    const char* line;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Seeding 0.37 first makes a rejected value visible as "still 0.37" rather than as an unknown
  // leftover.
  ASSERT_EQ(velt_set_fw6131_filter_thr(0.37f), 0);
  const std::vector<Case> cases = {
      {0.3499f, 0.37f, "veltrix-lib:velt_set_fw6131_filter_thr......g_filterThr = 370\n"},
      {0.41f, 0.37f, "veltrix-lib:velt_set_fw6131_filter_thr......g_filterThr = 370\n"},
      {nan, 0.37f, "veltrix-lib:velt_set_fw6131_filter_thr......g_filterThr = 370\n"},
      {0.35f, 0.35f, "veltrix-lib:velt_set_fw6131_filter_thr......g_filterThr = 350\n"},
      {0.40f, 0.40f, "veltrix-lib:velt_set_fw6131_filter_thr......g_filterThr = 400\n"},
  };
  for (const Case& c : cases) {
    log_.Clear();
    EXPECT_EQ(velt_set_fw6131_filter_thr(c.value), 0);
    // Exact float equality holds because an accepted value is stored as passed, not recomputed.
    EXPECT_EQ(g_filterThr, c.stored) << c.value;
    EXPECT_EQ(LogTexts(), std::vector<std::string>{c.line}) << c.value;
  }
}

// Chip type 17 is stored as given. The icinfo and image_adjust lines end in two newlines, and the
// scan-time setter returns 0 and logs every call, including the second one.
TEST_F(SensorObjects, LoggingSettersStoreAndLog) {
  velt_set_icinfo_spi(17);
  EXPECT_EQ(g_vxSpiObj->chipType, 17) << "no range check";
  velt_set_image_adjust(3);
  EXPECT_EQ(g_vxSpiObj->imageAdjust, 3);
  EXPECT_EQ(velt_set_fw62b8h_scan_time(20), 0);
  EXPECT_EQ(g_FW62B8HScanTimes, 20u);
  velt_set_fw62b8h_scan_time(12);
  // The whole log must be these four lines in this order, so none of the setters may log anything
  // extra.
  EXPECT_EQ(LogTexts(), (std::vector<std::string>{
                            "veltrix-lib:velt_set_icinfo 17\n\n",
                            "veltrix-lib:velt_set_image_adjust 3\n\n",
                            "veltrix-lib:velt_set_fw62b8h_scan_time......g_FW62B8HScanTimes = 20\n",
                            "veltrix-lib:velt_set_fw62b8h_scan_time......g_FW62B8HScanTimes = 12\n",
                        }));
  // The setter has no range check, so an unknown chip type produces no "no such chip" line.
  EXPECT_FALSE(Logged("veltrix-lib:There is no such chip!!\n"));
}

TEST_F(SensorObjects, OneFieldSettersWriteTheirOwnField) {
  // Each setter writes 0xA7 (or its u32 twin) into one field; every other field keeps its default.
  struct Case {
    const char* name;
    std::function<void()> set;
    std::function<uint32_t()> field;
  };
  const std::vector<Case> cases = {
      {"imageBit", [] { velt_spi_set_image_bit(0xA7); }, [] { return g_vxSpiObj->imageBit; }},
      {"interruptMode", [] { velt_spi_set_interrupt_mode(0xA7); }, [] { return g_vxSpiObj->interruptMode; }},
      {"TransferBytesMax", [] { velt_spi_set_transfer_bytes_max(0xA7); }, [] { return g_vxSpiObj->TransferBytesMax; }},
      {"sensor_cols", [] { velt_spi_set_sensor_cols(0xA7); }, [] { return uint32_t{g_vxSpiObj->sensor_cols}; }},
      {"sensor_rows", [] { velt_spi_set_sensor_rows(0xA7); }, [] { return uint32_t{g_vxSpiObj->sensor_rows}; }},
      {"image_cols", [] { velt_spi_set_image_cols(0xA7); }, [] { return uint32_t{g_vxSpiObj->image_cols}; }},
      {"image_rows", [] { velt_spi_set_image_rows(0xA7); }, [] { return uint32_t{g_vxSpiObj->image_rows}; }},
      {"hostFlagA", [] { velt_spi_set_host_flag_a(0xA7); }, [] { return uint32_t{g_vxSpiObj->hostFlagA}; }},
      {"hostFlagB", [] { velt_spi_set_host_flag_b(0xA7); }, [] { return uint32_t{g_vxSpiObj->hostFlagB}; }},
      {"slide_enroll_en", [] { velt_slide_set_enroll_en(0xA7); },
       [] { return uint32_t{g_vxSlideEnrollObj->slide_enroll_en}; }},
      {"slideEnrollOpt", [] { velt_slide_set_enroll_opt(0xA7); },
       [] { return uint32_t{g_vxSlideEnrollObj->slideEnrollOpt}; }},
      {"getImageCnt", [] { velt_slide_set_get_image_cnt(0xA7); },
       [] { return uint32_t{g_vxSlideEnrollObj->getImageCnt}; }},
      {"rescanCnt", [] { velt_slide_set_rescan_cnt(0xA7); }, [] { return uint32_t{g_vxSlideEnrollObj->rescanCnt}; }},
      {"stdDevThr", [] { velt_slide_set_std_dev_thr(0xA7); }, [] { return g_vxSlideEnrollObj->stdDevThr; }},
      {"uselessLimit", [] { velt_slide_set_useless_limit(0xA7); },
       [] { return uint32_t{g_vxSlideEnrollObj->uselessLimit}; }},
      {"sensor image_cols", [] { velt_sensor_set_cols_rows(0xA7, 96); },
       [] { return uint32_t{g_vxSensorObj->image_cols}; }},
      {"sensor image_rows", [] { velt_sensor_set_cols_rows(96, 0xA7); },
       [] { return uint32_t{g_vxSensorObj->image_rows}; }},
      {"sensor hostFlagB", [] { velt_sensor_set_flag_b(0xA7); }, [] { return uint32_t{g_vxSensorObj->hostFlagB}; }},
      {"sensor hostFlagC", [] { velt_sensor_set_flag_c(0xA7); }, [] { return uint32_t{g_vxSensorObj->hostFlagC}; }},
      {"flag byte", [] { velt_set_sensor_flag_byte(0xA7); }, [] { return uint32_t{g_vxSensorFlagByte}; }},
  };
  // Each case re-creates all three instances to restore their defaults before the snapshot, so an
  // earlier case's 0xA7 cannot leak into this one.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(velt_create_spi_instance(), nullptr);
    ASSERT_NE(velt_create_slide_enroll_instance(), nullptr);
    ASSERT_NE(CreateSensorInstance(), nullptr);
    // The flag byte lives outside the three instances and no create resets it, so it is zeroed by
    // hand.
    velt_set_sensor_flag_byte(0);
    std::vector<uint32_t> before;
    // Snapshot every case's field, including this one's, before the single setter runs.
    for (const Case& o : cases) before.push_back(o.field());
    c.set();
    for (size_t i = 0; i < cases.size(); ++i) {
      // Cases are iterated by reference, so address identity picks out the case under test.
      if (&cases[i] == &c) {
        EXPECT_EQ(cases[i].field(), 0xA7u);
      } else {
        EXPECT_EQ(cases[i].field(), before[i]) << cases[i].name;
      }
    }
  }
  // Leaves the flag byte at zero for the tests that follow.
  velt_set_sensor_flag_byte(0);
}

// Each hook has two registration functions. Both must store the binding's function in the same
// global, and registering null must clear it.
TEST_F(SensorObjects, EachHookRegistersUnderBothNamesAndClearsWithNull) {
  // The hook functions every case registers and compares against. The macro's lambdas capture h by
  // reference, so the cases must not outlive it.
  const sim::SensorHooks h = sim::SensorBinding::hooks();
  struct Case {
    const char* name;
    std::function<void(bool second, bool set)> reg;
    std::function<bool()> isSet;
  };
// reg passes either h.field or nullptr to the first or second registration function. isSet is true
// only when the global is non-null and equal to h.field.
#define HOOK_CASE(field, first, second, global)                                        \
  Case {                                                                               \
#field,                                                                              \
       [&](bool useSecond, bool set) {                                                      \
         auto fn = set ? h.field : nullptr;                                                 \
         if (useSecond) second(fn); else first(fn);                                         \
       },                                                                                   \
       [&] { return global != nullptr && global == h.field; } \
  }
  const std::vector<Case> cases = {
      HOOK_CASE(imageRead, velt_register_image_read, velt_SetImageReadCallback, g_vxHookImageRead),
      HOOK_CASE(spiWrite, velt_register_spi_write, velt_SetSpiWriteCallback, g_vxHookSpiWrite),
      HOOK_CASE(spiWriteRead, velt_register_spi_write_read, velt_SetSpiWriteReadCallback, g_vxHookSpiWriteRead),
      HOOK_CASE(delay, velt_register_delay, velt_SetDelayCallback, g_vxHookDelay),
      HOOK_CASE(busyCheck, velt_register_busy_check, velt_SetBusyCheckCallback, g_vxHookBusyCheck),
      HOOK_CASE(preRead, velt_register_pre_read, velt_SetPreReadCallback, g_vxHookPreRead),
      HOOK_CASE(readStart, velt_register_read_start, velt_SetReadStartCallback, g_vxHookReadStart),
      HOOK_CASE(readEnd, velt_register_read_end, velt_SetReadEndCallback, g_vxHookReadEnd),
      HOOK_CASE(readBase, velt_register_read_base, velt_SetReadBaseCallback, g_vxHookReadBase),
  };
#undef HOOK_CASE
  // Each hook is cleared before the next is set, so after each registration exactly one global may
  // match; a registration touching another hook's global would fail the inner check.
  for (bool second : {false, true}) {
    for (size_t i = 0; i < cases.size(); ++i) {
      SCOPED_TRACE(std::string(cases[i].name) + (second ? " (second name)" : ""));
      cases[i].reg(second, true);
      for (size_t j = 0; j < cases.size(); ++j) EXPECT_EQ(cases[j].isSet(), i == j) << cases[j].name;
      // Clearing must go through the same name that registered, so both names are shown to accept
      // null.
      cases[i].reg(second, false);
      EXPECT_FALSE(cases[i].isSet());
    }
  }
}

}  // namespace

}  // namespace sensor_objects_test
