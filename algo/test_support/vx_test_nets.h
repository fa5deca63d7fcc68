// Deterministic classifier nets for tests, installed the way a host installs its own.
//
//   vxtest::TestNet             a net record of a model's exact sizes (its weight count and layer
//                               table) with every weight 0, optionally the last bias pair set to
//                               {0, classOneBias}. Every model ends in a biased linear layer of two
//                               outputs, so a zero net rates both classes alike (0.5) and a biased one
//                               rates class 1 (not a finger / a fake) 1 / (1 + e^-classOneBias).
//   vxtest::FakeFingerNetScope  installs a record with velt_SetFakeFingerNetParam and, when it goes
//                               out of scope, puts back the record that was installed before.
//
// Usage (the fake-finger check then reads every frame of the model's size as a fake):
//   const vxtest::TestNet fake(*VxNetFakeFingerModel(gFakeFingerChipCode), 4.0f);
//   const vxtest::FakeFingerNetScope installed(fake.record());
//   ASSERT_EQ(installed.result(), 0);
// Keep the scope inside the test body, so that the previous record is back before the library is
// torn down.
#pragma once

#include <cstdint>
#include <vector>

#include "net/vx_net_defs.h"
#include "net/vx_net_records.h"

namespace vxtest {

class TestNet {
 public:
  explicit TestNet(const VxNetDef& def, float classOneBias = 0.0f);
  TestNet(const TestNet&) = delete;
  TestNet& operator=(const TestNet&) = delete;

  const NetFunctionSt& record() const { return record_; }
  // The class-1 rate the net gives every input: 1 / (1 + e^-classOneBias).
  float Rate() const;

 private:
  std::vector<float> weights_;
  float bias_;
  NetFunctionSt record_;
};

class FakeFingerNetScope {
 public:
  explicit FakeFingerNetScope(const NetFunctionSt& net);
  ~FakeFingerNetScope();
  FakeFingerNetScope(const FakeFingerNetScope&) = delete;
  FakeFingerNetScope& operator=(const FakeFingerNetScope&) = delete;

  // velt_SetFakeFingerNetParam's answer for the record.
  int32_t result() const { return result_; }

 private:
  NetFunctionSt saved_;
  int32_t result_;
};

}  // namespace vxtest
