#include "front/vx_overlap_memo.h"

#include <cstring>

#include "image/vx_alloc.h"
#include "match/vx_pose.h"
#include "state/vx_quality_cfg.h"

namespace {

constexpr uint32_t kNone = 0xFFFFFFFFu;
constexpr size_t kKeyBytes = 2 * VX_SHA256_BYTES + 6 * sizeof(float) + 2 * sizeof(uint32_t);

struct Entry {
  uint8_t key[kKeyBytes];
  uint32_t chain;  // next entry of the bucket
  uint32_t newer, older;
  uint64_t* bits;
};

struct Memo {
  Entry* entries = nullptr;
  uint32_t* buckets = nullptr;  // first entry of each bucket
  uint32_t bucketMask = 0;
  uint32_t capacity = 0;
  uint32_t used = 0;
  uint32_t newest = kNone, oldest = kNone;
  uint32_t words = 0;
  uint32_t cols = 0, rows = 0;
  size_t bytes = 0;
  uint64_t hits = 0, misses = 0;
};
Memo gMemo;
uint32_t gPairLimit = 0;  // 0: the byte budget decides

uint64_t Load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

uint32_t BucketOf(const uint8_t* key) {
  uint64_t h = 0x9E3779B97F4A7C15ull;
  for (size_t i = 0; i + 8 <= kKeyBytes; i += 8) {
    h ^= Load64(key + i);
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 31;
  }
  return static_cast<uint32_t>(h) & gMemo.bucketMask;
}

// The tables for the configured frame; false when they cannot be had.
bool Ready(uint32_t cols, uint32_t rows) {
  if (gMemo.entries != nullptr && gMemo.cols == cols && gMemo.rows == rows) return true;
  VxOverlapMemoRelease();
  const uint32_t words = (cols * rows + 63) / 64;
  const size_t perPair = size_t{words} * 8 + sizeof(Entry) + 2 * sizeof(uint32_t);
  auto capacity = static_cast<uint32_t>(VX_OVERLAP_MEMO_BYTES / perPair);
  if (gPairLimit != 0 && gPairLimit < capacity) capacity = gPairLimit;
  if (words == 0 || capacity == 0) return false;
  uint32_t buckets = 1;
  while (buckets < 2 * capacity) buckets <<= 1;
  auto* entries = reinterpret_cast<Entry*>(VxSafeAlloc(static_cast<int32_t>(capacity * sizeof(Entry))));
  auto* heads = reinterpret_cast<uint32_t*>(VxSafeAlloc(static_cast<int32_t>(buckets * sizeof(uint32_t))));
  if (entries == nullptr || heads == nullptr) {
    VxSafeFree(entries);
    VxSafeFree(heads);
    return false;
  }
  std::memset(heads, 0xFF, buckets * sizeof(uint32_t));
  gMemo.entries = entries;
  gMemo.buckets = heads;
  gMemo.bucketMask = buckets - 1;
  gMemo.capacity = capacity;
  gMemo.words = words;
  gMemo.cols = cols;
  gMemo.rows = rows;
  gMemo.bytes = capacity * sizeof(Entry) + buckets * sizeof(uint32_t);
  return true;
}

void Unlink(uint32_t i) {
  Entry& e = gMemo.entries[i];
  if (e.newer != kNone)
    gMemo.entries[e.newer].older = e.older;
  else
    gMemo.newest = e.older;
  if (e.older != kNone)
    gMemo.entries[e.older].newer = e.newer;
  else
    gMemo.oldest = e.newer;
}

void PushNewest(uint32_t i) {
  Entry& e = gMemo.entries[i];
  e.newer = kNone;
  e.older = gMemo.newest;
  if (gMemo.newest != kNone) gMemo.entries[gMemo.newest].newer = i;
  gMemo.newest = i;
  if (gMemo.oldest == kNone) gMemo.oldest = i;
}

void DropFromBucket(uint32_t i) {
  uint32_t* at = &gMemo.buckets[BucketOf(gMemo.entries[i].key)];
  while (*at != i) at = &gMemo.entries[*at].chain;
  *at = gMemo.entries[i].chain;
}

// An entry to fill: a new one while there is room, else the least recently used one, taken out.
uint32_t Take() {
  if (gMemo.used < gMemo.capacity) {
    const uint32_t i = gMemo.used;
    Entry& e = gMemo.entries[i];
    e.bits = reinterpret_cast<uint64_t*>(VxSafeAlloc(static_cast<int32_t>(gMemo.words * sizeof(uint64_t))));
    if (e.bits == nullptr) return kNone;
    gMemo.bytes += gMemo.words * sizeof(uint64_t);
    ++gMemo.used;
    return i;
  }
  const uint32_t i = gMemo.oldest;
  Unlink(i);
  DropFromBucket(i);
  return i;
}

void OrInto(uint64_t* bits, const uint64_t* set, uint32_t words) {
  for (uint32_t w = 0; w < words; ++w) bits[w] |= set[w];
}

}  // namespace

