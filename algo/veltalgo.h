// The algorithm library's entry points for a host: configuration and life cycle, enrollment,
// identification, template update, template import and export, quality and liveness gates, and
// the results and diagnostics an enroll or identify call leaves behind.
#pragma once

#include "front/vx_config.h"
#include "front/vx_enroll_image.h"
#include "front/vx_enroll_results.h"
#include "front/vx_identify_image.h"
#include "front/vx_match_results.h"
#include "front/vx_quality_entries.h"
#include "front/vx_resources.h"
#include "front/vx_setters.h"
#include "front/vx_template_data.h"
#include "front/vx_template_store.h"
#include "sensor/vx_enroll_flow.h"
#include "sensor/vx_frame_info.h"
#include "sensor/vx_frame_intake.h"
#include "sensor/vx_identify_flow.h"
#include "sensor/vx_identify_opt.h"
