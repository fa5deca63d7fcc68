// CNG primitives over OpenSSL: SHA-256 and HMAC-SHA-256 hashes, AES keys in CBC mode, random bytes; and the local
// heap (LocalAlloc/LocalFree).
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string_view>
#include <vector>

#include "platform/win_crypt.h"

namespace {

// Object sizes reported through "ObjectLength". The state lives in our own objects; a caller-supplied object
// buffer is only checked for its size.
constexpr ULONG kHashObjectLength = 256;
// Size reported as ObjectLength for AES algorithm handles; BCryptImportKey only checks a caller's
// key object buffer against it and keeps the key bytes in a KeyObject.
constexpr ULONG kKeyObjectLength = 512;
// Digest size of SHA-256 and of HMAC-SHA-256; BCryptFinishHash requires an output of exactly this
// many bytes.
constexpr ULONG kSha256Length = 32;
// AES block size: the only IV length accepted, the padding unit and the size of the chaining value
// written back to the IV.
constexpr ULONG kAesBlock = 16;

// Tag stored in every object so that FindAs can check a handle's type with a plain field compare.
enum class Kind { Algorithm, Hash, Key };

struct CngObject {
  explicit CngObject(Kind k) : kind(k) {}
  // Virtual so that Release, which deletes through a CngObject pointer, runs the derived
  // destructors that free the OpenSSL contexts and wipe key bytes.
  virtual ~CngObject() = default;
  Kind kind;
};

struct AlgorithmObject : CngObject {
  AlgorithmObject() : CngObject(Kind::Algorithm) {}
  // BCryptOpenAlgorithmProvider only sets hmac when aes stays false, so the two are never both
  // true.
  bool aes = false;   // else SHA-256
  bool hmac = false;  // SHA-256 keyed
};

struct HashObject : CngObject {
  HashObject() : CngObject(Kind::Hash) {}
  ~HashObject() override {
    EVP_MD_CTX_free(md);
    EVP_MAC_CTX_free(mac);
  }
  // Exactly one of md (plain SHA-256) or mac (HMAC) is set on a registered hash; the other stays
  // null and freeing null is a no-op.
  EVP_MD_CTX* md = nullptr;
  EVP_MAC_CTX* mac = nullptr;
  // Set by BCryptFinishHash; after that the hash only accepts BCryptDestroyHash.
  bool finished = false;
};

struct KeyObject : CngObject {
  KeyObject() : CngObject(Kind::Key) {}
  // Wipes the raw AES key before the vector's memory is released.
  ~KeyObject() override { OPENSSL_cleanse(key.data(), key.size()); }
  std::vector<unsigned char> key;
};

// Live objects: a handle is only followed when it is one of them.
struct Registry {
  std::mutex mutex;
  std::set<const void*> live;
};
Registry& Objects() {
  // Allocated once and never destroyed, so it stays usable during process exit while other static
  // destructors may still release handles.
  static Registry* r = new Registry();
  return *r;
}

template <class T>
T* Register(T* object) {
  Registry& r = Objects();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.live.insert(object);
  return object;
}

// The handle's address is looked up in the set before any cast, so a stale, freed or foreign
// pointer yields nullptr instead of being dereferenced.
CngObject* Find(const void* handle) {
  if (!handle) return nullptr;
  Registry& r = Objects();
  std::lock_guard<std::mutex> lock(r.mutex);
  return r.live.count(handle) ? static_cast<CngObject*>(const_cast<void*>(handle)) : nullptr;
}

template <class T>
T* FindAs(const void* handle, Kind kind) {
  CngObject* o = Find(handle);
  // Kind check: a key handle passed where a hash is expected is treated as invalid rather than
  // cast to the wrong type.
  return o && o->kind == kind ? static_cast<T*>(o) : nullptr;
}

// The handle leaves the set under the lock before deletion, so a concurrent Find cannot return it
// once it is being destroyed.
void Release(CngObject* object) {
  {
    Registry& r = Objects();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.live.erase(object);
  }
  delete object;
}

bool Is(LPCWSTR text, const char16_t* name) { return text && std::u16string_view(text) == std::u16string_view(name); }

// Reports the required size in *result even when output is null, so callers can probe first: a
// null output gives 4 and success, a 2-byte buffer gives 4 and STATUS_BUFFER_TOO_SMALL.
NTSTATUS PutUlong(ULONG value, PUCHAR output, ULONG outputSize, ULONG* result) {
  if (!result) return STATUS_INVALID_PARAMETER;
  *result = sizeof(ULONG);
  if (!output) return STATUS_SUCCESS;
  if (outputSize < sizeof(ULONG)) return STATUS_BUFFER_TOO_SMALL;
  std::memcpy(output, &value, sizeof value);
  return STATUS_SUCCESS;
}

// Key length picks the cipher; any length but 16, 24 or 32 gives nullptr, which BCryptImportKey
// uses to reject the key.
const EVP_CIPHER* AesCbc(std::size_t keySize) {
  switch (keySize) {
    case 16: return EVP_aes_128_cbc();
    case 24: return EVP_aes_192_cbc();
    case 32: return EVP_aes_256_cbc();
    default: return nullptr;
  }
}

NTSTATUS AesCbcRun(bool encrypt, BCRYPT_KEY_HANDLE keyHandle, PUCHAR input, ULONG inputSize, PUCHAR iv, ULONG ivSize,
                   PUCHAR output, ULONG outputSize, ULONG* result, ULONG flags) {
  auto* key = FindAs<KeyObject>(keyHandle, Kind::Key);
  if (!key) return STATUS_INVALID_HANDLE;
  if (!result || (inputSize > 0 && !input) || !iv || ivSize != kAesBlock || (flags & ~BCRYPT_BLOCK_PADDING))
    return STATUS_INVALID_PARAMETER;
  const bool padding = (flags & BCRYPT_BLOCK_PADDING) != 0;
  // Without padding, and for any decryption, input must be whole blocks: 20 bytes fail, 32 pass.
  if ((!padding || !encrypt) && inputSize % kAesBlock != 0) return STATUS_INVALID_BUFFER_SIZE;
  // Padded encryption always adds a block: 20 bytes need (1+1)*16 = 32, and 32 bytes need 48.
  // Otherwise the output is at most the input size.
  const ULONG needed = encrypt && padding ? (inputSize / kAesBlock + 1) * kAesBlock : inputSize;
  if (!output) {
    *result = needed;
    return STATUS_SUCCESS;
  }
  // Padded decryption skips this check because its plaintext is shorter than its input; the real
  // length is checked against outputSize after the run.
  if (outputSize < needed && (encrypt || !padding)) return STATUS_BUFFER_TOO_SMALL;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (!ctx) return STATUS_NO_MEMORY;
  // Scratch buffer with one spare block, since OpenSSL may write up to a block beyond the input
  // during update and final; output is copied from here only after its length fits.
  std::vector<unsigned char> out(static_cast<std::size_t>(needed) + kAesBlock);
  int len1 = 0, len2 = 0;
  bool ok = EVP_CipherInit_ex(ctx, AesCbc(key->key.size()), nullptr, key->key.data(), iv, encrypt ? 1 : 0) == 1 &&
            EVP_CIPHER_CTX_set_padding(ctx, padding ? 1 : 0) == 1 &&
            EVP_CipherUpdate(ctx, out.data(), &len1, input, static_cast<int>(inputSize)) == 1 &&
            EVP_CipherFinal_ex(ctx, out.data() + len1, &len2) == 1;
  EVP_CIPHER_CTX_free(ctx);
  NTSTATUS status = STATUS_SUCCESS;
  if (!ok) {
    status = STATUS_DATA_ERROR;
  } else if (static_cast<ULONG>(len1 + len2) > outputSize) {
    status = STATUS_BUFFER_TOO_SMALL;
  } else {
    const ULONG produced = static_cast<ULONG>(len1 + len2);
    // The chaining value for the next call: the last ciphertext block.
    if (inputSize >= kAesBlock || encrypt) {
      // For decryption the last ciphertext block comes from the input. It is saved in next before
      // output is written, because output may be the same buffer as input.
      const unsigned char* lastCipher = encrypt ? out.data() + produced - kAesBlock : input + inputSize - kAesBlock;
      unsigned char next[kAesBlock];
      std::memcpy(next, lastCipher, kAesBlock);
      std::memcpy(output, out.data(), produced);
      // Writing the last ciphertext block back into the IV lets a following call on the same IV
      // buffer continue the same CBC chain.
      std::memcpy(iv, next, kAesBlock);
    }
    *result = produced;
  }
  // The scratch buffer held plaintext, so it is wiped before it is freed on every path.
  OPENSSL_cleanse(out.data(), out.size());
  return status;
}

}  // namespace

