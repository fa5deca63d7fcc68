// The Windows Biometric Framework as the adapters see it: scalar types, result codes, constants, the payload
// records exchanged with the reader driver, the storage record, the pipeline record, the three adapter interface
// tables and the Wbio... helpers through which one adapter calls another.
//
// Records that cross the driver boundary or reach a file are byte-exact (every size and offset that matters is
// checked below). Bytes that no component of this system names are declared as Reserved. Records that live only
// inside the service process (storage record, pipeline, interface tables) follow the natural 64-bit layout.
#pragma once

#include <cstddef>
#include <utility>

#include "platform/win_status.h"
#include "platform/win_types.h"

// ---- Scalar types ----
using WINBIO_BIOMETRIC_TYPE = ULONG;     // factor
using WINBIO_BIOMETRIC_SUBTYPE = UCHAR;  // sub-factor (which finger)
using WINBIO_BIR_PURPOSE = UCHAR;
using WINBIO_BIR_DATA_FLAGS = UCHAR;
using WINBIO_REJECT_DETAIL = ULONG;
using WINBIO_SENSOR_STATUS = ULONG;
using WINBIO_POWER_EVENT = ULONG;
using WINBIO_IDENTITY_TYPE = ULONG;
using WINBIO_ADAPTER_TYPE = ULONG;
using WINBIO_CAPABILITIES = ULONG;
using WINBIO_SENSOR_TYPE = ULONG;
using WINBIO_SENSOR_SUBTYPE = ULONG;
using WINBIO_UUID = GUID;

using PWINBIO_BIOMETRIC_SUBTYPE = WINBIO_BIOMETRIC_SUBTYPE*;
using PWINBIO_REJECT_DETAIL = WINBIO_REJECT_DETAIL*;
using PWINBIO_SENSOR_STATUS = WINBIO_SENSOR_STATUS*;
using PWINBIO_UUID = WINBIO_UUID*;
using PUCHAR = UCHAR*;
using PUSHORT = USHORT*;
using PSIZE_T = SIZE_T*;
using PBOOLEAN = BOOLEAN*;
using PULONGLONG = ULONGLONG*;

// ---- Result codes ----
inline constexpr HRESULT WINBIO_E_UNKNOWN_ID = static_cast<HRESULT>(0x80098003u);
// Each WINBIO_E_ code in this block is an unsigned literal above 0x7FFFFFFF cast to the signed
// 32-bit HRESULT. The conversion wraps, so the stored value is negative, and a check for failure
// by sign (result < 0) treats every one of them as an error.
inline constexpr HRESULT WINBIO_E_CANCELED = static_cast<HRESULT>(0x80098004u);
inline constexpr HRESULT WINBIO_E_NO_MATCH = static_cast<HRESULT>(0x80098005u);
inline constexpr HRESULT WINBIO_E_ENROLLMENT_IN_PROGRESS = static_cast<HRESULT>(0x80098007u);
inline constexpr HRESULT WINBIO_E_BAD_CAPTURE = static_cast<HRESULT>(0x80098008u);
inline constexpr HRESULT WINBIO_E_INVALID_CONTROL_CODE = static_cast<HRESULT>(0x80098009u);
inline constexpr HRESULT WINBIO_E_DATA_COLLECTION_IN_PROGRESS = static_cast<HRESULT>(0x8009800Bu);
inline constexpr HRESULT WINBIO_E_UNSUPPORTED_DATA_FORMAT = static_cast<HRESULT>(0x8009800Cu);
inline constexpr HRESULT WINBIO_E_UNSUPPORTED_DATA_TYPE = static_cast<HRESULT>(0x8009800Du);
inline constexpr HRESULT WINBIO_E_UNSUPPORTED_PURPOSE = static_cast<HRESULT>(0x8009800Eu);
inline constexpr HRESULT WINBIO_E_INVALID_DEVICE_STATE = static_cast<HRESULT>(0x8009800Fu);
inline constexpr HRESULT WINBIO_E_DEVICE_BUSY = static_cast<HRESULT>(0x80098010u);
inline constexpr HRESULT WINBIO_E_DATABASE_CANT_CREATE = static_cast<HRESULT>(0x80098011u);
inline constexpr HRESULT WINBIO_E_DATABASE_CANT_OPEN = static_cast<HRESULT>(0x80098012u);
inline constexpr HRESULT WINBIO_E_DATABASE_CANT_CLOSE = static_cast<HRESULT>(0x80098013u);
inline constexpr HRESULT WINBIO_E_DATABASE_CANT_ERASE = static_cast<HRESULT>(0x80098014u);
inline constexpr HRESULT WINBIO_E_DATABASE_CANT_FIND = static_cast<HRESULT>(0x80098015u);
inline constexpr HRESULT WINBIO_E_DATABASE_ALREADY_EXISTS = static_cast<HRESULT>(0x80098016u);
inline constexpr HRESULT WINBIO_E_DATABASE_FULL = static_cast<HRESULT>(0x80098018u);
// Another handle holds the database's lock: the database is busy, not broken.
inline constexpr HRESULT WINBIO_E_DATABASE_LOCKED = static_cast<HRESULT>(0x80098019u);
inline constexpr HRESULT WINBIO_E_DATABASE_CORRUPTED = static_cast<HRESULT>(0x8009801Au);
inline constexpr HRESULT WINBIO_E_DATABASE_NO_SUCH_RECORD = static_cast<HRESULT>(0x8009801Bu);
inline constexpr HRESULT WINBIO_E_DUPLICATE_ENROLLMENT = static_cast<HRESULT>(0x8009801Cu);
inline constexpr HRESULT WINBIO_E_DATABASE_READ_ERROR = static_cast<HRESULT>(0x8009801Du);
inline constexpr HRESULT WINBIO_E_DATABASE_WRITE_ERROR = static_cast<HRESULT>(0x8009801Eu);
inline constexpr HRESULT WINBIO_E_DATABASE_NO_RESULTS = static_cast<HRESULT>(0x8009801Fu);
inline constexpr HRESULT WINBIO_E_DATABASE_NO_MORE_RECORDS = static_cast<HRESULT>(0x80098020u);
inline constexpr HRESULT WINBIO_E_DATABASE_BAD_INDEX_VECTOR = static_cast<HRESULT>(0x80098022u);
inline constexpr HRESULT WINBIO_E_NO_CAPTURE_DATA = static_cast<HRESULT>(0x80098026u);
inline constexpr HRESULT WINBIO_E_INVALID_OPERATION = static_cast<HRESULT>(0x8009802Cu);
inline constexpr HRESULT WINBIO_E_CONFIGURATION_FAILURE = static_cast<HRESULT>(0x80098033u);
inline constexpr HRESULT WINBIO_E_DEVICE_FAILURE = static_cast<HRESULT>(0x80098036u);
// Key errors of the secure identification: a key identifier that names no kept key, a key that could not be
// kept, a key identifier buffer too small for the identifier.
inline constexpr HRESULT WINBIO_E_INVALID_KEY_IDENTIFIER = static_cast<HRESULT>(0x80098052u);
inline constexpr HRESULT WINBIO_E_KEY_CREATION_FAILED = static_cast<HRESULT>(0x80098053u);
inline constexpr HRESULT WINBIO_E_KEY_IDENTIFIER_BUFFER_TOO_SMALL = static_cast<HRESULT>(0x80098054u);
// Success with more to come (enrollment needs more samples).
inline constexpr HRESULT WINBIO_I_MORE_DATA = static_cast<HRESULT>(0x00090001u);

// ---- Constants ----
// Purposes of a capture (single bits; 0 = none).
inline constexpr WINBIO_BIR_PURPOSE WINBIO_NO_PURPOSE_AVAILABLE = 0;
// Because each purpose is its own bit, one purpose byte can name several at once. VERIFY | ENROLL
// is 5, and (5 & IDENTIFY) is 0, so test a purpose with a bitwise AND rather than with ==.
inline constexpr WINBIO_BIR_PURPOSE WINBIO_PURPOSE_VERIFY = 1;
inline constexpr WINBIO_BIR_PURPOSE WINBIO_PURPOSE_IDENTIFY = 2;
inline constexpr WINBIO_BIR_PURPOSE WINBIO_PURPOSE_ENROLL = 4;
inline constexpr WINBIO_BIR_PURPOSE WINBIO_PURPOSE_ENROLL_FOR_VERIFICATION = 8;
inline constexpr WINBIO_BIR_PURPOSE WINBIO_PURPOSE_ENROLL_FOR_IDENTIFICATION = 16;
// 128 is the top bit of the one-byte WINBIO_BIR_PURPOSE, so no further purpose bit fits in the
// type.
inline constexpr WINBIO_BIR_PURPOSE WINBIO_PURPOSE_AUDIT = 128;

// Fingerprint reject details.
inline constexpr WINBIO_REJECT_DETAIL WINBIO_FP_TOO_HIGH = 1;
// The reject details are ordinal values, not bits: TOO_LEFT (3) equals TOO_HIGH | TOO_LOW. A
// detail must therefore be compared whole with == and never masked.
inline constexpr WINBIO_REJECT_DETAIL WINBIO_FP_TOO_LOW = 2;
inline constexpr WINBIO_REJECT_DETAIL WINBIO_FP_TOO_LEFT = 3;
inline constexpr WINBIO_REJECT_DETAIL WINBIO_FP_TOO_RIGHT = 4;
inline constexpr WINBIO_REJECT_DETAIL WINBIO_FP_TOO_FAST = 5;
inline constexpr WINBIO_REJECT_DETAIL WINBIO_FP_POOR_QUALITY = 7;
inline constexpr WINBIO_REJECT_DETAIL WINBIO_FP_TOO_SHORT = 9;

// Sensor status.
inline constexpr WINBIO_SENSOR_STATUS WINBIO_SENSOR_STATUS_UNKNOWN = 0;
// Zero is UNKNOWN, so a status variable that was zero-initialised and never filled reads as
// unknown rather than as any real state.
inline constexpr WINBIO_SENSOR_STATUS WINBIO_SENSOR_ACCEPT = 1;
inline constexpr WINBIO_SENSOR_STATUS WINBIO_SENSOR_REJECT = 2;
inline constexpr WINBIO_SENSOR_STATUS WINBIO_SENSOR_READY = 3;
inline constexpr WINBIO_SENSOR_STATUS WINBIO_SENSOR_BUSY = 4;
inline constexpr WINBIO_SENSOR_STATUS WINBIO_SENSOR_NOT_CALIBRATED = 5;
inline constexpr WINBIO_SENSOR_STATUS WINBIO_SENSOR_FAILURE = 6;

