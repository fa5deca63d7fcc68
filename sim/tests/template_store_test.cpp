// The simulated template store and the raw image read, through the controller's wire.
#include <gtest/gtest.h>

#include <vector>

#include "sim/template_store.h"
#include "sim/wire.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

sim::TemplateId Id(std::uint8_t seed) {
  sim::TemplateId id{};
  for (std::size_t i = 0; i < id.size(); ++i) id[i] = static_cast<std::uint8_t>(seed * 3 + i);
  return id;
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
    EXPECT_EQ(r.data[32], static_cast<std::uint8_t>(a[0] ^ 1 ^ 0x5A));
    EXPECT_EQ(r.data[33], static_cast<std::uint8_t>(a[1] ^ 2 ^ 0x5A));
  }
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