NTSTATUS BCryptOpenAlgorithmProvider(BCRYPT_ALG_HANDLE* algorithm, LPCWSTR algId, LPCWSTR implementation, ULONG flags) {
  if (!algorithm || !algId) return STATUS_INVALID_PARAMETER;
  *algorithm = nullptr;
  // A null implementation or the primitive provider name is accepted; any other name gives
  // STATUS_NOT_FOUND.
  if (implementation && !Is(implementation, MS_PRIMITIVE_PROVIDER)) return STATUS_NOT_FOUND;
  if (flags & ~BCRYPT_ALG_HANDLE_HMAC_FLAG) return STATUS_INVALID_PARAMETER;
  auto* object = new AlgorithmObject();
  // SHA-256 may carry the HMAC flag; AES is accepted only with no flags; any other algorithm id is
  // STATUS_NOT_FOUND.
  if (Is(algId, BCRYPT_SHA256_ALGORITHM)) {
    object->hmac = (flags & BCRYPT_ALG_HANDLE_HMAC_FLAG) != 0;
  } else if (Is(algId, BCRYPT_AES_ALGORITHM) && flags == 0) {
    object->aes = true;
  } else {
    delete object;
    return STATUS_NOT_FOUND;
  }
  *algorithm = Register(object);
  return STATUS_SUCCESS;
}

