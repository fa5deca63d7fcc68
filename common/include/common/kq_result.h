// Result codes of the runtime and the texts of codes, controller statuses and capture purposes.
#pragma once

#include <cstdint>

// The runtime's own results: 0 success, small negative numbers for failures.
enum kq_result : int {
  KQ_OK = 0,
  KQ_ERR_INTERNAL = -1,
  KQ_ERR_AUDIT = -2,
  KQ_ERR_COMMUNICATION = -3,
  KQ_ERR_BUFFER_SIZE = -5,
  KQ_ERR_OPEN_FILE = -6,
  KQ_ERR_END_OF_FILE = -7,
  KQ_ERR_INVALID_PARAMETERS = -8,
  KQ_ERR_CHECK = -9,
  KQ_ERR_BUSY = -10,
  KQ_ERR_OUT_OF_MEMORY = -11,
  KQ_ERR_DIRECTORY_CREATE = -12,
  KQ_ERR_EMPTY_IMAGE = -13,
  KQ_ERR_MKEY_BCC = -14,
  KQ_ERR_MKEY_NOT_LOADED = -15,
  KQ_ERR_WORK_KEY_RECOVER = -16,
  KQ_ERR_MAIN_KEY_RECOVER = -17,
  KQ_ERR_ALGORITHM_PARAMETERS = -18,
  KQ_ERR_RESCAN = -19,
  KQ_ERR_SGX = -80,
  KQ_ERR_LOST_ENCLAVE = -81,
  KQ_ERR_RECREATED_ENCLAVE = -82,
};

// Text of a result code (the runtime's and a few HRESULTs). Unlisted codes are printed as
// lower-case hexadecimal into a buffer of this function, overwritten by the next unlisted code.
const char* kq_strerror(int code);
// Text of a controller status in the adapters' numbering; unlisted ones as kq_strerror does.
const char* kq_sc_status_name(unsigned int code);
// Text of one capture purpose value; anything else (combinations included) is "Unknown".
const char* kq_purpose_name(uint8_t purpose);