// Power events handed to the NotifyPowerChange slots.
inline constexpr WINBIO_POWER_EVENT WINBIO_POWER_EVENT_SUSPEND = 4;
// The power events are spread-out values (4, 7, 10, 18) whose bits overlap (7 contains every bit
// of 4). A NotifyPowerChange slot tells them apart by equality, for example in a switch, not by
// range or mask.
inline constexpr WINBIO_POWER_EVENT WINBIO_POWER_EVENT_RESUME_SUSPEND = 7;
inline constexpr WINBIO_POWER_EVENT WINBIO_POWER_EVENT_STATUS_CHANGE = 10;
inline constexpr WINBIO_POWER_EVENT WINBIO_POWER_EVENT_RESUME_AUTOMATIC = 18;

// Factor and sub-factors.
inline constexpr WINBIO_BIOMETRIC_TYPE WINBIO_TYPE_FINGERPRINT = 8;
inline constexpr WINBIO_BIOMETRIC_SUBTYPE WINBIO_SUBTYPE_NO_INFORMATION = 0;  // invalid as a record's finger
// 0xFF is the largest value a one-byte sub-factor can hold, at the opposite end of the range from
// the zero of NO_INFORMATION.
inline constexpr WINBIO_BIOMETRIC_SUBTYPE WINBIO_SUBTYPE_ANY = 0xFF;

// Sensor type and sub-type of the attributes.
inline constexpr WINBIO_SENSOR_TYPE WINBIO_SENSOR_TYPE_FINGERPRINT = WINBIO_TYPE_FINGERPRINT;
// The touch sub-type (2) goes in the attributes' SensorSubType. The sensor type above reuses the
// factor value 8, so the type an attributes record reports compares equal to
// WINBIO_TYPE_FINGERPRINT.
inline constexpr WINBIO_SENSOR_SUBTYPE WINBIO_FP_SENSOR_SUBTYPE_TOUCH = 2;

// Adapter types of the interface tables.
inline constexpr WINBIO_ADAPTER_TYPE WINBIO_ADAPTER_TYPE_SENSOR = 1;
// These values fill the Type field of the matching interface table (storage 3, engine 2, sensor
// 1), letting a caller confirm it was handed the kind of table it expects.
inline constexpr WINBIO_ADAPTER_TYPE WINBIO_ADAPTER_TYPE_ENGINE = 2;
inline constexpr WINBIO_ADAPTER_TYPE WINBIO_ADAPTER_TYPE_STORAGE = 3;

// Identity types. A wildcard identity carries WINBIO_IDENTITY_WILDCARD as its value.
inline constexpr WINBIO_IDENTITY_TYPE WINBIO_ID_TYPE_NULL = 0;
inline constexpr WINBIO_IDENTITY_TYPE WINBIO_ID_TYPE_WILDCARD = 1;
// A GUID identity keeps its value in Value.TemplateGuid, 16 bytes starting at offset 4 of the
// record.
inline constexpr WINBIO_IDENTITY_TYPE WINBIO_ID_TYPE_GUID = 2;
// A SID identity uses Value.AccountSid: Size gives how many of the 68 Data bytes hold the SID.
inline constexpr WINBIO_IDENTITY_TYPE WINBIO_ID_TYPE_SID = 3;
inline constexpr WINBIO_IDENTITY_TYPE WINBIO_ID_TYPE_SECURE_ID = 4;  // 32-byte identifier
// Value.Wildcard shares its four bytes with the first four bytes of every other union member, so
// finding this value there does not by itself prove a wildcard; check Type first.
inline constexpr ULONG WINBIO_IDENTITY_WILDCARD = 0x25066282u;
// With its four-byte Size, the AccountSid member takes 4 + 68 = 72 bytes. That is the widest
// member of the union, which makes WINBIO_IDENTITY 4 + 72 = 76 bytes.
inline constexpr ULONG WINBIO_ACCOUNT_SID_MAX_SIZE = 68;
// A 32-byte secure identifier is narrower than the 72-byte SID member, so it fits the union
// without changing the identity's size.
inline constexpr ULONG WINBIO_SECURE_ID_SIZE = 32;

// Sample data flags.
inline constexpr WINBIO_BIR_DATA_FLAGS WINBIO_DATA_FLAG_RAW = 0x20;

// The ANSI-381 fingerprint image format (registered format owner and type).
inline constexpr USHORT WINBIO_ANSI_381_FORMAT_OWNER = 0x001B;
// Together with the owner above, this forms a WINBIO_REGISTERED_FORMAT {Owner, Type}. A sample is
// in ANSI-381 form when its header's BiometricDataFormat carries exactly this pair.
inline constexpr USHORT WINBIO_ANSI_381_FORMAT_TYPE = 0x0401;

// ---- Identity ----
struct WINBIO_IDENTITY {
  // Type decides which member of Value is live. All members start at offset 4, so reading one that
  // Type does not name reinterprets another member's bytes.
  WINBIO_IDENTITY_TYPE Type;
  union {
    // Null and Wildcard are four-byte members; for the NULL and WILDCARD identity types, only
    // these first four bytes of Value carry meaning.
    ULONG Null;
    ULONG Wildcard;
    // GUID aligns to 4 bytes, the same as ULONG, so no padding sits between Type and Value.
    GUID TemplateGuid;
    struct {
      ULONG Size;
      UCHAR Data[WINBIO_ACCOUNT_SID_MAX_SIZE];
    } AccountSid;
    UCHAR SecureId[WINBIO_SECURE_ID_SIZE];
  } Value;
};
using PWINBIO_IDENTITY = WINBIO_IDENTITY*;
// 4 bytes of Type plus the 72-byte AccountSid member. No member needs more than 4-byte alignment,
// so there is no tail padding.
static_assert(sizeof(WINBIO_IDENTITY) == 76);
static_assert(offsetof(WINBIO_IDENTITY, Value) == 4);
static_assert(offsetof(WINBIO_IDENTITY, Value.TemplateGuid.Data1) == 4);
static_assert(offsetof(WINBIO_IDENTITY, Value.TemplateGuid.Data2) == 8);
static_assert(offsetof(WINBIO_IDENTITY, Value.TemplateGuid.Data3) == 10);
// Data1 (4 bytes) sits at 4, Data2 and Data3 (2 each) at 8 and 10, and Data4 at 12, running to
// byte 20, so the GUID lies packed inside the identity.
static_assert(offsetof(WINBIO_IDENTITY, Value.TemplateGuid.Data4) == 12);
static_assert(offsetof(WINBIO_IDENTITY, Value.AccountSid.Size) == 4);
// Data follows Size directly at 8, so a SID of Size bytes occupies bytes 8 to 8 + Size - 1 of the
// record, at most byte 75.
static_assert(offsetof(WINBIO_IDENTITY, Value.AccountSid.Data) == 8);
static_assert(offsetof(WINBIO_IDENTITY, Value.SecureId) == 4);

// ---- Versions and formats ----
struct WINBIO_VERSION {
  DWORD MajorVersion;
  DWORD MinorVersion;
};
using PWINBIO_VERSION = WINBIO_VERSION*;
static_assert(sizeof(WINBIO_VERSION) == 8);

// An owner and a type, each 16 bits. Two formats are equal only when both halves match.
struct WINBIO_REGISTERED_FORMAT {
  USHORT Owner;
  USHORT Type;
};
using PWINBIO_REGISTERED_FORMAT = WINBIO_REGISTERED_FORMAT*;
static_assert(sizeof(WINBIO_REGISTERED_FORMAT) == 4);

// ---- Biometric information record (a sample) ----
// Block offsets count from the start of the WINBIO_BIR.
struct WINBIO_BIR_DATA {
  // The block covers bytes Offset to Offset + Size - 1 of the sample buffer. Offset + Size must
  // not exceed the size the sample arrived with, such as SampleSize in AcceptSampleData.
  ULONG Size;
  ULONG Offset;
};
static_assert(sizeof(WINBIO_BIR_DATA) == 8);

// The fixed head of a sample holds four block descriptors and nothing else; the block bytes
// themselves sit elsewhere in the same buffer, at their offsets.
struct WINBIO_BIR {
  WINBIO_BIR_DATA HeaderBlock;
  WINBIO_BIR_DATA StandardDataBlock;
  WINBIO_BIR_DATA VendorDataBlock;
  WINBIO_BIR_DATA SignatureBlock;
};
using PWINBIO_BIR = WINBIO_BIR*;
// Four 8-byte descriptors, 4 × 8 = 32, each at a multiple of 8.
static_assert(sizeof(WINBIO_BIR) == 32);
static_assert(offsetof(WINBIO_BIR, StandardDataBlock) == 8);
static_assert(offsetof(WINBIO_BIR, VendorDataBlock) == 16);
static_assert(offsetof(WINBIO_BIR, SignatureBlock) == 24);

struct WINBIO_BIR_HEADER {
  // The 40 reserved bytes put the format at 40 and the product identifier at 44, so the header
  // ends at 48.
  UCHAR Reserved[40];
  // Names the format of the standard data block; for an ANSI-381 sample it holds
  // WINBIO_ANSI_381_FORMAT_OWNER and WINBIO_ANSI_381_FORMAT_TYPE.
  WINBIO_REGISTERED_FORMAT BiometricDataFormat;
  WINBIO_REGISTERED_FORMAT ProductId;
};
static_assert(sizeof(WINBIO_BIR_HEADER) == 48);
static_assert(offsetof(WINBIO_BIR_HEADER, BiometricDataFormat) == 40);
static_assert(offsetof(WINBIO_BIR_HEADER, ProductId) == 44);

