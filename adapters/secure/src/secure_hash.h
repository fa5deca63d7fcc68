// SHA-256 and HMAC-SHA-256 over the CNG primitives.
//
//   kq_hash_t h{};
//   kq_hash_init(&h, key, keySize);        // plain SHA-256 with a null secret and a size of 0
//   kq_hash_update(&h, data, size);        // as often as needed
//   kq_hash_finalize(&h, &digest, &size);  // then kq_hash_free_digest(digest)
// kq_hash_finalize always releases the record, also when it fails or is given no outputs.
#pragma once

#include "platform/windows.h"

struct kq_hash_t {
  BCRYPT_ALG_HANDLE algorithm;
  BCRYPT_HASH_HANDLE hash;
  PUCHAR hashObject;
};

// E_INVALIDARG without a record, or when exactly one of secret and secretSize is given; E_OUTOFMEMORY; a CNG
// failure as HRESULT_FROM_NT of its status. On failure the record is left empty.
HRESULT kq_hash_init(kq_hash_t* record, const UCHAR* secret, ULONG secretSize);
// E_INVALIDARG for a missing record or data, or a size of 0.
HRESULT kq_hash_update(kq_hash_t* record, const UCHAR* data, ULONG size);
// With both outputs: the digest (free it with kq_hash_free_digest) and its size. With neither: only releases.
// E_INVALIDARG when only one is given.
HRESULT kq_hash_finalize(kq_hash_t* record, PUCHAR* digest, ULONG* digestSize);
void kq_hash_free_digest(PUCHAR digest);
// The digest length of the record's algorithm; 0 when it cannot be read.
ULONG kq_hash_digest_length(const kq_hash_t* record);