NTSTATUS BCryptCloseAlgorithmProvider(BCRYPT_ALG_HANDLE algorithm, ULONG) {
  auto* object = FindAs<AlgorithmObject>(algorithm, Kind::Algorithm);
  if (!object) return STATUS_INVALID_HANDLE;
  Release(object);
  return STATUS_SUCCESS;
}

NTSTATUS BCryptGetProperty(BCRYPT_HANDLE handle, LPCWSTR property, PUCHAR output, ULONG outputSize, ULONG* result,
                           ULONG) {
  CngObject* object = Find(handle);
  if (!object) return STATUS_INVALID_HANDLE;
  if (!property) return STATUS_INVALID_PARAMETER;
  bool aes = false;
  if (object->kind == Kind::Algorithm) aes = static_cast<AlgorithmObject*>(object)->aes;
  if (object->kind == Kind::Key) aes = true;
  // ObjectLength is answered only for algorithm handles; hash and key handles fall through to
  // later properties or STATUS_NOT_SUPPORTED.
  if (Is(property, BCRYPT_OBJECT_LENGTH) && object->kind == Kind::Algorithm)
    return PutUlong(aes ? kKeyObjectLength : kHashObjectLength, output, outputSize, result);
  if (Is(property, BCRYPT_HASH_LENGTH) && !aes) return PutUlong(kSha256Length, output, outputSize, result);
  // 64 is SHA-256's input block size; key handles and AES algorithm handles report 16.
  if (Is(property, BCRYPT_BLOCK_LENGTH)) return PutUlong(aes ? kAesBlock : 64, output, outputSize, result);
  return STATUS_NOT_SUPPORTED;
}

NTSTATUS BCryptSetProperty(BCRYPT_HANDLE handle, LPCWSTR property, PUCHAR input, ULONG inputSize, ULONG) {
  auto* object = FindAs<AlgorithmObject>(handle, Kind::Algorithm);
  if (!object) return STATUS_INVALID_HANDLE;
  if (!property || !input) return STATUS_INVALID_PARAMETER;
  // Only the chaining mode of an AES handle can be set. The value is compared but not stored,
  // because AesCbcRun always uses CBC.
  if (!object->aes || !Is(property, BCRYPT_CHAINING_MODE)) return STATUS_NOT_SUPPORTED;
  // The value is a UTF-16 name, with or without its terminating zero.
  std::u16string_view value(reinterpret_cast<const char16_t*>(input), inputSize / sizeof(char16_t));
  // Example: a 4-character name sent with its terminator has inputSize 10, giving 5 units cut back
  // to 4 at the zero.
  if (const auto zero = value.find(u'\0'); zero != std::u16string_view::npos) value = value.substr(0, zero);
  return value == std::u16string_view(BCRYPT_CHAIN_MODE_CBC) ? STATUS_SUCCESS : STATUS_NOT_SUPPORTED;
}

