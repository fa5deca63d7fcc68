// The simulated template store and the raw image read, through the controller's wire.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <string>
#include <vector>

#include "sim/template_store.h"
#include "sim/wire.h"

namespace template_store_test {

namespace {

using Bytes = std::vector<std::uint8_t>;

sim::TemplateId Id(std::uint8_t seed) {
  sim::TemplateId id{};
  for (std::size_t i = 0; i < id.size(); ++i) id[i] = static_cast<std::uint8_t>(seed * 3 + i);
  return id;
}

// OpenSSL's HMAC-SHA-256, computed here beside the store's.
Bytes Hmac(const sim::DeviceKey& key, const Bytes& data) {
  Bytes mac(32);
  unsigned size = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), data.data(), data.size(), mac.data(), &size);
  return mac;
}

template <class C>
std::string Hex(const C& bytes) {
  std::string text;
  char b[3];
  for (auto c : bytes) {
    std::snprintf(b, sizeof b, "%02x", static_cast<unsigned>(c));
    text += b;
  }
  return text;
}

struct Reply {
  std::uint8_t status = 0;
  Bytes data;
};

class TemplateStoreTest : public ::testing::Test {
 protected:
  Reply send(std::uint8_t command, const Bytes& payload = {}) {
    const auto outcome = controller.exchange(sim::BuildRequest(command, payload));
    Reply r;
    if (!outcome.reply) return r;
    const Bytes& f = *outcome.reply;
    r.status = f[3];
    r.data.assign(f.begin() + 4, f.end() - 1);
    return r;
  }
  sim::Controller controller;
  sim::TemplateStore store{controller, 3};
};

TEST_F(TemplateStoreTest, CommitCountRemoveAndClear) {
  const sim::TemplateId a = Id(1), b = Id(2);
  EXPECT_EQ(send(sim::cmd::kEnrollMaxTemplates).data, Bytes{3});
  EXPECT_EQ(send(sim::cmd::kCommitEnrollment, Bytes(a.begin(), a.end())).status, sim::status::kOk);
  EXPECT_EQ(send(sim::cmd::kCommitEnrollment, Bytes(b.begin(), b.end())).status, sim::status::kOk);
  EXPECT_EQ(send(sim::cmd::kMcuEnrollCount).data, Bytes{2});
  // A wrong payload or a full store is refused and keeps what is stored.
  EXPECT_EQ(send(sim::cmd::kCommitEnrollment, Bytes(31, 1)).status, sim::status::kArgsError);
  EXPECT_EQ(send(sim::cmd::kCommitEnrollment, Bytes(32, 9)).status, sim::status::kOk);
  EXPECT_EQ(send(sim::cmd::kCommitEnrollment, Bytes(32, 8)).status, sim::status::kArgsError);
  EXPECT_EQ(store.templates().size(), 3u);
  EXPECT_EQ(send(sim::cmd::kEnrollRemove, Bytes(a.begin(), a.end())).status, sim::status::kOk);
  EXPECT_EQ(send(sim::cmd::kEnrollRemove, Bytes(a.begin(), a.end())).status, sim::status::kArgsError);
  EXPECT_EQ(send(sim::cmd::kEnrollRemove).status, sim::status::kOk);
  EXPECT_EQ(send(sim::cmd::kMcuEnrollCount).data, Bytes{2});
  EXPECT_EQ(send(sim::cmd::kDelAllFingers).status, sim::status::kOk);
  EXPECT_EQ(send(sim::cmd::kMcuEnrollCount).data, Bytes{0});
}

TEST_F(TemplateStoreTest, IdentifyMatchesTheFingerOnTheSensor) {
  const sim::TemplateId a = Id(4);
  store.add(a);
  for (std::uint8_t command : {sim::cmd::kIdentify, sim::cmd::kIdentifyAuthenticated}) {
    SCOPED_TRACE(static_cast<int>(command));
    store.presentFinger(std::nullopt);
    EXPECT_EQ(send(command, {1, 2}).status, sim::TemplateStore::kNoMatchStatus);
    store.presentFinger(Id(5));
    EXPECT_EQ(send(command, {1, 2}).status, sim::TemplateStore::kNoMatchStatus);
    store.presentFinger(a);
    const Reply r = send(command, {1, 2});
    ASSERT_EQ(r.status, sim::status::kOk);
    ASSERT_EQ(r.data.size(), 64u);
    EXPECT_EQ(Bytes(r.data.begin(), r.data.begin() + 32), Bytes(a.begin(), a.end()));
    EXPECT_EQ(Bytes(r.data.begin() + 32, r.data.end()), Hmac(sim::kDefaultDeviceKey, {1, 2}));
  }
}