VxMaskDigest VxDigestMask(const ST_SubTemplate* t) {
  VxMaskDigest d;
  if (t == nullptr || t->templatePixValid == nullptr) return d;
  const uint32_t bytes = (VxCfgImageCols() * VxCfgImageRows() + 7) / 8;
  if (bytes > t->maskBufSize) return d;
  VxSha256Of(t->templatePixValid, bytes, d.bytes);
  d.ok = true;
  return d;
}

bool VxOverlapMemoOr(const ST_SubTemplate* a, const VxMaskDigest& aKey, const ST_SubTemplate* b,
                     const VxMaskDigest& bKey, const ST_HMatrix* pose, uint64_t* bits, uint64_t* scratch) {
  if (a == nullptr || b == nullptr || pose == nullptr || bits == nullptr || scratch == nullptr) return false;
  const uint32_t cols = VxCfgImageCols(), rows = VxCfgImageRows();
  const uint32_t words = (cols * rows + 63) / 64;
  if (!aKey.ok || !bKey.ok || !Ready(cols, rows)) {
    std::memset(scratch, 0, words * sizeof(uint64_t));
    if (!VxOverlapBits(a, b, pose, scratch)) return false;
    OrInto(bits, scratch, words);
    return true;
  }
  uint8_t key[kKeyBytes];
  std::memcpy(key, aKey.bytes, VX_SHA256_BYTES);
  std::memcpy(key + VX_SHA256_BYTES, bKey.bytes, VX_SHA256_BYTES);
  std::memcpy(key + 2 * VX_SHA256_BYTES, pose->m, 6 * sizeof(float));
  std::memcpy(key + 2 * VX_SHA256_BYTES + 6 * sizeof(float), &cols, sizeof cols);
  std::memcpy(key + 2 * VX_SHA256_BYTES + 6 * sizeof(float) + sizeof cols, &rows, sizeof rows);
  const uint32_t bucket = BucketOf(key);
  for (uint32_t i = gMemo.buckets[bucket]; i != kNone; i = gMemo.entries[i].chain) {
    if (std::memcmp(gMemo.entries[i].key, key, kKeyBytes) != 0) continue;
    ++gMemo.hits;
    Unlink(i);
    PushNewest(i);
    OrInto(bits, gMemo.entries[i].bits, words);
    return true;
  }
  ++gMemo.misses;
  std::memset(scratch, 0, words * sizeof(uint64_t));
  if (!VxOverlapBits(a, b, pose, scratch)) return false;  // both masks are there: not reached
  OrInto(bits, scratch, words);
  const uint32_t i = Take();
  if (i == kNone) return true;
  Entry& e = gMemo.entries[i];
  std::memcpy(e.key, key, kKeyBytes);
  std::memcpy(e.bits, scratch, words * sizeof(uint64_t));
  e.chain = gMemo.buckets[bucket];
  gMemo.buckets[bucket] = i;
  PushNewest(i);
  return true;
}

void VxOverlapMemoRelease() {
  // Sets and keys were computed from template data: zeroed before they go back.
  for (uint32_t i = 0; i < gMemo.used; ++i) {
    std::memset(gMemo.entries[i].bits, 0, gMemo.words * sizeof(uint64_t));
    VxSafeFree(gMemo.entries[i].bits);
  }
  if (gMemo.entries != nullptr) std::memset(gMemo.entries, 0, gMemo.capacity * sizeof(Entry));
  VxSafeFree(gMemo.entries);
  VxSafeFree(gMemo.buckets);
  gMemo = Memo{};
}

void VxOverlapMemoLimit(uint32_t pairs) {
  VxOverlapMemoRelease();
  gPairLimit = pairs;
}

VxOverlapMemoStats VxOverlapMemoGetStats() {
  VxOverlapMemoStats s;
  s.hits = gMemo.hits;
  s.misses = gMemo.misses;
  s.entries = gMemo.used;
  s.capacity = gMemo.capacity;
  s.bytes = gMemo.bytes;
  return s;
}
