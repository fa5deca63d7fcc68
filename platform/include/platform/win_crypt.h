// Cryptography: the CNG primitives the adapters use (SHA-256 and HMAC-SHA-256 hashes, an AES key in CBC mode,
// random bytes) and data protection (CryptProtectData/CryptUnprotectData) with LocalAlloc/LocalFree for its
// output. Built over OpenSSL's libcrypto.
//
// Data protection: a blob is sealed with AES-256-GCM under a key of the calling user (or of the machine with
// CRYPTPROTECT_LOCAL_MACHINE) that lives in a key file outside every database folder (plat::SetProtectionKeyFolder
// in platform/testing_io.h). A blob sealed under another key, or changed in any byte, does not unprotect. The
// optional entropy is bound to the blob and must be given again to unprotect; the description is not kept.
#pragma once

#include "platform/win_status.h"
#include "platform/win_types.h"

using PUCHAR = UCHAR*;

// ---- CNG ----
using BCRYPT_HANDLE = void*;
using BCRYPT_ALG_HANDLE = void*;
using BCRYPT_HASH_HANDLE = void*;
using BCRYPT_KEY_HANDLE = void*;

// NTSTATUS results of the CNG functions (the others are in platform/win_status.h).
inline constexpr NTSTATUS STATUS_INVALID_HANDLE = static_cast<NTSTATUS>(0xC0000008u);
inline constexpr NTSTATUS STATUS_NO_MEMORY = static_cast<NTSTATUS>(0xC0000017u);
inline constexpr NTSTATUS STATUS_NOT_SUPPORTED = static_cast<NTSTATUS>(0xC00000BBu);
inline constexpr NTSTATUS STATUS_NOT_FOUND = static_cast<NTSTATUS>(0xC0000225u);
inline constexpr NTSTATUS STATUS_DATA_ERROR = static_cast<NTSTATUS>(0xC000003Eu);

// Algorithm names, providers and properties.
inline constexpr WCHAR BCRYPT_SHA256_ALGORITHM[] = u"SHA256";
inline constexpr WCHAR BCRYPT_AES_ALGORITHM[] = u"AES";
inline constexpr WCHAR MS_PRIMITIVE_PROVIDER[] = u"Microsoft Primitive Provider";
inline constexpr WCHAR BCRYPT_OBJECT_LENGTH[] = u"ObjectLength";
inline constexpr WCHAR BCRYPT_HASH_LENGTH[] = u"HashDigestLength";
inline constexpr WCHAR BCRYPT_BLOCK_LENGTH[] = u"BlockLength";
inline constexpr WCHAR BCRYPT_CHAINING_MODE[] = u"ChainingMode";
inline constexpr WCHAR BCRYPT_CHAIN_MODE_CBC[] = u"ChainingModeCBC";
inline constexpr WCHAR BCRYPT_KEY_DATA_BLOB[] = u"KeyDataBlob";

inline constexpr ULONG BCRYPT_ALG_HANDLE_HMAC_FLAG = 0x8u;
inline constexpr ULONG BCRYPT_USE_SYSTEM_PREFERRED_RNG = 0x2u;
inline constexpr ULONG BCRYPT_BLOCK_PADDING = 0x1u;

// Key blob of type BCRYPT_KEY_DATA_BLOB: this header, then KeyDataSize key bytes.
inline constexpr ULONG BCRYPT_KEY_DATA_BLOB_MAGIC = 0x4D42444Bu;
inline constexpr ULONG BCRYPT_KEY_DATA_BLOB_VERSION1 = 1;
struct BCRYPT_KEY_DATA_BLOB_HEADER {
  ULONG dwMagic;
  ULONG dwVersion;
  ULONG cbKeyData;
};

// Providers: "SHA256" (with BCRYPT_ALG_HANDLE_HMAC_FLAG for HMAC) and "AES"; implementation null or
// MS_PRIMITIVE_PROVIDER. Unknown names give STATUS_NOT_FOUND.
NTSTATUS BCryptOpenAlgorithmProvider(BCRYPT_ALG_HANDLE* algorithm, LPCWSTR algId, LPCWSTR implementation, ULONG flags);
NTSTATUS BCryptCloseAlgorithmProvider(BCRYPT_ALG_HANDLE algorithm, ULONG flags);
// ULONG properties ("ObjectLength", "HashDigestLength", "BlockLength") of a provider or a hash; a null output asks
// for the size only.
NTSTATUS BCryptGetProperty(BCRYPT_HANDLE object, LPCWSTR property, PUCHAR output, ULONG outputSize, ULONG* result,
                           ULONG flags);
// "ChainingMode" of the AES provider; only "ChainingModeCBC" is served.
NTSTATUS BCryptSetProperty(BCRYPT_HANDLE object, LPCWSTR property, PUCHAR input, ULONG inputSize, ULONG flags);