NTSTATUS BCryptCreateHash(BCRYPT_ALG_HANDLE algorithm, BCRYPT_HASH_HANDLE* hash, PUCHAR hashObject,
                          ULONG hashObjectSize, PUCHAR secret, ULONG secretSize, ULONG) {
  auto* alg = FindAs<AlgorithmObject>(algorithm, Kind::Algorithm);
  if (!alg || alg->aes) return STATUS_INVALID_HANDLE;
  if (!hash) return STATUS_INVALID_PARAMETER;
  *hash = nullptr;
  // A caller-supplied hash object buffer is only size-checked; the state lives in the HashObject.
  if (hashObject && hashObjectSize < kHashObjectLength) return STATUS_BUFFER_TOO_SMALL;
  if (secretSize > 0 && !secret) return STATUS_INVALID_PARAMETER;
  // A plain SHA-256 handle rejects any secret, even a non-null pointer with size 0.
  if (!alg->hmac && (secret || secretSize > 0)) return STATUS_INVALID_PARAMETER;
  auto* object = new HashObject();
  bool ok;
  if (alg->hmac) {
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    object->mac = mac ? EVP_MAC_CTX_new(mac) : nullptr;
    // Freed right after creating the context, which keeps its own reference to the fetched MAC.
    EVP_MAC_free(mac);
    // A writable array because OSSL_PARAM_construct_utf8_string takes a non-const pointer; the 0
    // length lets OpenSSL measure the string.
    char digest[] = "SHA256";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0), OSSL_PARAM_END};
    static const unsigned char kEmpty[1] = {0};
    // An empty secret passes kEmpty with length 0 so that EVP_MAC_init gets a non-null key
    // pointer.
    ok = object->mac && EVP_MAC_init(object->mac, secretSize ? secret : kEmpty, secretSize, params) == 1;
  } else {
    object->md = EVP_MD_CTX_new();
    ok = object->md && EVP_DigestInit_ex(object->md, EVP_sha256(), nullptr) == 1;
  }
  // Any OpenSSL failure here, including a failed fetch, is reported as STATUS_NO_MEMORY and the
  // half-built object is deleted before registration.
  if (!ok) {
    delete object;
    return STATUS_NO_MEMORY;
  }
  *hash = Register(object);
  return STATUS_SUCCESS;
}

