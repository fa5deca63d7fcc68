// Texts of result codes, controller statuses and capture purposes.
#include <gtest/gtest.h>

#include <string>

#include "common/kq_result.h"

namespace names_test {

namespace {

// Negative result codes are stored as their uint32_t bit patterns and cast back to int at the
// call.
struct ResultRow {
  uint32_t code;
  const char* text;
};

TEST(Strerror, ListedCodes) {
  // The negative library codes and the 0x8000 codes each map to a fixed string; -4 is absent from
  // this table and takes the hex path.
  const ResultRow rows[] = {
      {0, "Success"},
      {static_cast<uint32_t>(-1), "Internal error"},
      {static_cast<uint32_t>(-2), "Audit failed"},
      {static_cast<uint32_t>(-3), "Communication error"},
      {static_cast<uint32_t>(-5), "Invalid buffer size"},
      {static_cast<uint32_t>(-6), "Can't open file"},
      {static_cast<uint32_t>(-7), "End of file"},
      {static_cast<uint32_t>(-8), "Invalid parameters"},
      {static_cast<uint32_t>(-9), "Check failed"},
      {static_cast<uint32_t>(-10), "Device busy"},
      {static_cast<uint32_t>(-11), "Out of memory"},
      {static_cast<uint32_t>(-12), "Directory create failed"},
      {static_cast<uint32_t>(-13), "Empty image"},
      {static_cast<uint32_t>(-14), "Mkey BCC check"},
      {static_cast<uint32_t>(-15), "Mkey not load"},
      {static_cast<uint32_t>(-16), "Work key recover failed"},
      {static_cast<uint32_t>(-17), "Main key recover failed"},
      {static_cast<uint32_t>(-18), "Algorithm parameters revocer failed"},
      {static_cast<uint32_t>(-19), "Rescan image failed"},
      {static_cast<uint32_t>(-80), "Sgx error"},
      {static_cast<uint32_t>(-81), "Lost enclave"},
      {static_cast<uint32_t>(-82), "Recreated enclave"},
      {0x80000008u, "Unspecified error"},
      {0x80004003u, "Null pointer"},
      {0x80004004u, "Operation aborted"},
      {0x8000FFFFu, "Catastrophic failure"},
      {0x80070057u, "One or more arguments are invalid"},
      {0x80098001u, "More data"},
      {0x80098008u, "Bad capture"},
      {0x8009800Cu, "Unsupported data format"},
      {0x8009800Fu, "Invalid device state"},
      {0x80098026u, "No capture data"},
  };
  for (const ResultRow& row : rows) {
    SCOPED_TRACE(row.code);
    EXPECT_STREQ(kq_strerror(static_cast<int>(row.code)), row.text);
  }
}

TEST(Strerror, UnlistedCodesAreHexInOneBufferOfTheFunction) {
  // Unlisted codes print as lowercase hex without leading zeros, so 1 gives "1" and -4 gives its
  // 32-bit pattern "fffffffc".
  const ResultRow rows[] = {
      {static_cast<uint32_t>(-4), "fffffffc"},
      {0x80004005u, "80004005"},  // E_FAIL is not named
      {1, "1"},
      {static_cast<uint32_t>(-20), "ffffffec"},
      {static_cast<uint32_t>(-79), "ffffffb1"},
  };
  for (const ResultRow& row : rows) {
    SCOPED_TRACE(row.code);
    EXPECT_STREQ(kq_strerror(static_cast<int>(row.code)), row.text);
  }
  // Both calls return the same buffer, so the second call's text overwrites what first points to.
  // A caller must copy the string before the next unlisted lookup.
  const char* first = kq_strerror(-4);
  const char* second = kq_strerror(-20);
  EXPECT_EQ(first, second);
  EXPECT_STREQ(first, "ffffffec");
  // The controller status table has a buffer of its own.
  const char* status = kq_sc_status_name(5);
  EXPECT_NE(status, first);
  EXPECT_STREQ(first, "ffffffec");
}

TEST(ScStatusName, Table) {
  // Listed status codes get names, and 0xE1 is 225, next to 224. Unlisted values fall back to the
  // same hex form, including 0 and the all-ones value.
  const ResultRow rows[] = {
      {4, "Command successful"},
      {21, "args error"},
      {128, "timeout error"},
      {164, "invalid master key"},
      {181, "invalid cmd and master key"},
      {224, "invalid cmd"},
      {0xE1, "low_level transfer error"},
      {5, "5"},
      {0, "0"},
      {0xFFFFFFFFu, "ffffffff"},
  };
  for (const ResultRow& row : rows) {
    SCOPED_TRACE(row.code);
    EXPECT_STREQ(kq_sc_status_name(row.code), row.text);
  }
}

TEST(PurposeName, SingleValuesOnly) {
  // Only single purpose values have names. A combination such as 3 (Verify plus Identify), or an
  // unnamed bit such as 32, gives "Unknown" rather than a joined list.
  const ResultRow rows[] = {
      {0, "No available"},
      {1, "Verify"},
      {2, "Identify"},
      {4, "Enroll"},
      {8, "Enroll for verification"},
      {16, "Enroll for identification"},
      {128, "Audit"},
      {3, "Unknown"},  // a combination of purposes
      {32, "Unknown"},
      {255, "Unknown"},
  };
  for (const ResultRow& row : rows) {
    SCOPED_TRACE(row.code);
    // The code is narrowed to uint8_t, so every row keeps its value within 0 to 255.
    EXPECT_STREQ(kq_purpose_name(static_cast<uint8_t>(row.code)), row.text);
  }
}

}  // namespace

}  // namespace names_test
