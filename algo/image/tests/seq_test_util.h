// Helpers shared by the storage and sort tests.
#pragma once

#include <cstdint>
#include <memory>

#include "image/vx_mem_storage.h"

namespace seqtest {

struct StorageDeleter {
  void operator()(VxMemStorage* s) const { VxReleaseMemStorage(&s); }
};
// An owning storage: released (blocks and record) when it goes.
using StoragePtr = std::unique_ptr<VxMemStorage, StorageDeleter>;

// Blocks in the sequence's circle.
inline int32_t BlockCount(const VxSeq* seq) {
  if (seq->first == nullptr) return 0;
  int32_t n = 0;
  const VxSeqBlock* b = seq->first;
  do {
    ++n;
    b = b->next;
  } while (b != seq->first);
  return n;
}

}  // namespace seqtest