// ANSI-381 general record header (the standard data block starts with it). Inside a sample it may sit at an
// offset that is not 8-aligned: read and write it with memcpy.
struct WINBIO_BDB_ANSI_381_HEADER {
  // This is the only 8-byte field, and it gives the struct 8-byte alignment. Dereferencing a cast
  // pointer at an address that is 4 modulo 8 is undefined behaviour, which is why the record is
  // copied out and in.
  ULONGLONG RecordLength;
  ULONG FormatIdentifier;
  ULONG VersionNumber;
  WINBIO_REGISTERED_FORMAT ProductId;
  USHORT CaptureDeviceId;
  USHORT ImageAcquisitionLevel;
  USHORT HorizontalScanResolution;
  USHORT VerticalScanResolution;
  USHORT HorizontalImageResolution;
  USHORT VerticalImageResolution;
  UCHAR ElementCount;
  UCHAR ScaleUnits;
  UCHAR PixelDepth;
  UCHAR ImageCompressionAlg;
  UCHAR Reserved[4];
};
// 8 + 4 + 4 + 4 bytes, then six USHORTs (12) bring it to 32, four UCHARs to 36, and 4 reserved
// bytes to 40.
static_assert(sizeof(WINBIO_BDB_ANSI_381_HEADER) == 40);
static_assert(offsetof(WINBIO_BDB_ANSI_381_HEADER, FormatIdentifier) == 8);
static_assert(offsetof(WINBIO_BDB_ANSI_381_HEADER, VersionNumber) == 12);
static_assert(offsetof(WINBIO_BDB_ANSI_381_HEADER, ProductId) == 16);
static_assert(offsetof(WINBIO_BDB_ANSI_381_HEADER, CaptureDeviceId) == 20);
static_assert(offsetof(WINBIO_BDB_ANSI_381_HEADER, ImageAcquisitionLevel) == 22);
static_assert(offsetof(WINBIO_BDB_ANSI_381_HEADER, HorizontalScanResolution) == 24);
static_assert(offsetof(WINBIO_BDB_ANSI_381_HEADER, VerticalScanResolution) == 26);
static_assert(offsetof(WINBIO_BDB_ANSI_381_HEADER, HorizontalImageResolution) == 28);
static_assert(offsetof(WINBIO_BDB_ANSI_381_HEADER, VerticalImageResolution) == 30);
static_assert(offsetof(WINBIO_BDB_ANSI_381_HEADER, ElementCount) == 32);
static_assert(offsetof(WINBIO_BDB_ANSI_381_HEADER, ScaleUnits) == 33);
static_assert(offsetof(WINBIO_BDB_ANSI_381_HEADER, PixelDepth) == 34);
static_assert(offsetof(WINBIO_BDB_ANSI_381_HEADER, ImageCompressionAlg) == 35);
static_assert(offsetof(WINBIO_BDB_ANSI_381_HEADER, Reserved) == 36);

// ANSI-381 image record header; the image bytes follow it.
struct WINBIO_BDB_ANSI_381_RECORD {
  ULONG BlockLength;
  USHORT HorizontalLineLength;
  USHORT VerticalLineLength;
  UCHAR Position;
  UCHAR CountOfViews;
  UCHAR ViewNumber;
  UCHAR ImageQuality;
  UCHAR ImpressionType;
  UCHAR Reserved[3];
};
// 4 + 2 + 2 plus five single bytes is 13, and 3 reserved bytes round it to 16.
static_assert(sizeof(WINBIO_BDB_ANSI_381_RECORD) == 16);
static_assert(offsetof(WINBIO_BDB_ANSI_381_RECORD, HorizontalLineLength) == 4);
static_assert(offsetof(WINBIO_BDB_ANSI_381_RECORD, VerticalLineLength) == 6);
static_assert(offsetof(WINBIO_BDB_ANSI_381_RECORD, Position) == 8);
static_assert(offsetof(WINBIO_BDB_ANSI_381_RECORD, CountOfViews) == 9);
static_assert(offsetof(WINBIO_BDB_ANSI_381_RECORD, ViewNumber) == 10);
static_assert(offsetof(WINBIO_BDB_ANSI_381_RECORD, ImageQuality) == 11);
static_assert(offsetof(WINBIO_BDB_ANSI_381_RECORD, ImpressionType) == 12);

// ---- Driver payloads ----
// Every payload starts with its own size and the WinBio result of the request.

// Input of the capture request.
struct WINBIO_CAPTURE_PARAMETERS {
  // The payload's own size comes first, as in every driver payload, so the receiver can check the
  // length before reading further.
  ULONG PayloadSize;
  WINBIO_BIR_PURPOSE Purpose;
  UCHAR Reserved1;
  // Reserved1 after the one-byte Purpose puts Format at offset 6, on a 2-byte boundary for its
  // USHORT halves.
  WINBIO_REGISTERED_FORMAT Format;
  UCHAR Reserved2[2];
  // Format spans bytes 6 to 9 and Reserved2 bytes 10 to 11, so VendorFormat begins at 12 and runs
  // 16 bytes to 27.
  WINBIO_UUID VendorFormat;
  // One flag byte at 28, for example WINBIO_DATA_FLAG_RAW; Reserved3 fills 29 to 31 for a 32-byte
  // total.
  WINBIO_BIR_DATA_FLAGS Flags;
  UCHAR Reserved3[3];
};
using PWINBIO_CAPTURE_PARAMETERS = WINBIO_CAPTURE_PARAMETERS*;
static_assert(sizeof(WINBIO_CAPTURE_PARAMETERS) == 32);
static_assert(offsetof(WINBIO_CAPTURE_PARAMETERS, Purpose) == 4);
static_assert(offsetof(WINBIO_CAPTURE_PARAMETERS, Format) == 6);
static_assert(offsetof(WINBIO_CAPTURE_PARAMETERS, VendorFormat) == 12);
static_assert(offsetof(WINBIO_CAPTURE_PARAMETERS, Flags) == 28);

// Output of the capture request: the fixed part, then the sample (a WINBIO_BIR) at CaptureData.Data.
struct WINBIO_CAPTURE_DATA {
  ULONG PayloadSize;
  // The WinBio result travels inside the payload, so a request whose transfer completes can still
  // report a WinBio failure here. Read it together with the transfer's own status.
  HRESULT WinBioHresult;
  // SensorStatus holds a WINBIO_SENSOR_ value and RejectDetail a WINBIO_FP_ reject detail.
  WINBIO_SENSOR_STATUS SensorStatus;
  WINBIO_REJECT_DETAIL RejectDetail;
  struct {
    ULONG Size;
    // A one-byte placeholder. The sample is CaptureData.Size bytes starting at offset 20 and runs
    // past the end of the struct, so the buffer must be sized for the sample, not for sizeof.
    UCHAR Data[1];
  } CaptureData;
};
using PWINBIO_CAPTURE_DATA = WINBIO_CAPTURE_DATA*;
static_assert(sizeof(WINBIO_CAPTURE_DATA) == 24);
static_assert(offsetof(WINBIO_CAPTURE_DATA, WinBioHresult) == 4);
static_assert(offsetof(WINBIO_CAPTURE_DATA, SensorStatus) == 8);
static_assert(offsetof(WINBIO_CAPTURE_DATA, RejectDetail) == 12);
static_assert(offsetof(WINBIO_CAPTURE_DATA, CaptureData.Size) == 16);
static_assert(offsetof(WINBIO_CAPTURE_DATA, CaptureData.Data) == 20);
// 24 is not the header length. Data starts at 20, and its one byte plus 3 bytes of ULONG-alignment
// padding make sizeof 24. A 1000-byte sample needs 20 + 1000 = 1020 bytes, while FIXED_SIZE + Size
// gives 1024, 4 more than needed.
inline constexpr ULONG WINBIO_CAPTURE_DATA_FIXED_SIZE = sizeof(WINBIO_CAPTURE_DATA);

// Output of the sensor status request.
struct WINBIO_DIAGNOSTICS {
  ULONG PayloadSize;
  HRESULT WinBioHresult;
  WINBIO_SENSOR_STATUS SensorStatus;
  UCHAR Reserved[8];
};
using PWINBIO_DIAGNOSTICS = WINBIO_DIAGNOSTICS*;
// 4 + 4 + 4 + 8 reserved bytes = 20.
static_assert(sizeof(WINBIO_DIAGNOSTICS) == 20);
static_assert(offsetof(WINBIO_DIAGNOSTICS, SensorStatus) == 8);

// Output of the reset request.
struct WINBIO_BLANK_PAYLOAD {
  // Only the two fields every payload starts with: a reset reports its result and nothing else, in
  // 8 bytes.
  ULONG PayloadSize;
  HRESULT WinBioHresult;
};
using PWINBIO_BLANK_PAYLOAD = WINBIO_BLANK_PAYLOAD*;
static_assert(sizeof(WINBIO_BLANK_PAYLOAD) == 8);

