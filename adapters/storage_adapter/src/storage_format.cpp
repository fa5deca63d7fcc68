#include "src/storage_format.h"

#include "common/kq_log.h"

namespace kqstore {

std::u16string SiblingPath(const std::u16string& databasePath, const std::u16string& extension) {
  if (databasePath.empty() || databasePath.size() + extension.size() >= kMaxPathChars) return {};
  return databasePath + extension;
}

size_t PathLength(LPCWSTR path, size_t limit) {
  size_t n = 0;
  while (n <= limit && path[n] != 0) ++n;
  return n;
}

Sha256::~Sha256() { release(); }

void Sha256::release() {
  if (hash_) BCryptDestroyHash(hash_);
  if (algorithm_) BCryptCloseAlgorithmProvider(algorithm_, 0);
  hash_ = nullptr;
  algorithm_ = nullptr;
  object_.reset();
}

NTSTATUS Sha256::begin() {
  release();
  NTSTATUS status = BCryptOpenAlgorithmProvider(&algorithm_, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
  if (status != STATUS_SUCCESS) {
    KQ_LOG_E("BCryptOpenAlgorithmProvider err: %d", status);
    algorithm_ = nullptr;
    return status;
  }
  ULONG objectLength = 0, digestLength = 0, got = 0;
  status = BCryptGetProperty(algorithm_, BCRYPT_OBJECT_LENGTH, reinterpret_cast<PUCHAR>(&objectLength),
                             sizeof(objectLength), &got, 0);
  if (status == STATUS_SUCCESS)
    status = BCryptGetProperty(algorithm_, BCRYPT_HASH_LENGTH, reinterpret_cast<PUCHAR>(&digestLength),
                               sizeof(digestLength), &got, 0);
  if (status != STATUS_SUCCESS) {
    KQ_LOG_E("BCryptGetProperty err: %d", status);
    release();
    return status;
  }
  if (digestLength > kDigestSize) {
    release();
    return STATUS_INVALID_PARAMETER;
  }
  if (!object_.allocate(objectLength)) {
    release();
    return STATUS_NO_MEMORY;
  }
  status = BCryptCreateHash(algorithm_, &hash_, object_.data(), objectLength, nullptr, 0, 0);
  if (status != STATUS_SUCCESS) {
    KQ_LOG_E("BCryptCreateHash err: %d", status);
    hash_ = nullptr;
    release();
  }
  return status;
}

NTSTATUS Sha256::duplicate(Sha256* into) const {
  into->release();
  NTSTATUS status = BCryptOpenAlgorithmProvider(&into->algorithm_, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
  if (status != STATUS_SUCCESS) {
    into->algorithm_ = nullptr;
    return status;
  }
  if (!into->object_.allocate(object_.size())) {
    into->release();
    return STATUS_NO_MEMORY;
  }
  status = BCryptDuplicateHash(hash_, &into->hash_, into->object_.data(), static_cast<ULONG>(object_.size()), 0);
  if (status != STATUS_SUCCESS) {
    KQ_LOG_E("BCryptDuplicateHash err: %d", status);
    into->hash_ = nullptr;
    into->release();
  }
  return status;
}

NTSTATUS Sha256::update(const void* data, ULONG size) {
  NTSTATUS status = BCryptHashData(hash_, static_cast<PUCHAR>(const_cast<void*>(data)), size, 0);
  if (status != STATUS_SUCCESS) KQ_LOG_E("BCryptHashData err: %d", status);
  return status;
}

NTSTATUS Sha256::finish(BYTE (&digest)[kDigestSize]) {
  NTSTATUS status = BCryptFinishHash(hash_, digest, kDigestSize, 0);
  if (status != STATUS_SUCCESS) KQ_LOG_E("BCryptFinishHash err: %d", status);
  release();
  return status;
}

}  // namespace kqstore
