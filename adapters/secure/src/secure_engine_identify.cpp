// securematcher: identification on the controller. The authenticated identification (operation 41) is the core:
// the controller matches the last touch and answers the matched template's identity value with 32 bytes of
// authentication data over the caller's nonce; the adapter finds the record with that value. Verify and Identify
// run it with a fresh random nonce; the secure identification proves its result to the caller with an HMAC.
#include <cstdlib>
#include <cstring>

#include "common/kq_sc_codes.h"
#include "src/secure_engine.h"
#include "src/secure_hash.h"
#include "secure/secure_protocol.h"

namespace secengine {

namespace {

// Key identifiers are one ULONG (4 bytes on Windows). CreateKey hands out exactly this many bytes,
// and IdentifyFeatureSetSecure accepts only this size.
constexpr ULONG kKeyIdentifierSize = sizeof(ULONG);

// Random bytes from the platform's generator.
HRESULT RandomBytes(void* buffer, ULONG size) {
  // A null algorithm handle with the system-preferred flag draws from the platform's default
  // generator; a failing NTSTATUS is turned into an HRESULT.
  const NTSTATUS status = BCryptGenRandom(nullptr, static_cast<PUCHAR>(buffer), size, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  return NT_SUCCESS(status) ? S_OK : HRESULT_FROM_NT(status);
}

// Counts one failed identification; the third in a row since activation (or the last notice) tells the driver.
void CountFailure(PWINBIO_PIPELINE pipeline) {
  SE_LOG_EVENT("Identify failure");
  // Example: the first and second failures return here. The third resets the count to 0 and
  // notifies the driver, so the sixth failure notifies again.
  if (++g_state.identifyFailures < 3) return;
  g_state.identifyFailures = 0;
  (void)kq_io_ctrl_AdapterMatch3Fail(pipeline->SensorHandle);
  SE_LOG_EVENT("Identify failure three times");
}

// The authenticated identification through the pipeline's engine interface with a fresh nonce, into the
// caller's identity, sub-factor and reject detail.
HRESULT IdentifyWithFreshNonce(PWINBIO_PIPELINE pipeline, PWINBIO_IDENTITY identity,
                               PWINBIO_BIOMETRIC_SUBTYPE subFactor, PWINBIO_REJECT_DETAIL rejectDetail) {
  // A new random nonce per call, so no two identifications ask the controller to sign the same
  // value.
  UCHAR nonce[IDENTIFY_NONCE_SIZE];
  if (const HRESULT hr = RandomBytes(nonce, sizeof nonce); FAILED(hr)) {
    KQ_LOG_E("BCryptGenRandom(..) = '%x' failed", static_cast<unsigned>(hr));
    return hr;
  }
  PUCHAR authentication = nullptr;
  SIZE_T authenticationSize = 0;
  // identifying is 1 only for the length of the inner call and is cleared whatever that call
  // returns. The authentication pointer it yields is dropped.
  pipeline->EngineContext->identifying = 1;
  const HRESULT hr = WbioEngineIdentifyFeatureSetAuthenticated(pipeline, nonce, sizeof nonce, identity, subFactor,
                                                               rejectDetail, &authentication, &authenticationSize);
  pipeline->EngineContext->identifying = 0;
  return hr;
}

// SHA-256 (no key) or HMAC-SHA-256 (key) over the parts in order, into out (32 bytes).
struct Part {
  const UCHAR* data;
  ULONG size;
};
// After a failed update the hash is still finalized, with null outputs, to release its state. A
// digest of any size other than SECURE_AUTHORIZATION_SIZE gives E_UNEXPECTED, so out needs exactly
// that much room.
HRESULT Digest(const UCHAR* key, ULONG keySize, std::initializer_list<Part> parts, UCHAR* out) {
  kq_hash_t hash{};
  HRESULT hr = kq_hash_init(&hash, key, keySize);
  if (FAILED(hr)) {
    KQ_LOG_E("kq_hash_init(..) = '%x' failed", static_cast<unsigned>(hr));
    return hr;
  }
  for (const Part& part : parts) {
    if (hr = kq_hash_update(&hash, part.data, part.size); FAILED(hr)) {
      KQ_LOG_E("kq_hash_update(..) = '%x' failed", static_cast<unsigned>(hr));
      (void)kq_hash_finalize(&hash, nullptr, nullptr);
      return hr;
    }
  }
  PUCHAR digest = nullptr;
  ULONG digestSize = 0;
  if (hr = kq_hash_finalize(&hash, &digest, &digestSize); FAILED(hr) || digestSize != SECURE_AUTHORIZATION_SIZE) {
    KQ_LOG_E("kq_hash_finalize(..) = '%x' failed", static_cast<unsigned>(hr));
    // The digest is freed on the size mismatch too, since finalize may have returned one.
    kq_hash_free_digest(digest);
    return FAILED(hr) ? hr : E_UNEXPECTED;
  }
  std::memcpy(out, digest, digestSize);
  kq_hash_free_digest(digest);
  return S_OK;
}

}  // namespace

// Clears the pointer and size even when no key is held, so it can be called any number of times.
// keyIdentifier is left untouched.
void DropKey(WINBIO_ENGINE_CONTEXT* context) {
  if (context->key != nullptr) {
    // The key is a secret of the caller: nothing of it stays in freed memory.
    volatile UCHAR* bytes = context->key;
    // Written through volatile so the zeroing is not dropped as dead stores before release.
    for (ULONGLONG i = 0; i < context->keySize; ++i) bytes[i] = 0;
    g_keyRelease(context->key);
  }
  context->key = nullptr;
  context->keySize = 0;
}

// Queries all records and asks the controller once. It then walks the result set comparing the
// first IDENTITY_VALUE_SIZE bytes of the reply with each record's identity value, and the first
// equal record wins. All outputs are reset first, so failures leave a zeroed identity and
// sub-factor 1.
HRESULT EngineAdapterIdentifyFeatureSetAuthenticated(PWINBIO_PIPELINE Pipeline, PUCHAR Nonce, SIZE_T NonceSize,
                                                     PWINBIO_IDENTITY Identity, PWINBIO_BIOMETRIC_SUBTYPE SubFactor,
                                                     PWINBIO_REJECT_DETAIL RejectDetail, PUCHAR* Authentication,
                                                     PSIZE_T AuthenticationSize) {
  if (Pipeline == nullptr || Nonce == nullptr) return SE_NULL_POINTER();
  if (Pipeline->EngineContext == nullptr) return SE_INVALID_STATE();
  if (Identity == nullptr || SubFactor == nullptr || RejectDetail == nullptr || Authentication == nullptr ||
      AuthenticationSize == nullptr)
    return SE_NULL_POINTER();
  *Authentication = nullptr;
  *AuthenticationSize = 0;
  *SubFactor = 1;
  *RejectDetail = 0;
  std::memset(Identity, 0, sizeof *Identity);
  // The controller signs the whole nonce: one the channel would cut is refused rather than signed in part.
  if (NonceSize > KQ_CHANNEL_MAX_PAYLOAD) return SE_INVALID_ARGS();

  // With no records the controller is never asked, and the miss is not counted by CountFailure.
  HRESULT hr = WbioStorageQueryByContent(Pipeline, WINBIO_SUBTYPE_ANY, nullptr, 0);
  if (hr == WINBIO_E_DATABASE_NO_RESULTS) {
    KQ_LOG_W("No records ini the database matched the query");
    return WINBIO_E_UNKNOWN_ID;
  }
  if (FAILED(hr)) {
    KQ_LOG_E("QueryByContent(..) = '%x' failed", static_cast<unsigned>(hr));
    return hr;
  }
  // The records stay in the storage's result set only for this walk.
  struct ClearOnExit {
    PWINBIO_PIPELINE pipeline;
    ~ClearOnExit() { WbioStorageClearContext(pipeline); }
  } clearOnExit{Pipeline};

  SIZE_T count = 0;
  // An empty result set returns here without counting a failure.
  if (hr = WbioStorageGetRecordCount(Pipeline, &count); FAILED(hr) || count == 0) {
    KQ_LOG_W("GetRecordCount(..) = '%x' no records", static_cast<unsigned>(hr));
    return WINBIO_E_UNKNOWN_ID;
  }
  KQ_LOG_I("Found %zu records in the result set", static_cast<size_t>(count));

  // Cleared, so no identity value or authentication from an earlier call is left in the reply.
  std::memset(g_state.identifyReply, 0, sizeof g_state.identifyReply);
  const int rc =
      kq_io_ctrl_WriteReadData(Pipeline->SensorHandle, LONG_COMMAND_TIMEOUT, KQ_SC_CMD_IDENTIFY_AUTHENTICATED, Nonce,
                               static_cast<uint16_t>(NonceSize), g_state.identifyReply, sizeof g_state.identifyReply);
  if (rc != KQ_OK) {
    KQ_LOG_E("kq_io_ctrl_WriteReadData(.., KQ_SC_CMD_IDENTIFY_AUTHENTICATED, ..) = '%x' failed",
             static_cast<unsigned>(rc));
    // A controller failure is logged as an identify failure but not counted toward the three.
    SE_LOG_EVENT("Identify failure");
    return WINBIO_E_UNKNOWN_ID;
  }

  if (hr = WbioStorageFirstRecord(Pipeline); FAILED(hr)) {
    KQ_LOG_E("FirstRecord(..) = '%x' failed", static_cast<unsigned>(hr));
    return hr;
  }
  // Bounded by count, so the walk ends even if NextRecord keeps succeeding. A failing NextRecord
  // ends it early, and both endings count one failure.
  for (SIZE_T visited = 0; visited < count; ++visited) {
    WINBIO_STORAGE_RECORD record{};
    if (hr = WbioStorageGetCurrentRecord(Pipeline, &record); FAILED(hr) || record.Identity == nullptr) {
      KQ_LOG_E("GetCurrentRecord(..) = '%x' failed", static_cast<unsigned>(hr));
      return WINBIO_E_UNKNOWN_ID;
    }
    // The reply holds the identity value followed by the authentication: bytes 0 to 31 are
    // compared, and the authentication starts at offset 32 and runs AUTHENTICATION_SIZE bytes.
    if (std::memcmp(g_state.identifyReply, IdentityValue(record.Identity), IDENTITY_VALUE_SIZE) == 0) {
      SE_LOG_EVENT("identity success, type: %d SubFactor: 0x%x", static_cast<int>(record.Identity->Type),
                   record.SubFactor);
      *Identity = *record.Identity;
      *SubFactor = record.SubFactor;
      *RejectDetail = 0;
      *Authentication = g_state.identifyReply + IDENTITY_VALUE_SIZE;
      *AuthenticationSize = AUTHENTICATION_SIZE;
      (void)kq_io_ctrl_AdapterMatchSuccess(Pipeline->SensorHandle);
      return S_OK;
    }
    if (FAILED(WbioStorageNextRecord(Pipeline))) break;
  }
  CountFailure(Pipeline);
  return WINBIO_E_UNKNOWN_ID;
}

// Refused while an enrollment is open. Payload and hash always come back empty, and any failure of
// the inner identification, including the random generator, becomes unknown ID.
HRESULT EngineAdapterIdentifyFeatureSet(PWINBIO_PIPELINE Pipeline, PWINBIO_IDENTITY Identity,
                                        PWINBIO_BIOMETRIC_SUBTYPE SubFactor, PUCHAR* PayloadBlob,
                                        PSIZE_T PayloadBlobSize, PUCHAR* HashValue, PSIZE_T HashSize,
                                        PWINBIO_REJECT_DETAIL RejectDetail) {
  if (Pipeline == nullptr || Identity == nullptr || SubFactor == nullptr || PayloadBlob == nullptr ||
      PayloadBlobSize == nullptr || HashValue == nullptr || HashSize == nullptr || RejectDetail == nullptr)
    return SE_NULL_POINTER();
  if (Pipeline->EngineContext == nullptr) return SE_INVALID_STATE();
  if (Pipeline->EngineContext->enrollmentOpen) {
    KQ_LOG_E("Enrollment in progressing ");
    return WINBIO_E_ENROLLMENT_IN_PROGRESS;
  }
  *PayloadBlob = nullptr;
  *PayloadBlobSize = 0;
  *HashValue = nullptr;
  *HashSize = 0;
  *SubFactor = 1;
  *RejectDetail = 0;
  std::memset(Identity, 0, sizeof *Identity);

  if (FAILED(IdentifyWithFreshNonce(Pipeline, Identity, SubFactor, RejectDetail))) {
    SE_LOG_EVENT("IdentifyFeatureSet no Match");
    return WINBIO_E_UNKNOWN_ID;
  }
  SE_LOG_EVENT("IdentifyFeatureSet Match");
  return S_OK;
}

// Verification runs a full identification and then compares. Match is set only when MatchIdentity
// finds the identities equal and the sub-factors are equal too.
HRESULT EngineAdapterVerifyFeatureSet(PWINBIO_PIPELINE Pipeline, PWINBIO_IDENTITY Identity,
                                      WINBIO_BIOMETRIC_SUBTYPE SubFactor, PBOOLEAN Match, PUCHAR* PayloadBlob,
                                      PSIZE_T PayloadBlobSize, PUCHAR* HashValue, PSIZE_T HashSize,
                                      PWINBIO_REJECT_DETAIL RejectDetail) {
  if (Pipeline == nullptr || Identity == nullptr || Match == nullptr || PayloadBlob == nullptr ||
      PayloadBlobSize == nullptr || HashValue == nullptr || HashSize == nullptr || RejectDetail == nullptr)
    return SE_NULL_POINTER();
  if (Pipeline->EngineContext == nullptr) return WINBIO_E_INVALID_DEVICE_STATE;
  if (Pipeline->EngineContext->enrollmentOpen) {
    KQ_LOG_E("Enrollment in progressing ");
    return WINBIO_E_ENROLLMENT_IN_PROGRESS;
  }
  // A record's sub-factor never equals NO_INFORMATION, because CommitEnrollment refuses it, so
  // such a request could never match.
  if (SubFactor == WINBIO_SUBTYPE_NO_INFORMATION) return E_INVALIDARG;
  KQ_LOG_I("Verify type: %d subfactor: %d", static_cast<int>(Identity->Type), SubFactor);
  *Match = FALSE;
  *PayloadBlob = nullptr;
  *PayloadBlobSize = 0;
  *HashValue = nullptr;
  *HashSize = 0;
  *RejectDetail = 0;

  WINBIO_IDENTITY identified{};
  WINBIO_BIOMETRIC_SUBTYPE identifiedSubFactor = 0;
  const HRESULT hr = IdentifyWithFreshNonce(Pipeline, &identified, &identifiedSubFactor, RejectDetail);
  if (FAILED(hr)) {
    SE_LOG_EVENT("Verify no Match");
    // Unknown ID and bad capture become no-match, and other failures pass through. A touch that
    // identifies someone else returns S_OK with Match false.
    return hr == WINBIO_E_UNKNOWN_ID || hr == WINBIO_E_BAD_CAPTURE ? WINBIO_E_NO_MATCH : hr;
  }
  bool same = false;
  if (SUCCEEDED(MatchIdentity(Identity, SubFactor, &identified, identifiedSubFactor, &same)) && same &&
      identifiedSubFactor == SubFactor) {
    SE_LOG_EVENT("Verify Match");
    *Match = TRUE;
  }
  return S_OK;
}

// Keeps a private heap copy of the caller's key with a random 32-bit identifier, which is copied
// into the caller's buffer and later checked by IdentifyFeatureSetSecure.
HRESULT EngineAdapterCreateKey(PWINBIO_PIPELINE Pipeline, PUCHAR Key, SIZE_T KeySize, PUCHAR KeyIdentifier,
                               SIZE_T KeyIdentifierSize, PSIZE_T ResultSize) {
  if (Pipeline == nullptr || Key == nullptr || KeyIdentifier == nullptr || ResultSize == nullptr ||
      KeyIdentifierSize == 0)
    return SE_NULL_POINTER();
  // The key is used with a 32-bit length.
  if (KeySize == 0 || KeySize > 0xFFFFFFFFu) return SE_INVALID_ARGS();
  WINBIO_ENGINE_CONTEXT* context = Pipeline->EngineContext;
  if (context == nullptr) return SE_INVALID_STATE();
  if (KeyIdentifierSize < kKeyIdentifierSize) {
    *ResultSize = kKeyIdentifierSize;
    KQ_LOG_E("The key identfier buffer is too small");
    return WINBIO_E_KEY_IDENTIFIER_BUFFER_TOO_SMALL;
  }
  // The old key is dropped before the new one is allocated, so a failed creation leaves no key at
  // all.
  DropKey(context);
  ULONG identifier = 0;
  auto* copy = static_cast<PUCHAR>(std::malloc(KeySize));
  // Freeing a null pointer does nothing, so both failure causes share one cleanup.
  if (copy == nullptr || FAILED(RandomBytes(&identifier, sizeof identifier))) {
    std::free(copy);
    KQ_LOG_E("The key cannot be creaeted");
    return WINBIO_E_KEY_CREATION_FAILED;
  }
  std::memcpy(copy, Key, KeySize);
  context->key = copy;
  context->keySize = KeySize;
  context->keyIdentifier = identifier;
  std::memcpy(KeyIdentifier, &identifier, sizeof identifier);
  *ResultSize = kKeyIdentifierSize;
  return S_OK;
}

// Checks the key identifier and runs IdentifyFeatureSet, then requires a SID identity.
// Authorization is HMAC-SHA-256 under the stored key over SHA-256(nonce, SECURE_IDENTIFY_MIX,
// SHA-256(SID bytes)).
HRESULT EngineAdapterIdentifyFeatureSetSecure(PWINBIO_PIPELINE Pipeline, PUCHAR Nonce, SIZE_T NonceSize,
                                              PUCHAR KeyIdentifier, SIZE_T KeyIdentifierSize, PWINBIO_IDENTITY Identity,
                                              PWINBIO_BIOMETRIC_SUBTYPE SubFactor, PWINBIO_REJECT_DETAIL RejectDetail,
                                              PUCHAR Authorization, PSIZE_T AuthorizationSize) {
  if (Pipeline == nullptr || Nonce == nullptr || NonceSize == 0 || KeyIdentifier == nullptr || Identity == nullptr ||
      SubFactor == nullptr || RejectDetail == nullptr || Authorization == nullptr || AuthorizationSize == nullptr)
    return SE_NULL_POINTER();
  *AuthorizationSize = 0;
  WINBIO_ENGINE_CONTEXT* context = Pipeline->EngineContext;
  if (context == nullptr) return SE_INVALID_STATE();
  // A key must be held, and the identifier must be exactly kKeyIdentifierSize bytes and equal the
  // stored one.
  if (context->key == nullptr || KeyIdentifierSize != kKeyIdentifierSize) {
    KQ_LOG_E("The key identifier is invalid");
    return WINBIO_E_INVALID_KEY_IDENTIFIER;
  }
  ULONG identifier = 0;
  std::memcpy(&identifier, KeyIdentifier, sizeof identifier);
  if (identifier != context->keyIdentifier) return WINBIO_E_INVALID_KEY_IDENTIFIER;
  // The nonce is hashed with a 32-bit length.
  if (NonceSize > 0xFFFFFFFFu) return SE_INVALID_ARGS();

  PUCHAR payload = nullptr;
  SIZE_T payloadSize = 0;
  PUCHAR hashValue = nullptr;
  SIZE_T hashSize = 0;
  HRESULT hr = EngineAdapterIdentifyFeatureSet(Pipeline, Identity, SubFactor, &payload, &payloadSize, &hashValue,
                                               &hashSize, RejectDetail);
  if (FAILED(hr)) {
    KQ_LOG_E("EngineAdapterIdentifyFeatureSet(..) = '%x' failed", static_cast<unsigned>(hr));
    return hr;
  }
  // An identity of another type is refused after the identification, and the key is kept; only a
  // completed proof drops it.
  if (Identity->Type != WINBIO_ID_TYPE_SID) {
    KQ_LOG_E("The biometric sensor driver does not support the requested data type");
    return WINBIO_E_UNSUPPORTED_DATA_TYPE;
  }
  const ULONG sidSize = Identity->Value.AccountSid.Size;
  // The size is checked against the SID maximum, so hashing reads only within Data.
  if (sidSize == 0 || sidSize > WINBIO_ACCOUNT_SID_MAX_SIZE) return SE_INVALID_ARGS();

  UCHAR h1[SECURE_AUTHORIZATION_SIZE];
  UCHAR h2[SECURE_AUTHORIZATION_SIZE];
  UCHAR result[SECURE_AUTHORIZATION_SIZE];
  // h1 hashes the SID, h2 binds nonce, mix and h1, and result is the keyed hash of h2. Any failure
  // gives E_UNEXPECTED and keeps the key.
  if (FAILED(Digest(nullptr, 0, {{Identity->Value.AccountSid.Data, sidSize}}, h1)) ||
      FAILED(Digest(nullptr, 0,
                    {{Nonce, static_cast<ULONG>(NonceSize)},
                     {SECURE_IDENTIFY_MIX.data(), static_cast<ULONG>(SECURE_IDENTIFY_MIX.size())},
                     {h1, sizeof h1}},
                    h2)) ||
      FAILED(Digest(context->key, static_cast<ULONG>(context->keySize), {{h2, sizeof h2}}, result)))
    return E_UNEXPECTED;
  std::memcpy(Authorization, result, sizeof result);
  *AuthorizationSize = sizeof result;
  // One proof per key.
  DropKey(context);
  // Zeroed with the key, so the old identifier no longer equals the stored one.
  context->keyIdentifier = 0;
  return S_OK;
}

}  // namespace secengine
