// The whole secure stack for the end-to-end test and the latency benchmark: a scratch data folder as the
// platform's file system root, and the simulated reader with the secure adapter libraries built here.
#pragma once

#include <memory>

#include "platform/scratch_root.h"
#include "src/simulated_reader.h"

namespace fpctl {

inline std::unique_ptr<SimulatedReader> MakeSecureReader() {
  return std::make_unique<SimulatedReader>(SimulatedReader::Modules{
      {SECURECAPTURE_MODULE, SECUREMATCHER_MODULE, SECURESTORE_MODULE}, {}, READERDRIVER_MODULE, false});
}

}  // namespace fpctl
