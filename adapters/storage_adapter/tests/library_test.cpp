// The built library as the biometric service loads it: one export that hands out the storage interface table.
#include <dlfcn.h>

#include "src/storage_context.h"
#include "storage_adapter/testing/storage_test_support.h"

namespace library_test {

using namespace storetest;

namespace {

// Loads the built library from its path with RTLD_LOCAL, so lookups below find only what the
// library itself exports.
TEST(LibraryTest, ExportsTheInterfaceQueryAndNothingOfItsInternals) {
  void* library = dlopen(STORAGE_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  auto query = reinterpret_cast<PWBIO_QUERY_STORAGE_INTERFACE_FN>(dlsym(library, "WbioQueryStorageInterface"));
  ASSERT_NE(query, nullptr);
  // A null result for these names means neither is exported; a helper the library uses internally
  // stays hidden from the service.
  EXPECT_EQ(dlsym(library, "DllMain"), nullptr);
  EXPECT_EQ(dlsym(library, "kq_io_ctrl_WriteReadData"), nullptr);
  // A null out-pointer is refused with E_POINTER.
  EXPECT_EQ(query(nullptr), E_POINTER);
  PWINBIO_STORAGE_INTERFACE table = nullptr;
  ASSERT_EQ(query(&table), S_OK);
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->Version.MajorVersion, 5);
  EXPECT_EQ(table->Version.MinorVersion, 0);
  EXPECT_EQ(table->Type, WINBIO_ADAPTER_TYPE_STORAGE);
  EXPECT_EQ(table->Size, 0x110u);
  const GUID id{0x10266C7F, 0xBAFD, 0xA341, {0xAE, 0x1C, 0x8F, 0xD5, 0x84, 0x59, 0x8D, 0x13}};
  EXPECT_EQ(table->AdapterId, id);
  // Every one of the 30 slots is filled.
  auto* slots = reinterpret_cast<void* const*>(&table->Attach);
  // Treats the table from Attach onward as 30 consecutive function pointers, and reports a failing
  // slot counted from one.
  for (int i = 0; i < 30; ++i) EXPECT_NE(slots[i], nullptr) << "slot " << i + 1;
  // The attach and detach of a pipeline work through the table alone.
  WINBIO_PIPELINE pipeline{};
  // An invalid storage handle stands for a pipeline with no database open, so attach and detach
  // need no file.
  pipeline.StorageHandle = INVALID_HANDLE_VALUE;
  pipeline.StorageInterface = table;
  EXPECT_EQ(table->Attach(&pipeline), S_OK);
  EXPECT_NE(pipeline.StorageContext, nullptr);
  EXPECT_EQ(table->Detach(&pipeline), S_OK);
  EXPECT_EQ(dlclose(library), 0);
}

TEST(LibraryTest, TheLinkedTableMatchesTheSlotOrder) {
  PWINBIO_STORAGE_INTERFACE t = nullptr;
  // Here the interface query is reached through static linking, and each slot is compared with the
  // adapter function it should hold, so slots filled in the wrong order fail.
  ASSERT_EQ(WbioQueryStorageInterface(&t), S_OK);
  EXPECT_EQ(t->ClearContext, &StorageAdapterClearContext);
  EXPECT_EQ(t->QueryBySubject, &StorageAdapterQueryBySubject);
  EXPECT_EQ(t->QueryByContent, &StorageAdapterQueryByContent);
  EXPECT_EQ(t->GetRecordCount, &StorageAdapterGetRecordCount);
  EXPECT_EQ(t->FirstRecord, &StorageAdapterFirstRecord);
  EXPECT_EQ(t->NextRecord, &StorageAdapterNextRecord);
  EXPECT_EQ(t->GetCurrentRecord, &StorageAdapterGetCurrentRecord);
}

}  // namespace

}  // namespace library_test
