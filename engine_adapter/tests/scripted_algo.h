// A scripted operation table for the engine slots: it takes the place of the library bridge in an
// attached context, answers each operation from its script and counts the calls. Installing it
// keeps the context's own table, which Uninstall puts back before Detach tears it down.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "src/engine.h"

struct AlgoScript {
  int quality_rc = 0;
  algo_result quality{80, 90, 0, 60, 0, 0, 0, 0};  // what getImageQuality reports
  int enroll_rc = 0;
  int32_t enroll_acquired = 0;
  int identify_rc = 0;
  uint32_t match_fid = 0;
  uint8_t updated = 0;
  int update_rc = 0;
  int max_size_rc = 0;
  uint32_t max_size = kTemplateBlobSize;
  int export_rc = 0;
  int import_rc = 0;
  std::map<std::string, int> calls;
};

class ScriptedAlgo {
 public:
  ScriptedAlgo();
  void Install(engine_context* context);
  void Uninstall();

  AlgoScript script;

 private:
  algo_interface table_{};
  engine_context* context_ = nullptr;
  algo_interface* original_ = nullptr;
};