// Output of the attributes request. Text fields are UTF-16 with a terminating zero.
inline constexpr ULONG WINBIO_MAX_STRING_LEN = 256;
struct WINBIO_SENSOR_ATTRIBUTES {
  ULONG PayloadSize;
  HRESULT WinBioHresult;
  // Two DWORDs at bytes 8 to 15, after the size and the result.
  WINBIO_VERSION WinBioVersion;
  WINBIO_SENSOR_TYPE SensorType;
  // A sensor sub-type such as WINBIO_FP_SENSOR_SUBTYPE_TOUCH, stored as a full ULONG.
  WINBIO_SENSOR_SUBTYPE SensorSubType;
  WINBIO_CAPABILITIES Capabilities;
  // The three 512-byte names sit back to back: 28 + 512 = 540, 540 + 512 = 1052, and 1052 + 512 =
  // 1564.
  WCHAR ManufacturerName[WINBIO_MAX_STRING_LEN];
  WCHAR ModelName[WINBIO_MAX_STRING_LEN];
  WCHAR SerialNumber[WINBIO_MAX_STRING_LEN];
  WINBIO_VERSION FirmwareVersion;
  // How many 4-byte entries the SupportedFormat array carries. n entries need 1576 + 4 × n bytes;
  // 3 entries, for example, need 1588, 8 more than sizeof (1580).
  ULONG SupportedFormatEntries;
  WINBIO_REGISTERED_FORMAT SupportedFormat[1];  // room for one entry; more need a larger buffer
};
using PWINBIO_SENSOR_ATTRIBUTES = WINBIO_SENSOR_ATTRIBUTES*;
// 1576 bytes of fixed fields plus one 4-byte format entry. There is no padding, since every field
// aligns to 4 or less.
static_assert(sizeof(WINBIO_SENSOR_ATTRIBUTES) == 1580);
static_assert(offsetof(WINBIO_SENSOR_ATTRIBUTES, WinBioVersion) == 8);
static_assert(offsetof(WINBIO_SENSOR_ATTRIBUTES, SensorType) == 16);
static_assert(offsetof(WINBIO_SENSOR_ATTRIBUTES, SensorSubType) == 20);
static_assert(offsetof(WINBIO_SENSOR_ATTRIBUTES, Capabilities) == 24);
static_assert(offsetof(WINBIO_SENSOR_ATTRIBUTES, ManufacturerName) == 28);
static_assert(offsetof(WINBIO_SENSOR_ATTRIBUTES, ModelName) == 540);
static_assert(offsetof(WINBIO_SENSOR_ATTRIBUTES, SerialNumber) == 1052);
static_assert(offsetof(WINBIO_SENSOR_ATTRIBUTES, FirmwareVersion) == 1564);
static_assert(offsetof(WINBIO_SENSOR_ATTRIBUTES, SupportedFormatEntries) == 1572);
static_assert(offsetof(WINBIO_SENSOR_ATTRIBUTES, SupportedFormat) == 1576);

// Input of the secure connection request: the flags (bit 0 = reconnect) and the connection data after them.
inline constexpr USHORT WINBIO_SECURE_CONNECTION_FLAG_RECONNECT = 0x1;
// 6 reserved bytes, Flags at 6, then 100 data bytes from 8 to 107: 108 bytes in all.
struct WINBIO_SECURE_CONNECTION_PARAMS {
  UCHAR Reserved[6];
  // Test the reconnect bit with a bitwise AND against WINBIO_SECURE_CONNECTION_FLAG_RECONNECT
  // rather than comparing the whole field to 1.
  USHORT Flags;
  UCHAR Data[100];
};
using PWINBIO_SECURE_CONNECTION_PARAMS = WINBIO_SECURE_CONNECTION_PARAMS*;
static_assert(sizeof(WINBIO_SECURE_CONNECTION_PARAMS) == 108);
static_assert(offsetof(WINBIO_SECURE_CONNECTION_PARAMS, Flags) == 6);
static_assert(offsetof(WINBIO_SECURE_CONNECTION_PARAMS, Data) == 8);

// Output of the secure connection request: this header, then the reply data and the certificate blocks.
struct WINBIO_SECURE_CONNECTION_DATA {
  ULONG Size;
  USHORT Version;
  USHORT Flags;
  ULONG ModelCertificateSize;
  ULONG IntermediateCA1Size;
  ULONG IntermediateCA2Size;
};
using PWINBIO_SECURE_CONNECTION_DATA = WINBIO_SECURE_CONNECTION_DATA*;
// 4 + 2 + 2 plus three 4-byte sizes = 20, all on natural boundaries.
static_assert(sizeof(WINBIO_SECURE_CONNECTION_DATA) == 20);
static_assert(offsetof(WINBIO_SECURE_CONNECTION_DATA, Version) == 4);
static_assert(offsetof(WINBIO_SECURE_CONNECTION_DATA, Flags) == 6);
static_assert(offsetof(WINBIO_SECURE_CONNECTION_DATA, ModelCertificateSize) == 8);
static_assert(offsetof(WINBIO_SECURE_CONNECTION_DATA, IntermediateCA1Size) == 12);
static_assert(offsetof(WINBIO_SECURE_CONNECTION_DATA, IntermediateCA2Size) == 16);

// ---- Extended information records (the caller's buffer may be larger) ----
struct WINBIO_EXTENDED_ENGINE_INFO {
  WINBIO_CAPABILITIES GenericEngineCapabilities;
  WINBIO_BIOMETRIC_TYPE Factor;
  WINBIO_CAPABILITIES FingerprintCapabilities;
  // Six sample counts, each a ULONG, placed right after the three 4-byte fields that end at 12.
  struct {
    ULONG GeneralSamples;
    ULONG Center;
    ULONG TopEdge;
    ULONG BottomEdge;
    ULONG LeftEdge;
    ULONG RightEdge;
  } EnrollmentRequirements;
};
using PWINBIO_EXTENDED_ENGINE_INFO = WINBIO_EXTENDED_ENGINE_INFO*;
// Three 4-byte fields plus six 4-byte counts: 9 × 4 = 36.
static_assert(sizeof(WINBIO_EXTENDED_ENGINE_INFO) == 36);
static_assert(offsetof(WINBIO_EXTENDED_ENGINE_INFO, EnrollmentRequirements.GeneralSamples) == 12);
// RightEdge is the sixth count: 12 + 5 × 4 = 32, ending the record at 36.
static_assert(offsetof(WINBIO_EXTENDED_ENGINE_INFO, EnrollmentRequirements.RightEdge) == 32);

struct WINBIO_EXTENDED_STORAGE_INFO {
  WINBIO_CAPABILITIES GenericStorageCapabilities;
  WINBIO_BIOMETRIC_TYPE Factor;
  WINBIO_CAPABILITIES FingerprintCapabilities;
};
using PWINBIO_EXTENDED_STORAGE_INFO = WINBIO_EXTENDED_STORAGE_INFO*;
// Three 4-byte fields, 12 bytes, with no reserved tail, unlike the sensor record below.
static_assert(sizeof(WINBIO_EXTENDED_STORAGE_INFO) == 12);

struct WINBIO_EXTENDED_SENSOR_INFO {
  WINBIO_CAPABILITIES GenericSensorCapabilities;
  WINBIO_BIOMETRIC_TYPE Factor;
  WINBIO_CAPABILITIES FingerprintCapabilities;
  // The 1068 reserved bytes after the three named fields bring the record to 12 + 1068 = 1080.
  UCHAR Reserved[1068];
};
using PWINBIO_EXTENDED_SENSOR_INFO = WINBIO_EXTENDED_SENSOR_INFO*;
static_assert(sizeof(WINBIO_EXTENDED_SENSOR_INFO) == 1080);

// The secure engine requires 368 bytes of it, the host engine 376; the record covers both.
struct WINBIO_EXTENDED_ENROLLMENT_STATUS {
  HRESULT TemplateStatus;
  WINBIO_REJECT_DETAIL RejectDetail;
  ULONG PercentComplete;
  WINBIO_BIOMETRIC_TYPE Factor;
  // SubFactor is a single byte at 16; the 359 reserved bytes after it end the record at 376.
  WINBIO_BIOMETRIC_SUBTYPE SubFactor;
  UCHAR Reserved[359];
};
using PWINBIO_EXTENDED_ENROLLMENT_STATUS = WINBIO_EXTENDED_ENROLLMENT_STATUS*;
// 17 named bytes plus 359 reserved make 376. Since the named fields end at byte 17, a 368-byte
// buffer still holds all of them.
static_assert(sizeof(WINBIO_EXTENDED_ENROLLMENT_STATUS) == 376);
static_assert(offsetof(WINBIO_EXTENDED_ENROLLMENT_STATUS, Factor) == 12);
static_assert(offsetof(WINBIO_EXTENDED_ENROLLMENT_STATUS, SubFactor) == 16);

struct WINBIO_EXTENDED_ENROLLMENT_PARAMETERS {
  // SIZE_T is 8 bytes on this 64-bit layout, so SubFactor lands at 8 and the record is padded to
  // 16.
  SIZE_T Size;
  WINBIO_BIOMETRIC_SUBTYPE SubFactor;
};
using PWINBIO_EXTENDED_ENROLLMENT_PARAMETERS = WINBIO_EXTENDED_ENROLLMENT_PARAMETERS*;
static_assert(sizeof(WINBIO_EXTENDED_ENROLLMENT_PARAMETERS) == 16);
static_assert(offsetof(WINBIO_EXTENDED_ENROLLMENT_PARAMETERS, SubFactor) == 8);

// Presence records are never built here: only a (null) pointer to them is handed out.
struct WINBIO_PRESENCE;
using PWINBIO_PRESENCE = WINBIO_PRESENCE*;

// ---- Storage record (in process only) ----
// What AddRecord stores and GetCurrentRecord hands out; the pointers belong to the side that filled the record.
struct WINBIO_STORAGE_RECORD {
  // Identity sits at 0, then the one-byte SubFactor at 8 followed by 7 padding bytes, so each
  // later pointer and size sits on an 8-byte boundary.
  PWINBIO_IDENTITY Identity;
  WINBIO_BIOMETRIC_SUBTYPE SubFactor;
  PULONG IndexVector;
  // Counts ULONG elements of IndexVector, not bytes: 4 elements span 16 bytes.
  SIZE_T IndexElementCount;
  PUCHAR TemplateBlob;
  // TemplateBlobSize and PayloadBlobSize count the bytes of the blob just before them.
  SIZE_T TemplateBlobSize;
  PUCHAR PayloadBlob;
  SIZE_T PayloadBlobSize;
};
using PWINBIO_STORAGE_RECORD = WINBIO_STORAGE_RECORD*;
// Seven 8-byte fields plus one byte padded to 8: 8 × 8 = 64.
static_assert(sizeof(WINBIO_STORAGE_RECORD) == 64);
static_assert(offsetof(WINBIO_STORAGE_RECORD, SubFactor) == 8);
static_assert(offsetof(WINBIO_STORAGE_RECORD, IndexVector) == 16);
static_assert(offsetof(WINBIO_STORAGE_RECORD, PayloadBlobSize) == 56);

// ---- Pipeline record and interface tables (in process only) ----
struct WINBIO_PIPELINE;
using PWINBIO_PIPELINE = WINBIO_PIPELINE*;

// Each adapter completes its own context type; the framework only carries the pointers.
struct WINBIO_SENSOR_CONTEXT;
struct WINBIO_ENGINE_CONTEXT;
struct WINBIO_STORAGE_CONTEXT;
using PWINBIO_SENSOR_CONTEXT = WINBIO_SENSOR_CONTEXT*;
using PWINBIO_ENGINE_CONTEXT = WINBIO_ENGINE_CONTEXT*;
using PWINBIO_STORAGE_CONTEXT = WINBIO_STORAGE_CONTEXT*;

