#include "front/vx_overlap_memo.h"

#include <bit>
#include <cstring>

#include "image/vx_alloc.h"
#include "match/vx_pose.h"
#include "state/vx_quality_cfg.h"

namespace {

constexpr uint32_t kNone = 0xFFFFFFFFu;
constexpr size_t kKeyBytes = 2 * VX_SHA256_BYTES + 6 * sizeof(float) + 2 * sizeof(uint32_t);
// What VxSafeAlloc asks of the heap beyond the size it is given (alignment and the raw address).
constexpr size_t kBlockOverhead = 24;
constexpr uint32_t kChunkEntries = 512;
constexpr uint32_t kMaxChunks = 1024;
constexpr uint32_t kFirstBuckets = 1024;
// The most pairs a change notes: every pair of a full finger.
constexpr uint32_t kMaxNoted = VX_MAX_SUBTEMPLATES * (VX_MAX_SUBTEMPLATES - 1) / 2;
// A kept set's form: row runs, or (this bit set in Entry::size) the bits themselves.
constexpr uint32_t kBitsForm = 0x80000000u;
// Row runs: a 4-byte head (the first row, the row count, 16 bits each), then per row either one run
// (its first column, its length; 0, 0 for none) or kManyRuns, the run count and the runs. Columns
// below kManyRuns only.
constexpr uint8_t kManyRuns = 0xFF;
constexpr size_t kRunsHead = 4;
constexpr size_t kRunsBuffer = 4096;

struct Entry {
  uint8_t key[kKeyBytes];
  uint32_t chain;  // next entry of the bucket, or of the free list
  uint32_t newer, older;
  uint32_t hash;
  uint32_t mark;  // 2 x change: noted by that change; 2 x change + 1: used since it began
  uint32_t size;  // bytes of the kept set (kBitsForm: the bits)
  uint8_t* set;   // null: a free entry
};
static_assert(sizeof(Entry) == 128, "an entry is 128 bytes");

constexpr size_t kChunkBytes = kChunkEntries * sizeof(Entry);

struct Memo {
  Entry* chunks[kMaxChunks] = {};
  uint32_t slots = 0;  // entries made
  uint32_t fresh = 0;  // entries below it have been used
  uint32_t freeList = kNone;
  uint32_t* buckets = nullptr;  // first entry of each bucket
  uint32_t bucketCount = 0;
  uint32_t used = 0;
  uint32_t newest = kNone, oldest = kNone;
  uint32_t words = 0;
  uint32_t cols = 0, rows = 0;
  bool ready = false;
  uint32_t change = 0;
  uint32_t noted[kMaxNoted] = {};  // the entries the change noted
  uint32_t notedCount = 0;
  size_t bytes = 0, setBytes = 0;
  uint64_t hits = 0, misses = 0, evicted = 0, retired = 0;
};
Memo gMemo;
uint32_t gPairLimit = 0;  // 0: the byte budget decides

Entry& At(uint32_t i) { return gMemo.chunks[i / kChunkEntries][i % kChunkEntries]; }

uint64_t Load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

uint32_t HashOf(const uint8_t* key) {
  uint64_t h = 0x9E3779B97F4A7C15ull;
  for (size_t i = 0; i + 8 <= kKeyBytes; i += 8) {
    h ^= Load64(key + i);
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 31;
  }
  return static_cast<uint32_t>(h);
}

void MakeKey(const VxMaskDigest& aKey, const VxMaskDigest& bKey, const ST_HMatrix* pose, uint32_t cols, uint32_t rows,
             uint8_t* key) {
  std::memcpy(key, aKey.bytes, VX_SHA256_BYTES);
  std::memcpy(key + VX_SHA256_BYTES, bKey.bytes, VX_SHA256_BYTES);
  std::memcpy(key + 2 * VX_SHA256_BYTES, pose->m, 6 * sizeof(float));
  std::memcpy(key + 2 * VX_SHA256_BYTES + 6 * sizeof(float), &cols, sizeof cols);
  std::memcpy(key + 2 * VX_SHA256_BYTES + 6 * sizeof(float) + sizeof cols, &rows, sizeof rows);
}

// The memo for the configured frame (what it kept for another frame given back).
void Ready(uint32_t cols, uint32_t rows) {
  if (gMemo.ready && gMemo.cols == cols && gMemo.rows == rows) return;
  VxOverlapMemoRelease();
  gMemo.words = (cols * rows + 63) / 64;
  gMemo.cols = cols;
  gMemo.rows = rows;
  gMemo.ready = true;
}

uint32_t Find(const uint8_t* key, uint32_t hash) {
  if (gMemo.buckets == nullptr) return kNone;
  for (uint32_t i = gMemo.buckets[hash & (gMemo.bucketCount - 1)]; i != kNone; i = At(i).chain) {
    const Entry& e = At(i);
    if (e.hash == hash && std::memcmp(e.key, key, kKeyBytes) == 0) return i;
  }
  return kNone;
}

void Unlink(uint32_t i) {
  Entry& e = At(i);
  if (e.newer != kNone)
    At(e.newer).older = e.older;
  else
    gMemo.newest = e.older;
  if (e.older != kNone)
    At(e.older).newer = e.newer;
  else
    gMemo.oldest = e.newer;
}

void PushNewest(uint32_t i) {
  Entry& e = At(i);
  e.newer = kNone;
  e.older = gMemo.newest;
  if (gMemo.newest != kNone) At(gMemo.newest).newer = i;
  gMemo.newest = i;
  if (gMemo.oldest == kNone) gMemo.oldest = i;
}

void PushOldest(uint32_t i) {
  Entry& e = At(i);
  e.older = kNone;
  e.newer = gMemo.oldest;
  if (gMemo.oldest != kNone) At(gMemo.oldest).older = i;
  gMemo.oldest = i;
  if (gMemo.newest == kNone) gMemo.newest = i;
}

size_t SetBytes(const Entry& e) { return e.size & ~kBitsForm; }

// Gives entry i's pair back: its set zeroed and freed, the entry on the free list.
void Drop(uint32_t i) {
  Entry& e = At(i);
  Unlink(i);
  uint32_t* at = &gMemo.buckets[e.hash & (gMemo.bucketCount - 1)];
  while (*at != i) at = &At(*at).chain;
  *at = e.chain;
  const size_t size = SetBytes(e);
  std::memset(e.set, 0, size);
  VxSafeFree(e.set);
  gMemo.bytes -= size + kBlockOverhead;
  gMemo.setBytes -= size;
  std::memset(&e, 0, sizeof e);
  e.chain = gMemo.freeList;
  gMemo.freeList = i;
  --gMemo.used;
}

// A bucket table of `count` heads holding every kept entry; false when it cannot be had.
bool Rehash(uint32_t count) {
  auto* heads = reinterpret_cast<uint32_t*>(VxSafeAlloc(static_cast<int32_t>(count * sizeof(uint32_t))));
  if (heads == nullptr) return false;
  std::memset(heads, 0xFF, count * sizeof(uint32_t));
  for (uint32_t i = 0; i < gMemo.fresh; ++i) {
    Entry& e = At(i);
    if (e.set == nullptr) continue;
    e.chain = heads[e.hash & (count - 1)];
    heads[e.hash & (count - 1)] = i;
  }
  if (gMemo.buckets != nullptr) {
    VxSafeFree(gMemo.buckets);
    gMemo.bytes -= gMemo.bucketCount * sizeof(uint32_t) + kBlockOverhead;
  }
  gMemo.buckets = heads;
  gMemo.bucketCount = count;
  gMemo.bytes += count * sizeof(uint32_t) + kBlockOverhead;
  return true;
}

// One more chunk of entries (and the bucket table grown to at least one head an entry) when the
// budget holds both with the `need` bytes of the set to keep; false otherwise.
bool Grow(size_t need) {
  if (gMemo.slots / kChunkEntries >= kMaxChunks) return false;
  const uint32_t slots = gMemo.slots + kChunkEntries;
  uint32_t count = gMemo.bucketCount == 0 ? kFirstBuckets : gMemo.bucketCount;
  while (count < slots) count *= 2;
  // The old bucket table is still held while the new one is filled.
  const size_t heads = count != gMemo.bucketCount ? count * sizeof(uint32_t) + kBlockOverhead : 0;
  if (gMemo.bytes + kChunkBytes + kBlockOverhead + heads + need > VX_OVERLAP_MEMO_BYTES) return false;
  auto* chunk = reinterpret_cast<Entry*>(VxSafeAlloc(static_cast<int32_t>(kChunkBytes)));
  if (chunk == nullptr) return false;
  if (count != gMemo.bucketCount && !Rehash(count)) {
    VxSafeFree(chunk);
    return false;
  }
  gMemo.chunks[gMemo.slots / kChunkEntries] = chunk;
  gMemo.slots = slots;
  gMemo.bytes += kChunkBytes + kBlockOverhead;
  return true;
}

// A free entry with room in the budget for a set of `size` bytes: the least recently used pairs
// given back as needed. kNone when there is none (the budget cannot hold the set, or a block was
// refused).
uint32_t Take(size_t size) {
  const size_t need = size + kBlockOverhead;
  if (need > VX_OVERLAP_MEMO_BYTES) return kNone;
  for (;;) {
    const bool atLimit = gPairLimit != 0 && gMemo.used >= gPairLimit;
    const bool haveEntry = gMemo.freeList != kNone || gMemo.fresh < gMemo.slots;
    const bool fits = gMemo.bytes + need <= VX_OVERLAP_MEMO_BYTES;
    if (!atLimit && haveEntry && fits) break;
    if (!atLimit && !haveEntry && fits && Grow(need)) continue;
    if (gMemo.used == 0) return kNone;
    Drop(gMemo.oldest);
    ++gMemo.evicted;
  }
  uint8_t* set = VxSafeAlloc(static_cast<int32_t>(size));
  if (set == nullptr) return kNone;
  uint32_t i;
  if (gMemo.freeList != kNone) {
    i = gMemo.freeList;
    gMemo.freeList = At(i).chain;
  } else {
    i = gMemo.fresh++;
  }
  At(i).set = set;
  gMemo.bytes += need;
  gMemo.setBytes += size;
  ++gMemo.used;
  return i;
}

// The first pixel in [from, end) whose bit is `value`; end when none.
uint32_t NextBit(const uint64_t* bits, uint32_t from, uint32_t end, bool value) {
  while (from < end) {
    uint64_t w = bits[from >> 6];
    if (!value) w = ~w;
    w >>= (from & 63u);
    if (w != 0) {
      const uint32_t at = from + static_cast<uint32_t>(std::countr_zero(w));
      return at < end ? at : end;
    }
    from = (from | 63u) + 1;
  }
  return end;
}

// Writes the set's row runs into out (null: only counts them); their size in bytes, or 0 when the
// runs would not be smaller than the bits or the frame cannot be written as runs.
size_t WriteRuns(const uint64_t* bits, uint32_t cols, uint32_t rows, uint8_t* out) {
  const size_t limit = size_t{(cols * rows + 63) / 64} * 8;
  if (cols >= kManyRuns || rows > 0xFFFFu) return 0;
  const uint32_t pixels = cols * rows;
  const uint32_t first = NextBit(bits, 0, pixels, true);
  uint32_t last = first;  // the last set pixel
  for (uint32_t w = (pixels + 63) / 64; w-- > 0;) {
    if (bits[w] == 0) continue;
    last = w * 64 + 63 - static_cast<uint32_t>(std::countl_zero(bits[w]));
    break;
  }
  const uint32_t rowFirst = first < pixels ? first / cols : 0;
  const uint32_t rowCount = first < pixels ? last / cols - rowFirst + 1 : 0;
  size_t size = kRunsHead;
  if (out != nullptr) {
    const uint16_t head[2] = {static_cast<uint16_t>(rowFirst), static_cast<uint16_t>(rowCount)};
    std::memcpy(out, head, sizeof head);
  }
  for (uint32_t r = rowFirst; r < rowFirst + rowCount; ++r) {
    const uint32_t rowStart = r * cols, rowEnd = rowStart + cols;
    uint32_t runs = 0;
    for (uint32_t at = NextBit(bits, rowStart, rowEnd, true); at < rowEnd;) {
      const uint32_t end = NextBit(bits, at, rowEnd, false);
      ++runs;
      at = NextBit(bits, end, rowEnd, true);
    }
    const size_t rowSize = runs <= 1 ? 2 : 2 + 2 * size_t{runs};
    if (size + rowSize >= limit) return 0;
    if (out != nullptr) {
      uint8_t* p = out + size;
      if (runs > 1) {
        *p++ = kManyRuns;
        *p++ = static_cast<uint8_t>(runs);
      }
      if (runs == 0) {
        p[0] = p[1] = 0;
      }
      for (uint32_t at = NextBit(bits, rowStart, rowEnd, true); at < rowEnd;) {
        const uint32_t end = NextBit(bits, at, rowEnd, false);
        *p++ = static_cast<uint8_t>(at - rowStart);
        *p++ = static_cast<uint8_t>(end - at);
        at = NextBit(bits, end, rowEnd, true);
      }
    }
    size += rowSize;
  }
  return size;
}

// Sets `count` bits from pixel `from` on.
void SetRun(uint64_t* bits, uint32_t from, uint32_t count) {
  if (count == 0) return;
  const uint32_t last = from + count - 1;
  const uint32_t w0 = from >> 6, w1 = last >> 6;
  const uint64_t head = ~uint64_t{0} << (from & 63u);
  const uint64_t tail = ~uint64_t{0} >> (63u - (last & 63u));
  if (w0 == w1) {
    bits[w0] |= head & tail;
    return;
  }
  bits[w0] |= head;
  for (uint32_t w = w0 + 1; w < w1; ++w) bits[w] = ~uint64_t{0};
  bits[w1] |= tail;
}

void OrKept(uint64_t* bits, const Entry& e) {
  if ((e.size & kBitsForm) != 0) {
    const auto* set = reinterpret_cast<const uint64_t*>(e.set);
    for (uint32_t w = 0; w < gMemo.words; ++w) bits[w] |= set[w];
    return;
  }
  uint16_t head[2];
  std::memcpy(head, e.set, sizeof head);
  const uint8_t* p = e.set + kRunsHead;
  for (uint32_t r = head[0]; r < uint32_t{head[0]} + head[1]; ++r) {
    const uint32_t rowStart = r * gMemo.cols;
    uint32_t runs = 1;
    if (*p == kManyRuns) {
      runs = p[1];
      p += 2;
    }
    for (; runs > 0; --runs, p += 2) SetRun(bits, rowStart + p[0], p[1]);
  }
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
  if (!aKey.ok || !bKey.ok || words == 0) {
    std::memset(scratch, 0, words * sizeof(uint64_t));
    if (!VxOverlapBits(a, b, pose, scratch)) return false;
    OrInto(bits, scratch, words);
    return true;
  }
  Ready(cols, rows);
  uint8_t key[kKeyBytes];
  MakeKey(aKey, bKey, pose, cols, rows, key);
  const uint32_t hash = HashOf(key);
  const uint32_t used = 2 * gMemo.change + 1;
  if (const uint32_t i = Find(key, hash); i != kNone) {
    ++gMemo.hits;
    Unlink(i);
    PushNewest(i);
    At(i).mark = used;
    OrKept(bits, At(i));
    return true;
  }
  ++gMemo.misses;
  std::memset(scratch, 0, words * sizeof(uint64_t));
  if (!VxOverlapBits(a, b, pose, scratch)) return false;  // both masks are there: not reached
  OrInto(bits, scratch, words);
  // The runs written here at once where the frame's bits fit this buffer, else counted first.
  uint8_t written[kRunsBuffer];
  const bool here = words * sizeof(uint64_t) <= kRunsBuffer;
  const size_t runs = WriteRuns(scratch, cols, rows, here ? written : nullptr);
  const size_t size = runs != 0 ? runs : words * sizeof(uint64_t);
  const uint32_t i = Take(size);
  if (i == kNone) return true;
  Entry& e = At(i);
  if (runs != 0) {
    if (here)
      std::memcpy(e.set, written, size);
    else
      WriteRuns(scratch, cols, rows, e.set);
    e.size = static_cast<uint32_t>(size);
  } else {
    std::memcpy(e.set, scratch, size);
    e.size = static_cast<uint32_t>(size) | kBitsForm;
  }
  std::memcpy(e.key, key, kKeyBytes);
  e.hash = hash;
  e.mark = used;
  const uint32_t bucket = hash & (gMemo.bucketCount - 1);
  e.chain = gMemo.buckets[bucket];
  gMemo.buckets[bucket] = i;
  PushNewest(i);
  return true;
}

namespace {

// The kept entry of the pair (kNone when there is none).
uint32_t Kept(const VxMaskDigest& aKey, const VxMaskDigest& bKey, const ST_HMatrix* pose) {
  if (!aKey.ok || !bKey.ok || pose == nullptr || !gMemo.ready) return kNone;
  const uint32_t cols = VxCfgImageCols(), rows = VxCfgImageRows();
  if (cols != gMemo.cols || rows != gMemo.rows) return kNone;
  uint8_t key[kKeyBytes];
  MakeKey(aKey, bKey, pose, cols, rows, key);
  return Find(key, HashOf(key));
}

}  // namespace

VxOverlapMemoChange::VxOverlapMemoChange() {
  ++gMemo.change;
  gMemo.notedCount = 0;
}

void VxOverlapMemoChange::Note(const VxMaskDigest& aKey, const VxMaskDigest& bKey, const ST_HMatrix* pose) {
  const uint32_t i = Kept(aKey, bKey, pose);
  if (i == kNone || At(i).mark == 2 * gMemo.change || At(i).mark == 2 * gMemo.change + 1) return;
  if (gMemo.notedCount == kMaxNoted) return;
  At(i).mark = 2 * gMemo.change;
  gMemo.noted[gMemo.notedCount++] = i;
}

void VxOverlapMemoChange::Keep(const VxMaskDigest& aKey, const VxMaskDigest& bKey, const ST_HMatrix* pose) {
  const uint32_t i = Kept(aKey, bKey, pose);
  if (i == kNone) return;
  At(i).mark = 2 * gMemo.change + 1;
  Unlink(i);
  PushNewest(i);
}

void VxOverlapMemoChange::Commit() {
  const uint32_t noted = 2 * gMemo.change;
  for (uint32_t n = 0; n < gMemo.notedCount; ++n) {
    const uint32_t i = gMemo.noted[n];
    if (At(i).set == nullptr || At(i).mark != noted) continue;
    Unlink(i);
    PushOldest(i);
    ++gMemo.retired;
  }
  gMemo.notedCount = 0;
}

void VxOverlapMemoRelease() {
  // Sets and keys were computed from template data: zeroed before they go back.
  for (uint32_t i = 0; i < gMemo.fresh; ++i) {
    Entry& e = At(i);
    if (e.set == nullptr) continue;
    std::memset(e.set, 0, SetBytes(e));
    VxSafeFree(e.set);
  }
  for (Entry* chunk : gMemo.chunks) {
    if (chunk == nullptr) continue;
    std::memset(chunk, 0, kChunkBytes);
    VxSafeFree(chunk);
  }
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
  s.evicted = gMemo.evicted;
  s.retired = gMemo.retired;
  s.entries = gMemo.used;
  s.capacity = gPairLimit != 0 ? gPairLimit : gMemo.slots;
  s.bytes = gMemo.bytes;
  s.setBytes = gMemo.setBytes;
  return s;
}
