// securematcher over the real securestore library: the records the engine writes, finds and resynchronises, and
// the controller commands the storage sends for them.
#include <dlfcn.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "tests/secure_engine_fixture.h"
#include "common/kq_ioctl.h"
#include "common/kq_sc_codes.h"
#include "platform/scratch_root.h"
#include "platform/testing_io.h"

namespace engine_storage_test {

using namespace setest;

namespace {

// Runs the engine fixture against the storage library loaded at run time instead of the in-memory
// fake.
class WithSecureStore : public EngineTest {
 protected:
  // Order matters: the base SetUp attaches the engine with the fake storage first, then the
  // pipeline's storage fields are repointed at the library's table, and only then is the store
  // attached and the database created.
  void SetUp() override {
    EngineTest::SetUp();
    scratch_ = std::make_unique<plat::ScratchRoot>("secengine");
    root_ = scratch_->path().string();
    keys_ = root_ + "/keys";
    // Keys go under <root>/keys inside the scratch root; TearDown resets the folder to empty
    // before the root is destroyed.
    plat::SetProtectionKeyFolder(keys_);
    // CreateDatabase below writes C:\db\secure.dat, so its folder has to exist first.
    CreateDirectoryW(u"C:\\db", nullptr);
    // RTLD_NOW makes an unresolved symbol fail here rather than at first call, and RTLD_LOCAL
    // keeps the library's symbols out of the global namespace.
    library_ = dlopen(SECURESTORE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library_, nullptr) << dlerror();
    auto query = reinterpret_cast<PWBIO_QUERY_STORAGE_INTERFACE_FN>(dlsym(library_, "WbioQueryStorageInterface"));
    ASSERT_NE(query, nullptr);
    ASSERT_EQ(query(&store_), S_OK);
    pipeline_.StorageInterface = store_;
    // With a null context, Attach sets up the store's own; TearDown skips Detach while the context
    // is still null.
    pipeline_.StorageContext = nullptr;
    ASSERT_EQ(store_->Attach(&pipeline_), S_OK);
    GUID id{0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};
    GUID format{0x7A23C065, 0x7884, 0x45A4, {0x9F, 0x01, 0xCB, 0xA7, 0xFB, 0xCB, 0x01, 0x79}};
    ASSERT_EQ(
        store_->CreateDatabase(&pipeline_, &id, WINBIO_TYPE_FINGERPRINT, &format, u"C:\\db\\secure.dat", u"", 0, 0),
        S_OK);
  }
  void TearDown() override {
    if (store_ != nullptr && pipeline_.StorageContext != nullptr) {
      EXPECT_EQ(store_->Detach(&pipeline_), S_OK);
    }
    if (library_ != nullptr) dlclose(library_);
    EngineTest::TearDown();
    plat::SetProtectionKeyFolder("");
    scratch_.reset();
  }
  // The live records' identity values and fingers, in file order.
  std::vector<std::pair<Bytes, std::uint8_t>> Stored() {
    std::vector<std::pair<Bytes, std::uint8_t>> out;
    SIZE_T count = 0;
    // If the query, the count or the first step fails, as with an empty database, the result is
    // empty; ClearContext runs either way.
    if (SUCCEEDED(store_->QueryByContent(&pipeline_, WINBIO_SUBTYPE_ANY, nullptr, 0)) &&
        SUCCEEDED(store_->GetRecordCount(&pipeline_, &count)) && SUCCEEDED(store_->FirstRecord(&pipeline_))) {
      for (SIZE_T i = 0; i < count; ++i) {
        WINBIO_STORAGE_RECORD record{};
        EXPECT_EQ(store_->GetCurrentRecord(&pipeline_, &record), S_OK);
        out.emplace_back(ValueOf(*record.Identity), record.SubFactor);
        // Each record's template must be the single byte of its 1-based position: the first holds
        // {1}, the second {2}.
        EXPECT_EQ(Bytes(record.TemplateBlob, record.TemplateBlob + record.TemplateBlobSize),
                  Bytes{static_cast<std::uint8_t>(i + 1)});
        if (FAILED(store_->NextRecord(&pipeline_))) break;
      }
    }
    store_->ClearContext(&pipeline_);
    return out;
  }
  // Payloads of every remove command the fake reader received since its last clear, in the order
  // sent.
  std::vector<Bytes> Removals() const {
    std::vector<Bytes> out;
    for (const auto& command : reader_.commands())
      if (command.code == KQ_SC_CMD_ENROLL_REMOVE) out.push_back(command.payload);
    return out;
  }

