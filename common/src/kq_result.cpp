// Name tables of result codes, controller statuses and capture purposes.
#include "common/kq_result.h"

#include <cstdio>

namespace {

struct CodeName {
  uint32_t code;
  const char* text;
};

// Turns negative ints into their unsigned bit pattern, so an HRESULT held as a negative int
// compares equal to a hexadecimal entry such as 0x80070057.
constexpr uint32_t u(int code) { return static_cast<uint32_t>(code); }

// Codes of the program followed by HRESULT values. The search is linear and the first matching
// entry wins.
constexpr CodeName kResultNames[] = {
    {u(KQ_OK), "Success"},
    {u(KQ_ERR_INTERNAL), "Internal error"},
    {u(KQ_ERR_AUDIT), "Audit failed"},
    {u(KQ_ERR_COMMUNICATION), "Communication error"},
    {u(KQ_ERR_BUFFER_SIZE), "Invalid buffer size"},
    {u(KQ_ERR_OPEN_FILE), "Can't open file"},
    {u(KQ_ERR_END_OF_FILE), "End of file"},
    {u(KQ_ERR_INVALID_PARAMETERS), "Invalid parameters"},
    {u(KQ_ERR_CHECK), "Check failed"},
    {u(KQ_ERR_BUSY), "Device busy"},
    {u(KQ_ERR_OUT_OF_MEMORY), "Out of memory"},
    {u(KQ_ERR_DIRECTORY_CREATE), "Directory create failed"},
    {u(KQ_ERR_EMPTY_IMAGE), "Empty image"},
    {u(KQ_ERR_MKEY_BCC), "Mkey BCC check"},
    {u(KQ_ERR_MKEY_NOT_LOADED), "Mkey not load"},
    {u(KQ_ERR_WORK_KEY_RECOVER), "Work key recover failed"},
    {u(KQ_ERR_MAIN_KEY_RECOVER), "Main key recover failed"},
    {u(KQ_ERR_ALGORITHM_PARAMETERS), "Algorithm parameters revocer failed"},
    {u(KQ_ERR_RESCAN), "Rescan image failed"},
    {u(KQ_ERR_SGX), "Sgx error"},
    {u(KQ_ERR_LOST_ENCLAVE), "Lost enclave"},
    {u(KQ_ERR_RECREATED_ENCLAVE), "Recreated enclave"},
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

// Controller status values, written in decimal.
constexpr CodeName kScStatusNames[] = {
    {4, "Command successful"},
    {21, "args error"},
    {128, "timeout error"},
    {164, "invalid master key"},
    {181, "invalid cmd and master key"},
    {224, "invalid cmd"},
    {225, "low_level transfer error"},
};

// Only exact values match, so a combined value such as 3 is not found.
constexpr CodeName kPurposeNames[] = {
    {0, "No available"},
    {1, "Verify"},
    {2, "Identify"},
    {4, "Enroll"},
    {8, "Enroll for verification"},
    {16, "Enroll for identification"},
    {128, "Audit"},
};

// Returns nullptr when no entry has the code.
template <size_t N>
const char* find(const CodeName (&table)[N], uint32_t code) {
  for (const CodeName& entry : table) {
    if (entry.code == code) return entry.text;
  }
  return nullptr;
}

}  // namespace

// An unlisted code is printed in lowercase hex with no prefix, so an unlisted 42 gives "2a". That
// text lives in a static buffer that the next unlisted call overwrites.
const char* kq_strerror(int code) {
  static char unlisted[32];
  if (const char* text = find(kResultNames, u(code))) return text;
  std::snprintf(unlisted, sizeof unlisted, "%x", u(code));
  return unlisted;
}

// Has its own static buffer, separate from kq_strerror's, with the same hex fallback.
const char* kq_sc_status_name(unsigned int code) {
  static char unlisted[32];
  if (const char* text = find(kScStatusNames, code)) return text;
  std::snprintf(unlisted, sizeof unlisted, "%x", code);
  return unlisted;
}

// Falls back to the literal "Unknown", so no buffer is involved.
const char* kq_purpose_name(uint8_t purpose) {
  const char* text = find(kPurposeNames, purpose);
  return text != nullptr ? text : "Unknown";
}
