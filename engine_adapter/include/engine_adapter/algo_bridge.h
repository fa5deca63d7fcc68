// The algorithm bridge: the factory of the operation table and the library configuration.
#pragma once

#include <cstdint>

#include "engine_adapter/engine_types.h"

// Type 1 builds the table over the library; any other type gives null.
algo_interface* new_algo(int type, int reserved);
algo_interface* new_algo_velt();

// Parameter record for a sensor: the 40 x 196 default set for exactly that size, else the general
// set; the registry values applied on top (algo_read_registry). Null when out of memory.
algo_data* new_algo_data(const uint8_t* size);
void algo_data_set_default(algo_data* data);
void algo_read_registry(algo_data* data);
// engine_config defaults (12, 8, 2, 2, 2, 2, AppLockEnable 0) with the registry values on top.
void engine_config_read(engine_config* config);

// The library's log callback: formats at most 1023 characters and sends them to the debugger output.
int algo_debug_print(const char* format, ...);

// Registry under HKEY_LOCAL_MACHINE. 0 on success, 1 (logged) on failure. A value of the wrong type
// or size counts as absent; a string is terminated inside its 256 bytes.
inline constexpr const char* kRegistryKey = "SYSTEM\\CurrentControlSet\\Control\\VeltFP";
int ReadRegKeyValue(const char* path, const char* name, uint32_t* value);
int ReadRegKeyStr(const char* path, const char* name, char* text /* 256 bytes */);
int WriteRegKeyStr(const char* path, const char* name, const char* text);
int WriteRegKeyValue(const char* path, const char* name, uint32_t value);
// The algoInfo counters text (256 bytes); a null argument does nothing.
void get_algo_info(char* buffer);
void set_algo_info(const char* text);
