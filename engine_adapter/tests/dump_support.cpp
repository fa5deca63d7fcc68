// What the dump tests need linked beside the core: the runtime's module identity, and refusing
// doubles of the library entry points that the engine slots call and the library does not have
// yet (the dump tests never reach them).
#include "front/vx_enroll_image.h"
#include "front/vx_identify_image.h"
#include "front/vx_match_results.h"
#include "front/vx_template_store.h"
#include "kq_log.h"

const kq_module_t kq_module{"Engine", 0};

int32_t velt_EnrollByImage(uint16_t, uint16_t, uint8_t*) { return -1; }
int32_t velt_ForceEnrollByImage(uint16_t, uint16_t, uint8_t*) { return -1; }
int32_t velt_IdentifyByImage(uint8_t*, uint8_t, uint8_t*, uint8_t*) { return -1; }
void velt_ResetMatchId() {}
int32_t velt_UpdateTemplate(uint8_t, uint8_t*) { return -1; }