// Major and minor are separate USHORTs, so comparing versions means comparing Major first and
// looking at Minor only when the Majors are equal.
struct WINBIO_ADAPTER_INTERFACE_VERSION {
  USHORT MajorVersion;
  USHORT MinorVersion;
};
static_assert(sizeof(WINBIO_ADAPTER_INTERFACE_VERSION) == 4);

// Function types of the slots. Slots whose arguments no adapter of this system reads (calibration, account
// policy, indicators, modes, private sensor types, raw imports, wake notices) take the pipeline only.
using PWBIO_ADAPTER_PIPELINE_FN = HRESULT (*)(PWINBIO_PIPELINE Pipeline);
using PWBIO_ADAPTER_CONTROL_UNIT_FN = HRESULT (*)(PWINBIO_PIPELINE Pipeline, ULONG ControlCode, PUCHAR SendBuffer,
                                                  SIZE_T SendBufferSize, PUCHAR ReceiveBuffer, SIZE_T ReceiveBufferSize,
                                                  PSIZE_T ReceiveDataSize, PULONG OperationStatus);
using PWBIO_ADAPTER_NOTIFY_POWER_CHANGE_FN = HRESULT (*)(PWINBIO_PIPELINE Pipeline, ULONG PowerEventType);

// Storage slots.
using PWBIO_STORAGE_CREATE_DATABASE_FN = HRESULT (*)(PWINBIO_PIPELINE Pipeline, PWINBIO_UUID DatabaseId,
                                                     WINBIO_BIOMETRIC_TYPE Factor, PWINBIO_UUID Format,
                                                     LPCWSTR FilePath, LPCWSTR ConnectString, SIZE_T IndexElementCount,
                                                     SIZE_T InitialSize);
using PWBIO_STORAGE_OPEN_DATABASE_FN = HRESULT (*)(PWINBIO_PIPELINE Pipeline, PWINBIO_UUID DatabaseId, LPCWSTR FilePath,
                                                   LPCWSTR ConnectString);
using PWBIO_STORAGE_GET_DATA_FORMAT_FN = HRESULT (*)(PWINBIO_PIPELINE Pipeline, PWINBIO_UUID Format,
                                                     PWINBIO_VERSION Version);
using PWBIO_STORAGE_GET_DATABASE_SIZE_FN = HRESULT (*)(PWINBIO_PIPELINE Pipeline, PSIZE_T AvailableRecordCount,
                                                       PSIZE_T TotalRecordCount);
using PWBIO_STORAGE_RECORD_FN = HRESULT (*)(PWINBIO_PIPELINE Pipeline, PWINBIO_STORAGE_RECORD Record);
using PWBIO_STORAGE_SUBJECT_FN = HRESULT (*)(PWINBIO_PIPELINE Pipeline, PWINBIO_IDENTITY Identity,
                                             WINBIO_BIOMETRIC_SUBTYPE SubFactor);
using PWBIO_STORAGE_QUERY_BY_CONTENT_FN = HRESULT (*)(PWINBIO_PIPELINE Pipeline, WINBIO_BIOMETRIC_SUBTYPE SubFactor,
                                                      PULONG IndexVector, SIZE_T IndexElementCount);
using PWBIO_STORAGE_GET_RECORD_COUNT_FN = HRESULT (*)(PWINBIO_PIPELINE Pipeline, PSIZE_T RecordCount);
using PWBIO_STORAGE_QUERY_EXTENDED_INFO_FN = HRESULT (*)(PWINBIO_PIPELINE Pipeline,
                                                         PWINBIO_EXTENDED_STORAGE_INFO StorageInfo,
                                                         SIZE_T StorageInfoSize);
using PWBIO_STORAGE_NOTIFY_DATABASE_CHANGE_FN = HRESULT (*)(PWINBIO_PIPELINE Pipeline, BOOLEAN RecordsAdded);
using PWBIO_STORAGE_RESERVED_1_FN = HRESULT (*)(PWINBIO_PIPELINE Pipeline, PWINBIO_IDENTITY Identity,
                                                PULONGLONG Reserved1, PULONGLONG Reserved2);
using PWBIO_STORAGE_RESERVED_2_FN = HRESULT (*)(PWINBIO_PIPELINE Pipeline, PWINBIO_IDENTITY Identity);
using PWBIO_STORAGE_UPDATE_RECORD_BEGIN_FN = HRESULT (*)(PWINBIO_PIPELINE Pipeline, PWINBIO_IDENTITY Identity,
                                                         WINBIO_BIOMETRIC_SUBTYPE SubFactor,
                                                         PWINBIO_STORAGE_RECORD RecordContents);

// Storage interface 5.0: 30 slots.
struct WINBIO_STORAGE_INTERFACE {
  // Version (4 bytes) and Type (4 bytes) put the 8-byte Size at offset 8 and the 16-byte AdapterId
  // at 16, so the first slot starts at 32.
  WINBIO_ADAPTER_INTERFACE_VERSION Version;  // 5.0
  WINBIO_ADAPTER_TYPE Type;                  // WINBIO_ADAPTER_TYPE_STORAGE
  SIZE_T Size;                               // sizeof(WINBIO_STORAGE_INTERFACE)
  GUID AdapterId;
  PWBIO_ADAPTER_PIPELINE_FN Attach;                              // 1
  PWBIO_ADAPTER_PIPELINE_FN Detach;                              // 2
  PWBIO_ADAPTER_PIPELINE_FN ClearContext;                        // 3
  PWBIO_STORAGE_CREATE_DATABASE_FN CreateDatabase;               // 4
  PWBIO_STORAGE_OPEN_DATABASE_FN EraseDatabase;                  // 5 (same arguments as OpenDatabase)
  PWBIO_STORAGE_OPEN_DATABASE_FN OpenDatabase;                   // 6
  PWBIO_ADAPTER_PIPELINE_FN CloseDatabase;                       // 7
  PWBIO_STORAGE_GET_DATA_FORMAT_FN GetDataFormat;                // 8
  PWBIO_STORAGE_GET_DATABASE_SIZE_FN GetDatabaseSize;            // 9
  PWBIO_STORAGE_RECORD_FN AddRecord;                             // 10
  PWBIO_STORAGE_SUBJECT_FN DeleteRecord;                         // 11
  PWBIO_STORAGE_SUBJECT_FN QueryBySubject;                       // 12
  PWBIO_STORAGE_QUERY_BY_CONTENT_FN QueryByContent;              // 13
  PWBIO_STORAGE_GET_RECORD_COUNT_FN GetRecordCount;              // 14
  // FirstRecord and NextRecord take only the pipeline, so the position they move has to be kept in
  // state reachable from the pipeline. GetCurrentRecord then reads the record at that position.
  PWBIO_ADAPTER_PIPELINE_FN FirstRecord;                         // 15
  PWBIO_ADAPTER_PIPELINE_FN NextRecord;                          // 16
  PWBIO_STORAGE_RECORD_FN GetCurrentRecord;                      // 17
  // Both control slots share one signature. Data goes out and comes back through caller buffers,
  // with the bytes received written to ReceiveDataSize and the adapter's own status to
  // OperationStatus.
  PWBIO_ADAPTER_CONTROL_UNIT_FN ControlUnit;                     // 18
  PWBIO_ADAPTER_CONTROL_UNIT_FN ControlUnitPrivileged;           // 19
  // Receives one of the WINBIO_POWER_EVENT_ values as a plain ULONG.
  PWBIO_ADAPTER_NOTIFY_POWER_CHANGE_FN NotifyPowerChange;        // 20
  PWBIO_ADAPTER_PIPELINE_FN PipelineInit;                        // 21
  PWBIO_ADAPTER_PIPELINE_FN PipelineCleanup;                     // 22
  PWBIO_ADAPTER_PIPELINE_FN Activate;                            // 23
  PWBIO_ADAPTER_PIPELINE_FN Deactivate;                          // 24
  PWBIO_STORAGE_QUERY_EXTENDED_INFO_FN QueryExtendedInfo;        // 25
  PWBIO_STORAGE_NOTIFY_DATABASE_CHANGE_FN NotifyDatabaseChange;  // 26
  PWBIO_STORAGE_RESERVED_1_FN Reserved1;                         // 27
  PWBIO_STORAGE_RESERVED_2_FN Reserved2;                         // 28
  PWBIO_STORAGE_UPDATE_RECORD_BEGIN_FN UpdateRecordBegin;        // 29
  PWBIO_STORAGE_RECORD_FN UpdateRecordCommit;                    // 30
};
using PWINBIO_STORAGE_INTERFACE = WINBIO_STORAGE_INTERFACE*;
static_assert(offsetof(WINBIO_STORAGE_INTERFACE, Type) == 4);
static_assert(offsetof(WINBIO_STORAGE_INTERFACE, Size) == 8);
static_assert(offsetof(WINBIO_STORAGE_INTERFACE, AdapterId) == 16);
static_assert(offsetof(WINBIO_STORAGE_INTERFACE, Attach) == 32);
// 32 bytes of header plus 30 function pointers of 8 bytes each: 32 + 240 = 272 = 0x110.
static_assert(sizeof(WINBIO_STORAGE_INTERFACE) == 0x110);

// Engine slots.
using PWBIO_ENGINE_QUERY_PREFERRED_FORMAT_FN = HRESULT (*)(PWINBIO_PIPELINE Pipeline,
                                                           PWINBIO_REGISTERED_FORMAT StandardFormat,
                                                           PWINBIO_UUID VendorFormat);
using PWBIO_ENGINE_SIZE_OUT_FN = HRESULT (*)(PWINBIO_PIPELINE Pipeline, PSIZE_T Value);
using PWBIO_ENGINE_QUERY_HASH_ALGORITHMS_FN = HRESULT (*)(PWINBIO_PIPELINE Pipeline, PSIZE_T AlgorithmCount,
                                                          PSIZE_T AlgorithmBufferSize, PUCHAR* AlgorithmBuffer);
