/*
 * Defines the template store's record pointers, all null until built, and the first-use flag at 0.
 */
#include "state/vx_template_records.h"

ST_VeltTempupdateInfor* gVeltTempupdateInfor = nullptr;
ST_TempalteBuf* TempalteBuf = nullptr;
ST_VeltTemplateExtraBufInfor* gVeltTemplateExtraBufInfor = nullptr;
ST_VeltMatchPriority* gVeltMatchPriority = nullptr;
int32_t gVeltMatchPriorityFirstUse = 0;
