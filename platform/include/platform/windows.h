// The Win32 stand-in: every Windows type, code and function that the system's components use.
// Global namespace, Win32 names and signatures. Test and tool hooks are in platform/testing.h.
#pragma once

#include "platform/win_crt.h"
#include "platform/win_crypt.h"
#include "platform/win_debug.h"
#include "platform/win_eventlog.h"
#include "platform/win_file.h"
#include "platform/win_io.h"
#include "platform/win_power.h"
#include "platform/win_registry.h"
#include "platform/win_service.h"
#include "platform/win_setupapi.h"
#include "platform/win_status.h"
#include "platform/win_string.h"
#include "platform/win_sync.h"
#include "platform/win_system.h"
#include "platform/win_time.h"
#include "platform/win_types.h"
