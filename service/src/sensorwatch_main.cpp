// sensorwatch: the reader watchdog service as a program. Its log goes to standard error; SIGTERM and SIGINT stop
// the service.
#include "platform/service_control.h"
#include "platform/testing.h"
#include "service/sensorwatch.h"

int main(int argc, char** argv) {
  plat::SetDebugOutputFile(stderr);
  plat::service::stopOnSignals();
  return SrvcMain(argc, argv);
}