using PWBIO_ENGINE_SET_HASH_ALGORITHM_FN = HRESULT (*)(PWINBIO_PIPELINE Pipeline, SIZE_T AlgorithmBufferSize,
                                                       PUCHAR AlgorithmBuffer);
using PWBIO_ENGINE_ACCEPT_SAMPLE_DATA_FN = HRESULT (*)(PWINBIO_PIPELINE Pipeline, PWINBIO_BIR SampleBuffer,
                                                       SIZE_T SampleSize, WINBIO_BIR_PURPOSE Purpose,
                                                       PWINBIO_REJECT_DETAIL RejectDetail);
using PWBIO_ENGINE_EXPORT_ENGINE_DATA_FN = HRESULT (*)(PWINBIO_PIPELINE Pipeline, WINBIO_BIR_DATA_FLAGS Flags,
                                                       PWINBIO_BIR* SampleBuffer, PSIZE_T SampleSize);
using PWBIO_ENGINE_VERIFY_FEATURE_SET_FN = HRESULT (*)(PWINBIO_PIPELINE Pipeline, PWINBIO_IDENTITY Identity,
                                                       WINBIO_BIOMETRIC_SUBTYPE SubFactor, PBOOLEAN Match,
                                                       PUCHAR* PayloadBlob, PSIZE_T PayloadBlobSize, PUCHAR* HashValue,
                                                       PSIZE_T HashSize, PWINBIO_REJECT_DETAIL RejectDetail);
using PWBIO_ENGINE_IDENTIFY_FEATURE_SET_FN = HRESULT (*)(PWINBIO_PIPELINE Pipeline, PWINBIO_IDENTITY Identity,
                                                         PWINBIO_BIOMETRIC_SUBTYPE SubFactor, PUCHAR* PayloadBlob,
                                                         PSIZE_T PayloadBlobSize, PUCHAR* HashValue, PSIZE_T HashSize,
                                                         PWINBIO_REJECT_DETAIL RejectDetail);
using PWBIO_ENGINE_REJECT_DETAIL_FN = HRESULT (*)(PWINBIO_PIPELINE Pipeline, PWINBIO_REJECT_DETAIL RejectDetail);
using PWBIO_ENGINE_GET_ENROLLMENT_HASH_FN = HRESULT (*)(PWINBIO_PIPELINE Pipeline, PUCHAR* HashValue, PSIZE_T HashSize);
using PWBIO_ENGINE_CHECK_FOR_DUPLICATE_FN = HRESULT (*)(PWINBIO_PIPELINE Pipeline, PWINBIO_IDENTITY Identity,
                                                        PWINBIO_BIOMETRIC_SUBTYPE SubFactor, PBOOLEAN Duplicate);
using PWBIO_ENGINE_COMMIT_ENROLLMENT_FN = HRESULT (*)(PWINBIO_PIPELINE Pipeline, PWINBIO_IDENTITY Identity,
                                                      WINBIO_BIOMETRIC_SUBTYPE SubFactor, PUCHAR PayloadBlob,
                                                      SIZE_T PayloadBlobSize);
using PWBIO_ENGINE_RESERVED_1_FN = HRESULT (*)(PWINBIO_PIPELINE Pipeline, PWINBIO_IDENTITY Identity);
using PWBIO_ENGINE_QUERY_EXTENDED_INFO_FN = HRESULT (*)(PWINBIO_PIPELINE Pipeline,
                                                        PWINBIO_EXTENDED_ENGINE_INFO EngineInfo, SIZE_T EngineInfoSize);
using PWBIO_ENGINE_IDENTIFY_ALL_FN = HRESULT (*)(PWINBIO_PIPELINE Pipeline, PSIZE_T PresenceCount,
                                                 PWINBIO_PRESENCE* PresenceArray);
using PWBIO_ENGINE_SET_ENROLLMENT_SELECTOR_FN = HRESULT (*)(PWINBIO_PIPELINE Pipeline, ULONGLONG SelectorValue);
using PWBIO_ENGINE_SET_ENROLLMENT_PARAMETERS_FN = HRESULT (*)(PWINBIO_PIPELINE Pipeline,
                                                              PWINBIO_EXTENDED_ENROLLMENT_PARAMETERS Parameters);
using PWBIO_ENGINE_QUERY_EXTENDED_ENROLLMENT_STATUS_FN = HRESULT (*)(
    PWINBIO_PIPELINE Pipeline, PWINBIO_EXTENDED_ENROLLMENT_STATUS EnrollmentStatus, SIZE_T EnrollmentStatusSize);
using PWBIO_ENGINE_CREATE_KEY_FN = HRESULT (*)(PWINBIO_PIPELINE Pipeline, PUCHAR Key, SIZE_T KeySize,
                                               PUCHAR KeyIdentifier, SIZE_T KeyIdentifierSize, PSIZE_T ResultSize);
// The authorization is written into the caller's buffer (at least 32 bytes); its length goes to
// AuthorizationSize.
using PWBIO_ENGINE_IDENTIFY_FEATURE_SET_SECURE_FN = HRESULT (*)(PWINBIO_PIPELINE Pipeline, PUCHAR Nonce,
                                                                SIZE_T NonceSize, PUCHAR KeyIdentifier,
                                                                SIZE_T KeyIdentifierSize, PWINBIO_IDENTITY Identity,
                                                                PWINBIO_BIOMETRIC_SUBTYPE SubFactor,
                                                                PWINBIO_REJECT_DETAIL RejectDetail,
                                                                PUCHAR Authorization, PSIZE_T AuthorizationSize);
using PWBIO_ENGINE_CREATE_ENROLLMENT_AUTHENTICATED_FN = HRESULT (*)(PWINBIO_PIPELINE Pipeline, PUCHAR* Nonce,
                                                                    PSIZE_T NonceSize);
// The authentication output points at adapter memory, valid until the next identification.
using PWBIO_ENGINE_IDENTIFY_FEATURE_SET_AUTHENTICATED_FN = HRESULT (*)(PWINBIO_PIPELINE Pipeline, PUCHAR Nonce,
                                                                       SIZE_T NonceSize, PWINBIO_IDENTITY Identity,
                                                                       PWINBIO_BIOMETRIC_SUBTYPE SubFactor,
                                                                       PWINBIO_REJECT_DETAIL RejectDetail,
                                                                       PUCHAR* Authentication,
                                                                       PSIZE_T AuthenticationSize);

// Engine interface 6.0: 41 slots.
struct WINBIO_ENGINE_INTERFACE {
  // Same 32-byte header as the storage table, so the first slot again sits at offset 32.
  WINBIO_ADAPTER_INTERFACE_VERSION Version;  // 6.0
  WINBIO_ADAPTER_TYPE Type;                  // WINBIO_ADAPTER_TYPE_ENGINE
  SIZE_T Size;                               // sizeof(WINBIO_ENGINE_INTERFACE)
  GUID AdapterId;
  PWBIO_ADAPTER_PIPELINE_FN Attach;                                                    // 1
  PWBIO_ADAPTER_PIPELINE_FN Detach;                                                    // 2
  PWBIO_ADAPTER_PIPELINE_FN ClearContext;                                              // 3
  PWBIO_ENGINE_QUERY_PREFERRED_FORMAT_FN QueryPreferredFormat;                         // 4
  PWBIO_ENGINE_SIZE_OUT_FN QueryIndexVectorSize;                                       // 5
  PWBIO_ENGINE_QUERY_HASH_ALGORITHMS_FN QueryHashAlgorithms;                           // 6
  PWBIO_ENGINE_SET_HASH_ALGORITHM_FN SetHashAlgorithm;                                 // 7
  PWBIO_ENGINE_SIZE_OUT_FN QuerySampleHint;                                            // 8
  // The sample arrives with its size and the purpose it was captured for; rejections come back
  // through RejectDetail.
  PWBIO_ENGINE_ACCEPT_SAMPLE_DATA_FN AcceptSampleData;                                 // 9
  PWBIO_ENGINE_EXPORT_ENGINE_DATA_FN ExportEngineData;                                 // 10
  // VerifyFeatureSet receives identity and sub-factor as inputs and answers in Match.
  // IdentifyFeatureSet takes a pointer to a sub-factor instead, so it can write back the
  // sub-factor it found.
  PWBIO_ENGINE_VERIFY_FEATURE_SET_FN VerifyFeatureSet;                                 // 11
  PWBIO_ENGINE_IDENTIFY_FEATURE_SET_FN IdentifyFeatureSet;                             // 12
  // CreateEnrollment takes only the pipeline. The enrollment it starts must therefore live in
  // state reachable from the pipeline, where UpdateEnrollment, CommitEnrollment and
  // DiscardEnrollment, which take no enrollment argument either, can find it.
  PWBIO_ADAPTER_PIPELINE_FN CreateEnrollment;                                          // 13
  PWBIO_ENGINE_REJECT_DETAIL_FN UpdateEnrollment;                                      // 14
  PWBIO_ENGINE_REJECT_DETAIL_FN GetEnrollmentStatus;                                   // 15
  PWBIO_ENGINE_GET_ENROLLMENT_HASH_FN GetEnrollmentHash;                               // 16
  // Returns through its out-parameters the identity and sub-factor of a matching template, with
  // Duplicate telling whether one was found.
  PWBIO_ENGINE_CHECK_FOR_DUPLICATE_FN CheckForDuplicate;                               // 17
  PWBIO_ENGINE_COMMIT_ENROLLMENT_FN CommitEnrollment;                                  // 18
  PWBIO_ADAPTER_PIPELINE_FN DiscardEnrollment;                                         // 19
  PWBIO_ADAPTER_CONTROL_UNIT_FN ControlUnit;                                           // 20
  PWBIO_ADAPTER_CONTROL_UNIT_FN ControlUnitPrivileged;                                 // 21
  PWBIO_ADAPTER_NOTIFY_POWER_CHANGE_FN NotifyPowerChange;                              // 22
  PWBIO_ENGINE_RESERVED_1_FN Reserved_1;                                               // 23
  PWBIO_ADAPTER_PIPELINE_FN PipelineInit;                                              // 24
  PWBIO_ADAPTER_PIPELINE_FN PipelineCleanup;                                           // 25
  PWBIO_ADAPTER_PIPELINE_FN Activate;                                                  // 26
  PWBIO_ADAPTER_PIPELINE_FN Deactivate;                                                // 27
  PWBIO_ENGINE_QUERY_EXTENDED_INFO_FN QueryExtendedInfo;                               // 28
  PWBIO_ENGINE_IDENTIFY_ALL_FN IdentifyAll;                                            // 29
  PWBIO_ENGINE_SET_ENROLLMENT_SELECTOR_FN SetEnrollmentSelector;                       // 30
  PWBIO_ENGINE_SET_ENROLLMENT_PARAMETERS_FN SetEnrollmentParameters;                   // 31
  PWBIO_ENGINE_QUERY_EXTENDED_ENROLLMENT_STATUS_FN QueryExtendedEnrollmentStatus;      // 32
  PWBIO_ADAPTER_PIPELINE_FN RefreshCache;                                              // 33
  PWBIO_ADAPTER_PIPELINE_FN SelectCalibrationFormat;                                   // 34
  PWBIO_ADAPTER_PIPELINE_FN QueryCalibrationData;                                      // 35
  PWBIO_ADAPTER_PIPELINE_FN SetAccountPolicy;                                          // 36
  PWBIO_ENGINE_CREATE_KEY_FN CreateKey;                                                // 37
  PWBIO_ENGINE_IDENTIFY_FEATURE_SET_SECURE_FN IdentifyFeatureSetSecure;                // 38
  PWBIO_ADAPTER_PIPELINE_FN AcceptPrivateSensorTypeInfo;                               // 39
  PWBIO_ENGINE_CREATE_ENROLLMENT_AUTHENTICATED_FN CreateEnrollmentAuthenticated;       // 40
  PWBIO_ENGINE_IDENTIFY_FEATURE_SET_AUTHENTICATED_FN IdentifyFeatureSetAuthenticated;  // 41
};
using PWINBIO_ENGINE_INTERFACE = WINBIO_ENGINE_INTERFACE*;
static_assert(offsetof(WINBIO_ENGINE_INTERFACE, Attach) == 32);
// 32 bytes of header plus 41 slots of 8 bytes each: 32 + 328 = 360 = 0x168.
static_assert(sizeof(WINBIO_ENGINE_INTERFACE) == 0x168);

