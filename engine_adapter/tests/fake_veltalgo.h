// A recording double of the algorithm library's entry points that hostmatcher calls. It is compiled
// against the library's own header, so a changed signature fails the build.
//
// Finger slot 0 is modelled as a byte string: an accepted enroll sample appends the image's first
// pixel, an export writes the bytes as the template, an import loads them back, and the default
// identification matches when the slot holds the image's first pixel. Tests script results and
// hooks through g_fake.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "test_support/vx_adapter_sequence_table.h"

struct FakeLibrary {
  std::vector<vxtest::AdapterCall> calls;  // every entry point called, in order

  int32_t setter_result = 0;
  int32_t init_result = 0;
  // What a refused velt_InitFpAlg says through the log callback once one is set (nothing when empty).
  std::string init_refusal;
  VxLogCallback log_callback = nullptr;  // the last one set

  // velt_SendImageAndGetQualityAreaCond
  uint8_t quality = 80, area = 90, cond = 60;
  int32_t quality_result = 0;

  // velt_EnrollByImage / velt_ForceEnrollByImage: scripted results, 0 when the queue is empty.
  std::deque<int32_t> enroll_results;
  std::deque<int32_t> force_results;

  // velt_IdentifyByImage: null gives the default rule (match when the slot holds image[0]).
  std::function<int32_t(const uint8_t* image, uint8_t* fid, uint8_t* updated)> identify;
  uint8_t identify_updated = 0;  // the updated flag of a default match

  int32_t update_result = 0;  // velt_UpdateTemplate; a success appends 0xEE to the slot
  int32_t export_result = 0;  // velt_GetTplDataWithin; -1 refuses
  int32_t import_result = 0;  // velt_IniAlgTplData
  int32_t delete_result = 0;  // velt_DelFinger

  std::vector<uint8_t> slot;  // finger slot 0
  uint8_t slot_type = 3;
  uint32_t last_capacity = 0;
  int destroyed = 0;
  bool created = false;  // between velt_SensorResourceCreate and velt_SensorResourceDestroy

  // The calls of one entry point.
  std::vector<vxtest::AdapterCall> CallsOf(const std::string& name) const;
  // The calls from velt_SensorResourceCreate on, up to and including velt_ShowSensorConfig.
  std::vector<vxtest::AdapterCall> ConfigurationCalls() const;
};

extern FakeLibrary g_fake;
void ResetFakeLibrary();