// The hash object buffer may be null; when given it must hold "ObjectLength" bytes. The secret keys an HMAC
// provider and must be absent for a plain hash.
NTSTATUS BCryptCreateHash(BCRYPT_ALG_HANDLE algorithm, BCRYPT_HASH_HANDLE* hash, PUCHAR hashObject,
                          ULONG hashObjectSize, PUCHAR secret, ULONG secretSize, ULONG flags);
NTSTATUS BCryptHashData(BCRYPT_HASH_HANDLE hash, PUCHAR input, ULONG inputSize, ULONG flags);
// The output size must equal the digest length. A finished hash takes no more data.
NTSTATUS BCryptFinishHash(BCRYPT_HASH_HANDLE hash, PUCHAR output, ULONG outputSize, ULONG flags);
NTSTATUS BCryptDestroyHash(BCRYPT_HASH_HANDLE hash);
// A new hash object in the state of `hash` (the data hashed so far), which goes on unchanged; the same buffer rules
// as BCryptCreateHash. A finished hash cannot be duplicated.
NTSTATUS BCryptDuplicateHash(BCRYPT_HASH_HANDLE hash, BCRYPT_HASH_HANDLE* newHash, PUCHAR hashObject,
                             ULONG hashObjectSize, ULONG flags);

// AES keys from a BCRYPT_KEY_DATA_BLOB of 16, 24 or 32 key bytes (the blob may be longer than its key).
NTSTATUS BCryptImportKey(BCRYPT_ALG_HANDLE algorithm, BCRYPT_KEY_HANDLE importKey, LPCWSTR blobType,
                         BCRYPT_KEY_HANDLE* key, PUCHAR keyObject, ULONG keyObjectSize, PUCHAR input, ULONG inputSize,
                         ULONG flags);
NTSTATUS BCryptDestroyKey(BCRYPT_KEY_HANDLE key);
// CBC with the 16-byte IV updated in place; BCRYPT_BLOCK_PADDING adds or removes PKCS#7 padding. A null output
// asks for the size only.
NTSTATUS BCryptEncrypt(BCRYPT_KEY_HANDLE key, PUCHAR input, ULONG inputSize, void* paddingInfo, PUCHAR iv, ULONG ivSize,
                       PUCHAR output, ULONG outputSize, ULONG* result, ULONG flags);
NTSTATUS BCryptDecrypt(BCRYPT_KEY_HANDLE key, PUCHAR input, ULONG inputSize, void* paddingInfo, PUCHAR iv, ULONG ivSize,
                       PUCHAR output, ULONG outputSize, ULONG* result, ULONG flags);

// Random bytes: algorithm null with BCRYPT_USE_SYSTEM_PREFERRED_RNG.
NTSTATUS BCryptGenRandom(BCRYPT_ALG_HANDLE algorithm, PUCHAR buffer, ULONG bufferSize, ULONG flags);

// ---- Local heap ----
using HLOCAL = void*;
inline constexpr UINT LMEM_FIXED = 0x0000u;
inline constexpr UINT LMEM_ZEROINIT = 0x0040u;
inline constexpr UINT LPTR = LMEM_FIXED | LMEM_ZEROINIT;
HLOCAL LocalAlloc(UINT flags, SIZE_T bytes);
// Returns null on success.
HLOCAL LocalFree(HLOCAL memory);

// ---- Data protection ----
struct DATA_BLOB {
  DWORD cbData;
  BYTE* pbData;
};
using PDATA_BLOB = DATA_BLOB*;
struct CRYPTPROTECT_PROMPTSTRUCT;  // prompts are not served

inline constexpr DWORD CRYPTPROTECT_UI_FORBIDDEN = 0x1u;
inline constexpr DWORD CRYPTPROTECT_LOCAL_MACHINE = 0x4u;

// The output's pbData comes from LocalAlloc; free it with LocalFree. A prompt structure is refused with
// ERROR_NOT_SUPPORTED. A key that cannot be read or made fails with its Win32 error.
BOOL CryptProtectData(DATA_BLOB* dataIn, LPCWSTR description, DATA_BLOB* optionalEntropy, PVOID reserved,
                      CRYPTPROTECT_PROMPTSTRUCT* prompt, DWORD flags, DATA_BLOB* dataOut);
// A blob that is not one of ours, was changed, was sealed under another key or with other entropy fails with
// ERROR_INVALID_DATA. The description output, when asked for, receives null.
BOOL CryptUnprotectData(DATA_BLOB* dataIn, LPWSTR* description, DATA_BLOB* optionalEntropy, PVOID reserved,
                        CRYPTPROTECT_PROMPTSTRUCT* prompt, DWORD flags, DATA_BLOB* dataOut);
