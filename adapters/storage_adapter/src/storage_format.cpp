#include "storage_format.h"

#include "kq_log.h"

namespace kqstore {

std::u16string SiblingPath(const std::u16string& databasePath, const std::u16string& extension) {
  auto isSeparator = [](char16_t c) { return c == u'\\' || c == u'/' || c == u':'; };
  std::u16string result = databasePath;
  const size_t n = databasePath.size();
  bool replace = n > 4 && databasePath[n - 4] == u'.' && !isSeparator(databasePath[n - 5]);
  for (size_t i = n >= 3 ? n - 3 : 0; replace && i < n; ++i) {
    if (isSeparator(databasePath[i]) || databasePath[i] == u'.') replace = false;
  }
  if (replace) {
    std::u16string current = databasePath.substr(n - 4);
    std::u16string wanted = extension;
    for (auto* s : {&current, &wanted})
      for (auto& c : *s)
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    if (current == wanted) replace = false;
  }
  if (replace) {
    result.resize(n - 4);
  }
  result += extension;
  if (n == 0 || result.size() >= kMaxPathChars) return {};
  return result;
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
