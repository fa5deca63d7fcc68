// Device installation (setup classes, device information lists, class installer) and the configuration manager
// (device node status, the root node, re-enumeration). Behind them is the platform's device tree
// (platform/device_tree.h): devices with a setup class, an instance id, presence, a problem code and their
// enabled state.
#pragma once

#include "platform/win_system.h"

// ---- Device information lists ----
using HDEVINFO = void*;
using DEVINST = DWORD;
using PDEVINST = DEVINST*;
using DI_FUNCTION = UINT;

inline constexpr DWORD DIGCF_DEFAULT = 0x1u;
inline constexpr DWORD DIGCF_PRESENT = 0x2u;
inline constexpr DWORD DIGCF_ALLCLASSES = 0x4u;
inline constexpr DWORD DIGCF_PROFILE = 0x8u;

inline constexpr DI_FUNCTION DIF_PROPERTYCHANGE = 0x12;

// Property changes.
inline constexpr DWORD DICS_ENABLE = 1;
inline constexpr DWORD DICS_DISABLE = 2;
inline constexpr DWORD DICS_PROPCHANGE = 3;
inline constexpr DWORD DICS_FLAG_GLOBAL = 1;
inline constexpr DWORD DICS_FLAG_CONFIGSPECIFIC = 2;

// Install parameter flags.
inline constexpr DWORD DI_NEEDRESTART = 0x00000080u;
inline constexpr DWORD DI_NEEDREBOOT = 0x00000100u;

struct SP_DEVINFO_DATA {
  DWORD cbSize;
  GUID ClassGuid;
  DWORD DevInst;
  ULONG_PTR Reserved;
};
using PSP_DEVINFO_DATA = SP_DEVINFO_DATA*;

struct SP_CLASSINSTALL_HEADER {
  DWORD cbSize;
  DI_FUNCTION InstallFunction;
};
using PSP_CLASSINSTALL_HEADER = SP_CLASSINSTALL_HEADER*;

struct SP_PROPCHANGE_PARAMS {
  SP_CLASSINSTALL_HEADER ClassInstallHeader;
  DWORD StateChange;
  DWORD Scope;
  DWORD HwProfile;
};

struct SP_DEVINSTALL_PARAMS_A {
  DWORD cbSize;
  DWORD Flags;
  DWORD FlagsEx;
  HWND hwndParent;
  PVOID InstallMsgHandler;
  PVOID InstallMsgHandlerContext;
  PVOID FileQueue;
  ULONG_PTR ClassInstallReserved;
  DWORD Reserved;
  CHAR DriverPath[260];
};
using PSP_DEVINSTALL_PARAMS_A = SP_DEVINSTALL_PARAMS_A*;

// Errors of the setup calls (GetLastError).
inline constexpr DWORD ERROR_INVALID_CLASS = 0xE0000209u;
inline constexpr DWORD ERROR_NO_SUCH_DEVINST = 0xE000020Bu;
inline constexpr DWORD ERROR_NO_CLASSINSTALL_PARAMS = 0xE0000215u;
inline constexpr DWORD ERROR_DI_DO_DEFAULT = 0xE000020Eu;

// Setup classes are known by name (compared without case): "Biometric", "usb", and any class of a device in the
// tree. FALSE with ERROR_INSUFFICIENT_BUFFER when the list is too small (*requiredSize tells), ERROR_INVALID_CLASS
// for an unknown name.
BOOL SetupDiClassGuidsFromNameA(PCSTR className, GUID* classGuidList, DWORD classGuidListSize, PDWORD requiredSize);
BOOL SetupDiClassGuidsFromNameExA(PCSTR className, GUID* classGuidList, DWORD classGuidListSize, PDWORD requiredSize,
                                  PCSTR machineName, PVOID reserved);
