/*
 * Builds deterministic classifier records for tests and installs them through
 * velt_SetFakeFingerNetParam, putting the earlier record back when a scope ends. TestNet owns the
 * zeroed weight array its record points into, so that record is usable only while its TestNet
 * lives.
 */
#include "test_support/vx_test_nets.h"

#include <cmath>
#include <cstring>

#include "front/vx_setters.h"

namespace vxtest {

namespace {

int32_t Install(const NetFunctionSt& net, const char* version) {
  NetParamInfo info{};
  // Copying at most size - 1 bytes into the zero-initialised info leaves a terminating zero for
  // any version text.
  std::strncpy(info.version, version, sizeof(info.version) - 1);
  info.net = &net;
  info.length = sizeof(NetFunctionSt);
  return velt_SetFakeFingerNetParam(&info);
}

}  // namespace

TestNet::TestNet(const VxNetDef& def, float classOneBias)
    : weights_(static_cast<size_t>(def.weightCount), 0.0f),
      bias_(classOneBias),
      record_{1,
              static_cast<uint32_t>(def.weightCount),
              static_cast<uint32_t>(def.recordCount * VX_NET_RECORD_VALUES),
              0,
              weights_.data(),
              &def.records[0][0]} {
  // The last linear layer's two biases close the weight array: class 0 then class 1.
  if (weights_.size() >= 2) weights_.back() = classOneBias;
}

float TestNet::Rate() const { return 1.0f / (1.0f + std::exp(-bias_)); }

// saved_ is declared before result_, so the current record is copied before Install replaces it.
FakeFingerNetScope::FakeFingerNetScope(const NetFunctionSt& net)
    : saved_(gFakeFingerNet), result_(Install(net, "test net")) {}

FakeFingerNetScope::~FakeFingerNetScope() { Install(saved_, "restored"); }

}  // namespace vxtest
