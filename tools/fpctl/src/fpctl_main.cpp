// fpctl on the simulated reader (see simulated_reader.h).
//
// The adapter libraries are the ones built with this program; FPCTL_SENSOR_LIB, FPCTL_ENGINE_LIB and
// FPCTL_STORAGE_LIB name others for the secure unit, FPCTL_HOST_SENSOR_LIB, FPCTL_HOST_ENGINE_LIB and
// FPCTL_HOST_STORAGE_LIB for the host unit, FPCTL_DRIVER_MODULE another driver. With FPCTL_WIRE set, the controller's
// frames are printed to standard error at the end.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "src/fpctl.h"
#include "src/simulated_reader.h"

namespace {

std::string EnvOr(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;
}

}  // namespace

int main(int argc, char** argv) {
  fpctl::SimulatedReader reader(
      {{EnvOr("FPCTL_SENSOR_LIB", FPCTL_SENSOR_LIB), EnvOr("FPCTL_ENGINE_LIB", FPCTL_ENGINE_LIB),
        EnvOr("FPCTL_STORAGE_LIB", FPCTL_STORAGE_LIB)},
       {EnvOr("FPCTL_HOST_SENSOR_LIB", FPCTL_HOST_SENSOR_LIB), EnvOr("FPCTL_HOST_ENGINE_LIB", FPCTL_HOST_ENGINE_LIB),
        EnvOr("FPCTL_HOST_STORAGE_LIB", FPCTL_HOST_STORAGE_LIB)},
       EnvOr("FPCTL_DRIVER_MODULE", READERDRIVER_MODULE),
       std::getenv("FPCTL_WIRE") != nullptr});
  return fpctl::Run(argc, argv, reader, stdout, stderr);
}
