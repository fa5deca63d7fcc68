/*
 * Replaces an engine context's algorithm table with stub functions whose results come from one
 * AlgoScript, and counts each call by name. Install points the file-scope g_script at this
 * object's script and swaps context->algo for its own table. The new table keeps the original
 * table's data pointer, and Uninstall puts the original table back. Every stub dereferences
 * g_script, so stubs may run only between Install and Uninstall, and only one script is active at
 * a time.
 */
#include "tests/scripted_algo.h"

namespace {

AlgoScript* g_script = nullptr;

// calls[name] is created at zero on first use, so the first call to a stub records 1; the new
// count is returned.
int Count(const char* name) { return ++g_script->calls[name]; }

const char* GetVersion(algo_interface*) {
  Count("get_version");
  return "scripted";
}
// The comma operator counts the call first and then yields the result, here always 0.
int Init(algo_interface*, engine_config*, const uint8_t*) { return Count("algo_init"), 0; }
int Deinit(algo_interface*) { return Count("algo_deinit"), 0; }
int Import(algo_interface*, int, const uint8_t*, uint32_t) { return Count("template_import"), g_script->import_rc; }
// The size is written even when max_size_rc reports a failure, so callers see the scripted size
// either way.
int MaxSize(algo_interface*, int, uint32_t* size) {
  Count("template_max_size");
  *size = g_script->max_size;
  return g_script->max_size_rc;
}
int Export(algo_interface*, int, uint8_t*) { return Count("template_export"), g_script->export_rc; }
int Remove(algo_interface*) { return Count("template_remove"), 0; }
int Enroll(algo_interface*, engine_image*, int, uint32_t, algo_result* result) {
  Count("enroll_image");
  result->acquired_info = g_script->enroll_acquired;
  return g_script->enroll_rc;
}
int Identify(algo_interface*, engine_image*, int, algo_result* result) {
  Count("identify_image");
  // The match is written only when identify_rc is 0 and match_fid is nonzero; otherwise result
  // keeps whatever the caller put there.
  if (g_script->identify_rc == 0 && g_script->match_fid != 0) {
    result->match_fid = g_script->match_fid;
    result->b_template_updated = g_script->updated;
  }
  return g_script->identify_rc;
}
int Update(algo_interface*) { return Count("update_template"), g_script->update_rc; }
int Quality(algo_interface*, engine_image*, algo_result* result) {
  Count("getImageQuality");
  *result = g_script->quality;
  return g_script->quality_rc;
}
// Begin, Discard and End set lib_enrolling on the installed table itself, which stands in for the
// library's own enrollment state.
void Begin(algo_interface* self) {
  Count("enroll_begin");
  self->lib_enrolling = 1;
}
int Discard(algo_interface* self) {
  Count("enroll_discard");
  self->lib_enrolling = 0;
  return 0;
}
void End(algo_interface* self) {
  Count("enroll_end");
  self->lib_enrolling = 0;
}
void Destroy(algo_interface*) { Count("algo_destroy"); }

}  // namespace

ScriptedAlgo::ScriptedAlgo() {
  table_.get_version = &GetVersion;
  table_.algo_init = &Init;
  table_.algo_deinit = &Deinit;
  table_.template_import = &Import;
  table_.template_max_size = &MaxSize;
  table_.template_export = &Export;
  table_.template_remove = &Remove;
  table_.enroll_image = &Enroll;
  table_.identify_image = &Identify;
  table_.update_template = &Update;
  table_.getImageQuality = &Quality;
  table_.enroll_begin = &Begin;
  table_.enroll_discard = &Discard;
  table_.enroll_end = &End;
  table_.algo_destroy = &Destroy;
}

void ScriptedAlgo::Install(engine_context* context) {
  g_script = &script;
  context_ = context;
  original_ = context->algo;
  // Copying data lets any code that reads the table's data pointer keep finding the original's
  // data while the stubs are installed.
  table_.data = original_->data;
  context->algo = &table_;
}

void ScriptedAlgo::Uninstall() {
  // Without a prior Install, or on a second call, this only clears g_script.
  if (context_ != nullptr) context_->algo = original_;
  context_ = nullptr;
  g_script = nullptr;
}