// Sensor slots.
using PWBIO_SENSOR_QUERY_STATUS_FN = HRESULT (*)(PWINBIO_PIPELINE Pipeline, PWINBIO_SENSOR_STATUS Status);
using PWBIO_SENSOR_START_CAPTURE_FN = HRESULT (*)(PWINBIO_PIPELINE Pipeline, WINBIO_BIR_PURPOSE Purpose,
                                                  LPOVERLAPPED* Overlapped);
using PWBIO_SENSOR_FINISH_CAPTURE_FN = HRESULT (*)(PWINBIO_PIPELINE Pipeline, PWINBIO_REJECT_DETAIL RejectDetail);
using PWBIO_SENSOR_EXPORT_SENSOR_DATA_FN = HRESULT (*)(PWINBIO_PIPELINE Pipeline, PWINBIO_BIR* SampleBuffer,
                                                       PSIZE_T SampleSize);
using PWBIO_SENSOR_PUSH_DATA_TO_ENGINE_FN = HRESULT (*)(PWINBIO_PIPELINE Pipeline, WINBIO_BIR_PURPOSE Purpose,
                                                        WINBIO_BIR_DATA_FLAGS Flags,
                                                        PWINBIO_REJECT_DETAIL RejectDetail);
using PWBIO_SENSOR_QUERY_EXTENDED_INFO_FN = HRESULT (*)(PWINBIO_PIPELINE Pipeline,
                                                        PWINBIO_EXTENDED_SENSOR_INFO SensorInfo, SIZE_T SensorInfoSize);
// The connection data output points at adapter memory, valid until the next ConnectSecure.
using PWBIO_SENSOR_CONNECT_SECURE_FN = HRESULT (*)(PWINBIO_PIPELINE Pipeline,
                                                   const WINBIO_SECURE_CONNECTION_PARAMS* ConnectionParams,
                                                   PWINBIO_SECURE_CONNECTION_DATA* ConnectionData);

// Sensor interface 6.0: 31 slots.
struct WINBIO_SENSOR_INTERFACE {
  // Same 32-byte header as the other tables, so Attach again starts at offset 32.
  WINBIO_ADAPTER_INTERFACE_VERSION Version;  // 6.0
  WINBIO_ADAPTER_TYPE Type;                  // WINBIO_ADAPTER_TYPE_SENSOR
  SIZE_T Size;                               // sizeof(WINBIO_SENSOR_INTERFACE)
  GUID AdapterId;
  PWBIO_ADAPTER_PIPELINE_FN Attach;                        // 1
  PWBIO_ADAPTER_PIPELINE_FN Detach;                        // 2
  PWBIO_ADAPTER_PIPELINE_FN ClearContext;                  // 3
  PWBIO_SENSOR_QUERY_STATUS_FN QueryStatus;                // 4
  PWBIO_ADAPTER_PIPELINE_FN Reset;                         // 5
  PWBIO_ADAPTER_PIPELINE_FN SetMode;                       // 6
  PWBIO_ADAPTER_PIPELINE_FN SetIndicatorStatus;            // 7
  PWBIO_ADAPTER_PIPELINE_FN GetIndicatorStatus;            // 8
  // The adapter hands back, through the double pointer, the OVERLAPPED record of the capture
  // request. Its Internal field reads STATUS_PENDING while the request runs, and InternalHigh
  // gives the bytes returned once it completes.
  PWBIO_SENSOR_START_CAPTURE_FN StartCapture;              // 9
  PWBIO_SENSOR_FINISH_CAPTURE_FN FinishCapture;            // 10
  // ExportSensorData and PushDataToEngine take no sample argument, so the captured sample must
  // stay in state reachable from the pipeline after FinishCapture.
  PWBIO_SENSOR_EXPORT_SENSOR_DATA_FN ExportSensorData;     // 11
  PWBIO_ADAPTER_PIPELINE_FN Cancel;                        // 12
  PWBIO_SENSOR_PUSH_DATA_TO_ENGINE_FN PushDataToEngine;    // 13
  PWBIO_ADAPTER_CONTROL_UNIT_FN ControlUnit;               // 14
  PWBIO_ADAPTER_CONTROL_UNIT_FN ControlUnitPrivileged;     // 15
  PWBIO_ADAPTER_NOTIFY_POWER_CHANGE_FN NotifyPowerChange;  // 16
  PWBIO_ADAPTER_PIPELINE_FN PipelineInit;                  // 17
  PWBIO_ADAPTER_PIPELINE_FN PipelineCleanup;               // 18
  PWBIO_ADAPTER_PIPELINE_FN Activate;                      // 19
  PWBIO_ADAPTER_PIPELINE_FN Deactivate;                    // 20
  PWBIO_SENSOR_QUERY_EXTENDED_INFO_FN QueryExtendedInfo;   // 21
  PWBIO_ADAPTER_PIPELINE_FN QueryCalibrationFormats;       // 22
  PWBIO_ADAPTER_PIPELINE_FN SetCalibrationFormat;          // 23
  PWBIO_ADAPTER_PIPELINE_FN AcceptCalibrationData;         // 24
  PWBIO_ADAPTER_PIPELINE_FN AsyncImportRawBuffer;          // 25
  PWBIO_ADAPTER_PIPELINE_FN AsyncImportSecureBuffer;       // 26
  PWBIO_ADAPTER_PIPELINE_FN QueryPrivateSensorType;        // 27
  PWBIO_SENSOR_CONNECT_SECURE_FN ConnectSecure;            // 28
  PWBIO_ADAPTER_PIPELINE_FN StartCaptureEx;                // 29
  PWBIO_ADAPTER_PIPELINE_FN StartNotifyWake;               // 30
  PWBIO_ADAPTER_PIPELINE_FN FinishNotifyWake;              // 31
};
using PWINBIO_SENSOR_INTERFACE = WINBIO_SENSOR_INTERFACE*;
static_assert(offsetof(WINBIO_SENSOR_INTERFACE, Attach) == 32);
// 32 bytes of header plus 31 slots of 8 bytes each: 32 + 248 = 280 = 0x118.
static_assert(sizeof(WINBIO_SENSOR_INTERFACE) == 0x118);

// The pipeline of one biometric unit, handed to every slot.
struct WINBIO_PIPELINE {
  // Handles come first, then interfaces, then contexts: nine 8-byte pointers make 72 bytes with no
  // padding.
  HANDLE SensorHandle;   // the reader's device handle
  HANDLE EngineHandle;   // INVALID_HANDLE_VALUE: the engines here keep no handle
  HANDLE StorageHandle;  // the open database file; INVALID_HANDLE_VALUE while none is open
  // The interface pointers start at 24, right after three 8-byte handles; the Wbio helpers below
  // read them to reach another adapter's slots.
  PWINBIO_SENSOR_INTERFACE SensorInterface;
  PWINBIO_ENGINE_INTERFACE EngineInterface;
  PWINBIO_STORAGE_INTERFACE StorageInterface;
  // The contexts start at 48 = 6 × 8. Each adapter keeps a pointer to its own context type here.
  PWINBIO_SENSOR_CONTEXT SensorContext;
  PWINBIO_ENGINE_CONTEXT EngineContext;
  PWINBIO_STORAGE_CONTEXT StorageContext;
};
static_assert(sizeof(WINBIO_PIPELINE) == 72);
static_assert(offsetof(WINBIO_PIPELINE, SensorInterface) == 24);
static_assert(offsetof(WINBIO_PIPELINE, SensorContext) == 48);

// The exports of the three adapter libraries.
using PWBIO_QUERY_STORAGE_INTERFACE_FN = HRESULT (*)(PWINBIO_STORAGE_INTERFACE* StorageInterface);
using PWBIO_QUERY_ENGINE_INTERFACE_FN = HRESULT (*)(PWINBIO_ENGINE_INTERFACE* EngineInterface);
using PWBIO_QUERY_SENSOR_INTERFACE_FN = HRESULT (*)(PWINBIO_SENSOR_INTERFACE* SensorInterface);