  std::unique_ptr<plat::ScratchRoot> scratch_;  // the file system root, with the key folder "<root>/keys" in it
  std::string root_, keys_;
  void* library_ = nullptr;
  PWINBIO_STORAGE_INTERFACE store_ = nullptr;
  // x_ and y_ differ in identity type, so neither can ever match the other.
  WINBIO_IDENTITY x_ = SidIdentity(28, 1);
  WINBIO_IDENTITY y_ = SecureIdentity(0x40);
};

TEST_F(WithSecureStore, EnrollIdentifyVerifyAndResynchronise) {
  reader_.templateCount = 0;
  ASSERT_EQ(engine_->PipelineInit(&pipeline_), S_OK);  // nothing stored: nothing to delete
  ASSERT_EQ(engine_->Activate(&pipeline_), S_OK);
  // The activation input carries the number of stored records: 0 here, 2 after the two enrollments
  // below.
  EXPECT_EQ(reader_.inputsOf(IOCTL_BIOMETRIC_ADAPTER_ACTIVE).back(), Bytes{0});

  ASSERT_EQ(Enroll(x_, 2), S_OK);
  ASSERT_EQ(Enroll(y_, 3), S_OK);
  EXPECT_EQ(Stored(), (std::vector<std::pair<Bytes, std::uint8_t>>{{ValueOf(x_), 2}, {ValueOf(y_), 3}}));
  EXPECT_EQ(Enroll(x_, 2), WINBIO_E_DUPLICATE_ENROLLMENT);
  EXPECT_EQ(reader_.templateCount, 2);  // the refused enrollment committed nothing
  ASSERT_EQ(engine_->DiscardEnrollment(&pipeline_), S_OK);

  // The fake reader reports x's identity value as the touched finger.
  reader_.touchValue = ValueOf(x_);
  WINBIO_IDENTITY identity{};
  std::uint8_t subFactor = 0;
  ASSERT_EQ(Identify(&identity, &subFactor), S_OK);
  EXPECT_EQ(ValueOf(identity), ValueOf(x_));
  EXPECT_EQ(subFactor, 2);
  bool match = false;
  EXPECT_EQ(Verify(x_, 2, &match), S_OK);
  EXPECT_TRUE(match);
  EXPECT_EQ(Verify(y_, 3, &match), S_OK);
  EXPECT_FALSE(match);

  ASSERT_EQ(engine_->Activate(&pipeline_), S_OK);
  EXPECT_EQ(reader_.inputsOf(IOCTL_BIOMETRIC_ADAPTER_ACTIVE).back(), Bytes{2});

  // The controller lost its templates: the storage follows, and names each template to the controller.
  reader_.templateCount = 0;
  // Clearing the request log keeps earlier commands out of Removals.
  reader_.clear();
  ASSERT_EQ(engine_->PipelineInit(&pipeline_), S_OK);
  EXPECT_TRUE(Stored().empty());
  // The records are removed in file order, x before y, with one remove command each.
  EXPECT_EQ(Removals(), (std::vector<Bytes>{ValueOf(x_), ValueOf(y_)}));
  EXPECT_EQ(Identify(), WINBIO_E_UNKNOWN_ID);
}

}  // namespace

}  // namespace engine_storage_test
