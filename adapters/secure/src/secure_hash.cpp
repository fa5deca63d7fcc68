// SHA-256 and HMAC-SHA-256 over the CNG primitives.
#include "src/secure_hash.h"

#include <cstdlib>

namespace {

// Releases whatever part of the record exists and resets every member to null. A half-built,
// finalized or already released record can therefore pass through here again. std::free of a null
// hashObject does nothing.
void release(kq_hash_t* record) {
  if (record->hash != nullptr) BCryptDestroyHash(record->hash);
  if (record->algorithm != nullptr) BCryptCloseAlgorithmProvider(record->algorithm, 0);
  std::free(record->hashObject);
  *record = kq_hash_t{};
}

// The CNG status goes back through the out-parameter, and the value is 0 whenever the read fails.
ULONG readUlong(BCRYPT_HANDLE object, LPCWSTR property, NTSTATUS* status) {
  ULONG value = 0;
  ULONG written = 0;
  *status = BCryptGetProperty(object, property, reinterpret_cast<PUCHAR>(&value), sizeof value, &written, 0);
  return NT_SUCCESS(*status) ? value : 0;
}

}  // namespace

HRESULT kq_hash_init(kq_hash_t* record, const UCHAR* secret, ULONG secretSize) {
  // Secret and size must come together. (null, 0) asks for plain SHA-256 and (key, 16) asks for
  // HMAC, while (key, 0) and (null, 16) are both refused.
  if (record == nullptr || (secret == nullptr) != (secretSize == 0)) return E_INVALIDARG;
  *record = kq_hash_t{};
  NTSTATUS status = BCryptOpenAlgorithmProvider(&record->algorithm, BCRYPT_SHA256_ALGORITHM, MS_PRIMITIVE_PROVIDER,
                                                secret != nullptr ? BCRYPT_ALG_HANDLE_HMAC_FLAG : 0);
  if (!NT_SUCCESS(status)) {
    // Nothing was opened, so there is nothing to release; clearing the handle leaves the record
    // empty, as the header promises.
    record->algorithm = nullptr;
    return HRESULT_FROM_NT(status);
  }
  const ULONG objectSize = readUlong(record->algorithm, BCRYPT_OBJECT_LENGTH, &status);
  if (!NT_SUCCESS(status)) {
    release(record);
    return HRESULT_FROM_NT(status);
  }
  // At least one byte is asked for, so an object length of 0 still yields a non-null block instead
  // of reading as E_OUTOFMEMORY.
  record->hashObject = static_cast<PUCHAR>(std::calloc(objectSize != 0 ? objectSize : 1, 1));
  if (record->hashObject == nullptr) {
    release(record);
    return E_OUTOFMEMORY;
  }
  // With the HMAC flag on the provider, the secret becomes the key. The hash object lives in
  // hashObject, which must stay allocated until release destroys the hash.
  status = BCryptCreateHash(record->algorithm, &record->hash, record->hashObject, objectSize,
                            const_cast<PUCHAR>(secret), secretSize, 0);
  if (!NT_SUCCESS(status)) {
    // A failed create leaves no hash handle to destroy, so release only closes the provider and
    // frees the object.
    record->hash = nullptr;
    release(record);
    return HRESULT_FROM_NT(status);
  }
  return S_OK;
}

HRESULT kq_hash_update(kq_hash_t* record, const UCHAR* data, ULONG size) {
  if (record == nullptr || data == nullptr || size == 0) return E_INVALIDARG;
  const NTSTATUS status = BCryptHashData(record->hash, const_cast<PUCHAR>(data), size, 0);
  return NT_SUCCESS(status) ? S_OK : HRESULT_FROM_NT(status);
}

HRESULT kq_hash_finalize(kq_hash_t* record, PUCHAR* digest, ULONG* digestSize) {
  if (record == nullptr) return E_INVALIDARG;
  HRESULT hr = S_OK;
  if ((digest == nullptr) != (digestSize == nullptr)) {
    hr = E_INVALIDARG;
  } else if (digest != nullptr) {
    NTSTATUS status = STATUS_SUCCESS;
    // The length comes from the algorithm (32 bytes for SHA-256 and HMAC-SHA-256), so the malloc'd
    // buffer fits the digest exactly.
    const ULONG length = readUlong(record->algorithm, BCRYPT_HASH_LENGTH, &status);
    PUCHAR out = nullptr;
    if (!NT_SUCCESS(status)) {
      hr = HRESULT_FROM_NT(status);
    } else if ((out = static_cast<PUCHAR>(std::malloc(length))) == nullptr) {
      hr = E_OUTOFMEMORY;
    } else if (status = BCryptFinishHash(record->hash, out, length, 0); !NT_SUCCESS(status)) {
      std::free(out);
      hr = HRESULT_FROM_NT(status);
    } else {
      *digest = out;
      *digestSize = length;
    }
  }
  // Every path reaches here, on success or failure, so the record needs kq_hash_init again before
  // any further use.
  release(record);
  return hr;
}

void kq_hash_free_digest(PUCHAR digest) { std::free(digest); }

ULONG kq_hash_digest_length(const kq_hash_t* record) {
  // After finalize or a failed init the algorithm handle is null, so this returns 0 instead of
  // querying.
  if (record == nullptr || record->algorithm == nullptr) return 0;
  NTSTATUS status = STATUS_SUCCESS;
  return readUlong(record->algorithm, BCRYPT_HASH_LENGTH, &status);
}
