// Fuzzes the ini reader: any bytes load without a crash, and what is saved loads back to the
// same text once the first save has normalised it.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/kq_inifile.h"
#include "common/kq_log.h"
#include "platform/scratch_root.h"
#include "platform/testing.h"

// Writes each fuzz input to a scratch file and loads it; when that load succeeds, saves and
// reloads twice, aborting on any failed save or load or when the second and third saves differ.
// prepare runs its setup once per process, and slurp reads a saved file back whole for the
// comparison. Defining kq_module gives this binary its identity for the linked runtime.
const kq_module_t kq_module = KQ_MODULE_SECURESTORE;

namespace {

const std::string kInput = "C:\\fuzz\\input.ini";
const std::string kFirst = "C:\\fuzz\\first.ini";
const std::string kSecond = "C:\\fuzz\\second.ini";

// An unopenable file yields an empty string.
std::string slurp(const std::string& winPath) {
  std::string text;
  if (FILE* file = std::fopen(plat::MapPath(winPath).c_str(), "rb")) {
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
    std::fclose(file);
  }
  return text;
}

void prepare() {
  static bool done = false;
  if (done) return;
  done = true;
  // Kept static so it outlives every input.
  static const plat::ScratchRoot root("kq-inifuzz");
  std::filesystem::create_directories(plat::MapPath("C:\\fuzz"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  prepare();
  if (FILE* file = std::fopen(plat::MapPath(kInput).c_str(), "wb")) {
    std::fwrite(data, 1, size, file);
    std::fclose(file);
  }
  inifile::IniFile ini;
  // Rejected inputs are not findings; only an accepted one must round-trip.
  if (ini.load(kInput) != 0) return 0;
  if (ini.saveas(kFirst) != 0) std::abort();

  inifile::IniFile first;
  if (first.load(kFirst) != 0) std::abort();
  if (first.saveas(kSecond) != 0) std::abort();
  inifile::IniFile second;
  if (second.load(kSecond) != 0) std::abort();
  // Overwrites the first save, so the comparison is between two saves of already-saved text.
  if (second.saveas(kFirst) != 0) std::abort();
  if (slurp(kFirst) != slurp(kSecond)) std::abort();
  return 0;
}