TEST_F(TemplateStoreTest, AuthenticationBytesAreTheHmacOfTheNonceUnderTheDeviceKey) {
  // RFC 4231 test case 2 shows the HMAC itself is the standard one.
  const std::string key = "Jefe", data = "what do ya want for nothing?";
  std::array<std::uint8_t, 32> digest{};
  unsigned size = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
       data.size(), digest.data(), &size);
  EXPECT_EQ(Hex(digest), "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");

  const sim::TemplateId a = Id(4);
  store.add(a);
  store.presentFinger(a);
  sim::DeviceKey key2{};
  key2.fill(0x0B);
  store.setDeviceKey(key2);
  const Bytes nonce(123, 0x77);
  const Reply r = send(sim::cmd::kIdentifyAuthenticated, nonce);
  ASSERT_EQ(r.data.size(), 64u);
  EXPECT_EQ(Bytes(r.data.begin() + 32, r.data.end()), Hmac(key2, nonce));
  // A different nonce gives different bytes: a replayed reply does not answer a fresh nonce.
  const Reply other = send(sim::cmd::kIdentifyAuthenticated, Bytes(123, 0x78));
  EXPECT_NE(Bytes(other.data.begin() + 32, other.data.end()), Hmac(key2, nonce));
}

// An enrollment as the engine runs it: the count starts it, good touches count as samples with the more-data byte
// set until the last, refused touches do not count, the commit binds the enrolled finger to the identity.
TEST_F(TemplateStoreTest, EnrollmentCountsSamplesAndBindsTheFingerAtCommit) {
  const sim::FingerId finger = Id(7);
  const sim::TemplateId identity = Id(20);
  ASSERT_EQ(store.enrollTouches(), 4u);
  EXPECT_EQ(send(sim::cmd::kMcuEnrollCount).data, Bytes{0});
  struct Step {
    std::uint8_t state;
    Bytes expected;
  };
  const Step steps[] = {{0, {0, 1}}, {4, {4, 0}}, {0, {0, 1}}, {0, {0, 1}}, {0, {0, 0}}};
  for (const Step& step : steps) {
    ASSERT_TRUE(controller.touch({{}, {step.state, 0}, finger}));
    EXPECT_EQ(send(sim::cmd::kGetImageState).data, step.expected);
    // Reading the state again without a new touch counts nothing.
    if (step.state == 0 && step.expected[1] == 1) {
      EXPECT_EQ(send(sim::cmd::kGetImageState).data[1], 1);
    }
  }
  EXPECT_EQ(send(sim::cmd::kGetIdentifyState).data, (Bytes{1, 0}));  // not a duplicate
  EXPECT_EQ(send(sim::cmd::kCommitEnrollment, Bytes(identity.begin(), identity.end())).status, sim::status::kOk);
  ASSERT_EQ(store.stored().size(), 1u);
  EXPECT_EQ(store.stored()[0], (sim::StoredTemplate{finger, identity}));

  // The same finger enrolling again is a duplicate.
  EXPECT_EQ(send(sim::cmd::kMcuEnrollCount).data, Bytes{1});
  ASSERT_TRUE(controller.touch({{}, {0, 0}, finger}));
  EXPECT_EQ(send(sim::cmd::kGetImageState).data, (Bytes{0, 1}));
  EXPECT_EQ(send(sim::cmd::kGetIdentifyState).data, (Bytes{0, 0}));
  EXPECT_EQ(send(sim::cmd::kEnrollCancel).status, sim::status::kOk);
  EXPECT_EQ(store.stored().size(), 1u);

  // Outside an enrollment the touch's own more-data byte is answered.
  ASSERT_TRUE(controller.touch({{}, {0, 1}, finger}));
  EXPECT_EQ(send(sim::cmd::kGetImageState).data, (Bytes{0, 1}));
  // The identification answers the bound identity for the finger, nothing for another one.
  const Reply r = send(sim::cmd::kIdentifyAuthenticated, {9});
  ASSERT_EQ(r.status, sim::status::kOk);
  EXPECT_EQ(Bytes(r.data.begin(), r.data.begin() + 32), Bytes(identity.begin(), identity.end()));
  ASSERT_TRUE(controller.touch({{}, {0, 0}, Id(8)}));
  EXPECT_EQ(send(sim::cmd::kIdentifyAuthenticated, {9}).status, sim::TemplateStore::kNoMatchStatus);
}

TEST_F(TemplateStoreTest, RemoveTakesEveryTemplateOfTheIdentity) {
  const sim::TemplateId x = Id(1), y = Id(2);
  store.add(Id(10), x);
  store.add(Id(11), x);
  store.add(Id(12), y);
  EXPECT_EQ(send(sim::cmd::kEnrollRemove, Bytes(x.begin(), x.end())).status, sim::status::kOk);
  EXPECT_EQ(store.templates(), std::vector<sim::TemplateId>{y});
}

TEST_F(TemplateStoreTest, RawImageReadGivesTwoBytesPerPixel) {
  controller.setSensorSize(4, 2);
  ASSERT_TRUE(controller.touch({{10, 20, 30, 40, 50, 60, 70, 80}, {0, 0}}));
  const Reply r = send(sim::cmd::kCustomDataWrite, {sim::sub::kReadImageRawData, 0x02});
  ASSERT_EQ(r.status, sim::status::kOk);
  EXPECT_EQ(r.data, (Bytes{10, 0, 20, 0, 30, 0, 40, 0, 50, 0, 60, 0, 70, 0, 80, 0}));
  EXPECT_EQ(send(sim::cmd::kCustomDataWrite, {sim::sub::kReadImageRawData, 0x01}).status, sim::status::kArgsError);
}

}  // namespace

}  // namespace template_store_test