NTSTATUS BCryptHashData(BCRYPT_HASH_HANDLE hash, PUCHAR input, ULONG inputSize, ULONG) {
  auto* object = FindAs<HashObject>(hash, Kind::Hash);
  if (!object || object->finished) return STATUS_INVALID_HANDLE;
  if (inputSize > 0 && !input) return STATUS_INVALID_PARAMETER;
  // Empty input succeeds without calling OpenSSL, so a null input with size 0 is fine.
  if (inputSize == 0) return STATUS_SUCCESS;
  const bool ok = object->mac ? EVP_MAC_update(object->mac, input, inputSize) == 1
                              : EVP_DigestUpdate(object->md, input, inputSize) == 1;
  return ok ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

NTSTATUS BCryptFinishHash(BCRYPT_HASH_HANDLE hash, PUCHAR output, ULONG outputSize, ULONG) {
  auto* object = FindAs<HashObject>(hash, Kind::Hash);
  if (!object || object->finished) return STATUS_INVALID_HANDLE;
  if (!output || outputSize != kSha256Length) return STATUS_INVALID_PARAMETER;
  bool ok;
  if (object->mac) {
    std::size_t len = 0;
    ok = EVP_MAC_final(object->mac, output, &len, outputSize) == 1 && len == kSha256Length;
  } else {
    unsigned int len = 0;
    ok = EVP_DigestFinal_ex(object->md, output, &len) == 1 && len == kSha256Length;
  }
  // Marked finished even when finalizing failed, so the handle can afterwards only be destroyed.
  object->finished = true;
  return ok ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

NTSTATUS BCryptDuplicateHash(BCRYPT_HASH_HANDLE hash, BCRYPT_HASH_HANDLE* newHash, PUCHAR hashObject,
                             ULONG hashObjectSize, ULONG) {
  auto* object = FindAs<HashObject>(hash, Kind::Hash);
  // A finished hash cannot be duplicated; the copy gets independent state that later
  // BCryptHashData calls on either handle do not share.
  if (!object || object->finished) return STATUS_INVALID_HANDLE;
  if (!newHash) return STATUS_INVALID_PARAMETER;
  *newHash = nullptr;
  if (hashObject && hashObjectSize < kHashObjectLength) return STATUS_BUFFER_TOO_SMALL;
  auto* copy = new HashObject();
  bool ok;
  if (object->mac) {
    copy->mac = EVP_MAC_CTX_dup(object->mac);
    ok = copy->mac != nullptr;
  } else {
    copy->md = EVP_MD_CTX_new();
    ok = copy->md && EVP_MD_CTX_copy_ex(copy->md, object->md) == 1;
  }
  if (!ok) {
    delete copy;
    return STATUS_NO_MEMORY;
  }
  *newHash = Register(copy);
  return STATUS_SUCCESS;
}

NTSTATUS BCryptDestroyHash(BCRYPT_HASH_HANDLE hash) {
  // Finished hashes are accepted here, unlike in the other hash calls.
  auto* object = FindAs<HashObject>(hash, Kind::Hash);
  if (!object) return STATUS_INVALID_HANDLE;
  Release(object);
  return STATUS_SUCCESS;
}

NTSTATUS BCryptImportKey(BCRYPT_ALG_HANDLE algorithm, BCRYPT_KEY_HANDLE importKey, LPCWSTR blobType,
                         BCRYPT_KEY_HANDLE* key, PUCHAR keyObject, ULONG keyObjectSize, PUCHAR input, ULONG inputSize,
                         ULONG) {
  auto* alg = FindAs<AlgorithmObject>(algorithm, Kind::Algorithm);
  if (!alg || !alg->aes) return STATUS_INVALID_HANDLE;
  // Wrapping with another key is not supported: importKey must be null.
  if (!key || importKey || !input) return STATUS_INVALID_PARAMETER;
  *key = nullptr;
  if (!Is(blobType, BCRYPT_KEY_DATA_BLOB)) return STATUS_NOT_SUPPORTED;
  if (keyObject && keyObjectSize < kKeyObjectLength) return STATUS_BUFFER_TOO_SMALL;
  BCRYPT_KEY_DATA_BLOB_HEADER header{};
  if (inputSize < sizeof header) return STATUS_INVALID_PARAMETER;
  std::memcpy(&header, input, sizeof header);
  // The blob is the header followed by cbKeyData key bytes, and only 16, 24 or 32 are accepted.
  // The subtraction cannot wrap because inputSize was checked against the header size above;
  // trailing bytes beyond the key are ignored.
  if (header.dwMagic != BCRYPT_KEY_DATA_BLOB_MAGIC || header.dwVersion != BCRYPT_KEY_DATA_BLOB_VERSION1 ||
      !AesCbc(header.cbKeyData) || inputSize - sizeof header < header.cbKeyData)
    return STATUS_INVALID_PARAMETER;
  auto* object = new KeyObject();
  object->key.assign(input + sizeof header, input + sizeof header + header.cbKeyData);
  *key = Register(object);
  return STATUS_SUCCESS;
}

NTSTATUS BCryptDestroyKey(BCRYPT_KEY_HANDLE key) {
  auto* object = FindAs<KeyObject>(key, Kind::Key);
  if (!object) return STATUS_INVALID_HANDLE;
  Release(object);
  return STATUS_SUCCESS;
}

NTSTATUS BCryptEncrypt(BCRYPT_KEY_HANDLE key, PUCHAR input, ULONG inputSize, void* paddingInfo, PUCHAR iv, ULONG ivSize,
                       PUCHAR output, ULONG outputSize, ULONG* result, ULONG flags) {
  // Padding info is rejected because only block padding through flags is handled, never a padding
  // scheme structure.
  if (paddingInfo) return STATUS_INVALID_PARAMETER;
  return AesCbcRun(true, key, input, inputSize, iv, ivSize, output, outputSize, result, flags);
}

NTSTATUS BCryptDecrypt(BCRYPT_KEY_HANDLE key, PUCHAR input, ULONG inputSize, void* paddingInfo, PUCHAR iv, ULONG ivSize,
                       PUCHAR output, ULONG outputSize, ULONG* result, ULONG flags) {
  if (paddingInfo) return STATUS_INVALID_PARAMETER;
  return AesCbcRun(false, key, input, inputSize, iv, ivSize, output, outputSize, result, flags);
}

NTSTATUS BCryptGenRandom(BCRYPT_ALG_HANDLE algorithm, PUCHAR buffer, ULONG bufferSize, ULONG flags) {
  // Only the system RNG is served, so the algorithm handle must be null and the flag must be
  // exactly BCRYPT_USE_SYSTEM_PREFERRED_RNG.
  if (algorithm || flags != BCRYPT_USE_SYSTEM_PREFERRED_RNG || (bufferSize > 0 && !buffer))
    return STATUS_INVALID_PARAMETER;
  if (bufferSize == 0) return STATUS_SUCCESS;
  return RAND_bytes(buffer, static_cast<int>(bufferSize)) == 1 ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

HLOCAL LocalAlloc(UINT flags, SIZE_T bytes) {
  // A zero-byte request becomes one byte so that a successful call returns a distinct non-null
  // pointer.
  const std::size_t size = bytes ? bytes : 1;
  // LMEM_ZEROINIT selects calloc for zeroed memory; every other flag bit is ignored.
  return (flags & LMEM_ZEROINIT) ? std::calloc(1, size) : std::malloc(size);
}

HLOCAL LocalFree(HLOCAL memory) {
  std::free(memory);
  // Null is the success return, matching LocalFree, which returns the handle only on failure.
  return nullptr;
}