// ---- Calls between adapters ----
// WbioStorageX(pipeline, args...) calls slot X of the pipeline's storage interface (WbioEngineX and WbioSensorX
// likewise). A missing pipeline or interface gives E_POINTER, an empty slot E_NOTIMPL; otherwise the slot's
// own result.
namespace plat::winbio_detail {
// Slot is a pointer to a member of the interface table, fixed at compile time. Each Wbio helper
// below is therefore a separate function with its slot built in, and a slot name the table lacks
// fails to compile.
template <auto Slot, class Interface, class... Args>
inline HRESULT CallSlot(PWINBIO_PIPELINE pipeline, Interface* iface, Args&&... args) {
  // Both pointers are checked before the slot is read, so a null pipeline, or a pipeline whose
  // interface was never set, returns E_POINTER instead of dereferencing null.
  if (!pipeline || !iface) return E_POINTER;
  // Reads the slot's function pointer out of the table through the pointer to member; fn has the
  // slot's own function type.
  auto fn = iface->*Slot;
  // An empty slot returns E_NOTIMPL, so a table may leave slots it does not support null and
  // callers get a result code instead of a call through null.
  if (!fn) return E_NOTIMPL;
  // The pipeline goes first, then the caller's arguments forwarded as given; they must convert to
  // the slot's parameters at compile time. Forwarding loses null-pointer-constant status, so pass
  // nullptr, not a literal 0, for a pointer argument.
  return fn(pipeline, std::forward<Args>(args)...);
}
}  // namespace plat::winbio_detail

// Defines Helper as a variadic template that reads the interface member only when Pipeline is
// non-null, so a null pipeline reaches CallSlot with a null interface and returns E_POINTER.
// WbioStorageAddRecord(p, &rec) becomes CallSlot<&WINBIO_STORAGE_INTERFACE::AddRecord>(p,
// p->StorageInterface, &rec).
#define WBIO_CALL_HELPER(Helper, Member, Interface, Slot)                                                     \
  template <class... Args>                                                                                    \
  inline HRESULT Helper(PWINBIO_PIPELINE Pipeline, Args&&... args) {                                          \
    return ::plat::winbio_detail::CallSlot<&Interface::Slot>(Pipeline, Pipeline ? Pipeline->Member : nullptr, \
                                                             std::forward<Args>(args)...);                    \
  }
// Token pasting builds each helper's name from the table prefix and the slot name.
// WBIO_STORAGE_HELPER(Attach) defines WbioStorageAttach and WBIO_ENGINE_HELPER(Attach) defines
// WbioEngineAttach, so the same slot name in two tables gives two separate helpers.
#define WBIO_STORAGE_HELPER(Slot) WBIO_CALL_HELPER(WbioStorage##Slot, StorageInterface, WINBIO_STORAGE_INTERFACE, Slot)
#define WBIO_ENGINE_HELPER(Slot) WBIO_CALL_HELPER(WbioEngine##Slot, EngineInterface, WINBIO_ENGINE_INTERFACE, Slot)
#define WBIO_SENSOR_HELPER(Slot) WBIO_CALL_HELPER(WbioSensor##Slot, SensorInterface, WINBIO_SENSOR_INTERFACE, Slot)

// One helper per slot, in table order: 30 storage, 41 engine and 31 sensor helpers. Because they
// are templates, a helper that is never called generates no code. All four macros are undefined
// after the last list, so they do not leak into files that include this header.
WBIO_STORAGE_HELPER(Attach)
WBIO_STORAGE_HELPER(Detach)
WBIO_STORAGE_HELPER(ClearContext)
WBIO_STORAGE_HELPER(CreateDatabase)
WBIO_STORAGE_HELPER(EraseDatabase)
WBIO_STORAGE_HELPER(OpenDatabase)
WBIO_STORAGE_HELPER(CloseDatabase)
WBIO_STORAGE_HELPER(GetDataFormat)
WBIO_STORAGE_HELPER(GetDatabaseSize)
WBIO_STORAGE_HELPER(AddRecord)
WBIO_STORAGE_HELPER(DeleteRecord)
WBIO_STORAGE_HELPER(QueryBySubject)
WBIO_STORAGE_HELPER(QueryByContent)
WBIO_STORAGE_HELPER(GetRecordCount)
WBIO_STORAGE_HELPER(FirstRecord)
WBIO_STORAGE_HELPER(NextRecord)
WBIO_STORAGE_HELPER(GetCurrentRecord)
WBIO_STORAGE_HELPER(ControlUnit)
WBIO_STORAGE_HELPER(ControlUnitPrivileged)
WBIO_STORAGE_HELPER(NotifyPowerChange)
WBIO_STORAGE_HELPER(PipelineInit)
WBIO_STORAGE_HELPER(PipelineCleanup)
WBIO_STORAGE_HELPER(Activate)
WBIO_STORAGE_HELPER(Deactivate)
WBIO_STORAGE_HELPER(QueryExtendedInfo)
WBIO_STORAGE_HELPER(NotifyDatabaseChange)
WBIO_STORAGE_HELPER(Reserved1)
WBIO_STORAGE_HELPER(Reserved2)
WBIO_STORAGE_HELPER(UpdateRecordBegin)
WBIO_STORAGE_HELPER(UpdateRecordCommit)

WBIO_ENGINE_HELPER(Attach)
WBIO_ENGINE_HELPER(Detach)
WBIO_ENGINE_HELPER(ClearContext)
WBIO_ENGINE_HELPER(QueryPreferredFormat)
WBIO_ENGINE_HELPER(QueryIndexVectorSize)
WBIO_ENGINE_HELPER(QueryHashAlgorithms)
WBIO_ENGINE_HELPER(SetHashAlgorithm)
WBIO_ENGINE_HELPER(QuerySampleHint)
WBIO_ENGINE_HELPER(AcceptSampleData)
WBIO_ENGINE_HELPER(ExportEngineData)
WBIO_ENGINE_HELPER(VerifyFeatureSet)
WBIO_ENGINE_HELPER(IdentifyFeatureSet)
WBIO_ENGINE_HELPER(CreateEnrollment)
WBIO_ENGINE_HELPER(UpdateEnrollment)
WBIO_ENGINE_HELPER(GetEnrollmentStatus)
WBIO_ENGINE_HELPER(GetEnrollmentHash)
WBIO_ENGINE_HELPER(CheckForDuplicate)
WBIO_ENGINE_HELPER(CommitEnrollment)
WBIO_ENGINE_HELPER(DiscardEnrollment)
WBIO_ENGINE_HELPER(ControlUnit)
WBIO_ENGINE_HELPER(ControlUnitPrivileged)
WBIO_ENGINE_HELPER(NotifyPowerChange)
WBIO_ENGINE_HELPER(Reserved_1)
WBIO_ENGINE_HELPER(PipelineInit)
WBIO_ENGINE_HELPER(PipelineCleanup)
WBIO_ENGINE_HELPER(Activate)
WBIO_ENGINE_HELPER(Deactivate)
WBIO_ENGINE_HELPER(QueryExtendedInfo)
WBIO_ENGINE_HELPER(IdentifyAll)
WBIO_ENGINE_HELPER(SetEnrollmentSelector)
WBIO_ENGINE_HELPER(SetEnrollmentParameters)
WBIO_ENGINE_HELPER(QueryExtendedEnrollmentStatus)
WBIO_ENGINE_HELPER(RefreshCache)
WBIO_ENGINE_HELPER(SelectCalibrationFormat)
WBIO_ENGINE_HELPER(QueryCalibrationData)
WBIO_ENGINE_HELPER(SetAccountPolicy)
WBIO_ENGINE_HELPER(CreateKey)
WBIO_ENGINE_HELPER(IdentifyFeatureSetSecure)
WBIO_ENGINE_HELPER(AcceptPrivateSensorTypeInfo)
WBIO_ENGINE_HELPER(CreateEnrollmentAuthenticated)
WBIO_ENGINE_HELPER(IdentifyFeatureSetAuthenticated)

WBIO_SENSOR_HELPER(Attach)
WBIO_SENSOR_HELPER(Detach)
WBIO_SENSOR_HELPER(ClearContext)
WBIO_SENSOR_HELPER(QueryStatus)
WBIO_SENSOR_HELPER(Reset)
WBIO_SENSOR_HELPER(SetMode)
WBIO_SENSOR_HELPER(SetIndicatorStatus)
WBIO_SENSOR_HELPER(GetIndicatorStatus)
WBIO_SENSOR_HELPER(StartCapture)
WBIO_SENSOR_HELPER(FinishCapture)
WBIO_SENSOR_HELPER(ExportSensorData)
WBIO_SENSOR_HELPER(Cancel)
WBIO_SENSOR_HELPER(PushDataToEngine)
WBIO_SENSOR_HELPER(ControlUnit)
WBIO_SENSOR_HELPER(ControlUnitPrivileged)
WBIO_SENSOR_HELPER(NotifyPowerChange)
WBIO_SENSOR_HELPER(PipelineInit)
WBIO_SENSOR_HELPER(PipelineCleanup)
WBIO_SENSOR_HELPER(Activate)
WBIO_SENSOR_HELPER(Deactivate)
WBIO_SENSOR_HELPER(QueryExtendedInfo)
WBIO_SENSOR_HELPER(QueryCalibrationFormats)
WBIO_SENSOR_HELPER(SetCalibrationFormat)
WBIO_SENSOR_HELPER(AcceptCalibrationData)
WBIO_SENSOR_HELPER(AsyncImportRawBuffer)
WBIO_SENSOR_HELPER(AsyncImportSecureBuffer)
WBIO_SENSOR_HELPER(QueryPrivateSensorType)
WBIO_SENSOR_HELPER(ConnectSecure)
WBIO_SENSOR_HELPER(StartCaptureEx)
WBIO_SENSOR_HELPER(StartNotifyWake)
WBIO_SENSOR_HELPER(FinishNotifyWake)

#undef WBIO_STORAGE_HELPER
#undef WBIO_ENGINE_HELPER
#undef WBIO_SENSOR_HELPER
#undef WBIO_CALL_HELPER