// A list of the class's devices (DIGCF_PRESENT: present ones only; DIGCF_ALLCLASSES: every class), in the order
// they were added. INVALID_HANDLE_VALUE with ERROR_INVALID_PARAMETER for a null class without DIGCF_ALLCLASSES.
HDEVINFO SetupDiGetClassDevsA(const GUID* classGuid, PCSTR enumerator, HWND parent, DWORD flags);
BOOL SetupDiEnumDeviceInfo(HDEVINFO deviceInfoSet, DWORD memberIndex, PSP_DEVINFO_DATA deviceInfoData);
BOOL SetupDiGetDeviceInstanceIdA(HDEVINFO deviceInfoSet, PSP_DEVINFO_DATA deviceInfoData, PSTR deviceInstanceId,
                                 DWORD deviceInstanceIdSize, PDWORD requiredSize);
// Only DIF_PROPERTYCHANGE parameters (SP_PROPCHANGE_PARAMS) are kept; they belong to the device.
BOOL SetupDiSetClassInstallParamsA(HDEVINFO deviceInfoSet, PSP_DEVINFO_DATA deviceInfoData,
                                   PSP_CLASSINSTALL_HEADER classInstallParams, DWORD classInstallParamsSize);
// DIF_PROPERTYCHANGE applies the device's kept parameters: DICS_ENABLE / DICS_DISABLE in the global or the
// configuration-specific scope (a device runs while enabled in both), DICS_PROPCHANGE restarts it.
BOOL SetupDiCallClassInstaller(DI_FUNCTION installFunction, HDEVINFO deviceInfoSet, PSP_DEVINFO_DATA deviceInfoData);
// Flags carry DI_NEEDRESTART / DI_NEEDREBOOT after a change the tree says needs them.
BOOL SetupDiGetDeviceInstallParamsA(HDEVINFO deviceInfoSet, PSP_DEVINFO_DATA deviceInfoData,
                                    PSP_DEVINSTALL_PARAMS_A deviceInstallParams);
BOOL SetupDiDestroyDeviceInfoList(HDEVINFO deviceInfoSet);

// ---- Configuration manager ----
using CONFIGRET = DWORD;
using DEVINSTID_A = char*;

inline constexpr CONFIGRET CR_SUCCESS = 0x00;
inline constexpr CONFIGRET CR_INVALID_POINTER = 0x03;
inline constexpr CONFIGRET CR_INVALID_FLAG = 0x04;
inline constexpr CONFIGRET CR_INVALID_DEVNODE = 0x05;
inline constexpr CONFIGRET CR_NO_SUCH_DEVNODE = 0x0D;
inline constexpr CONFIGRET CR_FAILURE = 0x13;

inline constexpr ULONG CM_LOCATE_DEVNODE_NORMAL = 0;
inline constexpr ULONG CM_REENUMERATE_NORMAL = 0;

// Node status flags.
inline constexpr ULONG DN_DRIVER_LOADED = 0x00000002u;
inline constexpr ULONG DN_STARTED = 0x00000008u;
inline constexpr ULONG DN_HAS_PROBLEM = 0x00000400u;
inline constexpr ULONG DN_DISABLEABLE = 0x00002000u;

// Problem codes.
inline constexpr ULONG CM_PROB_FAILED_START = 10;
inline constexpr ULONG CM_PROB_DISABLED = 22;
inline constexpr ULONG CM_PROB_FAILED_INSTALL = 28;
inline constexpr ULONG CM_PROB_FAILED_ADD = 31;
inline constexpr ULONG CM_PROB_FAILED_DRIVER_ENTRY = 37;
inline constexpr ULONG CM_PROB_FAILED_POST_START = 43;

// CR_NO_SUCH_DEVNODE for a node not in the tree (or not present).
CONFIGRET CM_Get_DevNode_Status(PULONG status, PULONG problemNumber, DEVINST devInst, ULONG flags);
// A null or empty id locates the root node; otherwise the present device of that instance id (without case).
CONFIGRET CM_Locate_DevNodeA(PDEVINST devInst, DEVINSTID_A deviceId, ULONG flags);
// Recorded; the tree's re-enumeration listeners are called on the calling thread.
CONFIGRET CM_Reenumerate_DevNode(DEVINST devInst, ULONG flags);
