// The shared library as the service loads it: one export, which hands out the table.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "platform/winbio.h"

namespace library_test {

namespace {

// Only the engine query is exported: neither DllMain nor the hash helper may be visible through
// dlsym.
TEST(Library, LoadsAndHandsOutTheEngineTable) {
  void* library = dlopen(SECUREMATCHER_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  auto query = reinterpret_cast<PWBIO_QUERY_ENGINE_INTERFACE_FN>(dlsym(library, "WbioQueryEngineInterface"));
  ASSERT_NE(query, nullptr);
  EXPECT_EQ(dlsym(library, "DllMain"), nullptr);
  EXPECT_EQ(dlsym(library, "kq_hash_init"), nullptr);
  PWINBIO_ENGINE_INTERFACE table = nullptr;
  ASSERT_EQ(query(&table), S_OK);
  EXPECT_EQ(table->Type, WINBIO_ADAPTER_TYPE_ENGINE);
  EXPECT_EQ(table->Size, sizeof(WINBIO_ENGINE_INTERFACE));
  WINBIO_PIPELINE pipeline{};
  // Attach and Detach must succeed on an otherwise empty pipeline whose engine handle is
  // INVALID_HANDLE_VALUE, as the fixture also sets it.
  pipeline.EngineHandle = INVALID_HANDLE_VALUE;
  ASSERT_EQ(table->Attach(&pipeline), S_OK);
  EXPECT_EQ(table->Detach(&pipeline), S_OK);
  dlclose(library);
}

}  // namespace

}  // namespace library_test
