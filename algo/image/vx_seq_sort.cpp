#include "image/vx_seq_sort.h"

#include <algorithm>
#include <cassert>
#include <utility>

#include "image/vx_log.h"

namespace {

void SwapBytes(void* a, void* b, uint32_t elemSize) {
  auto* pa = static_cast<uint8_t*>(a);
  auto* pb = static_cast<uint8_t*>(b);
  for (uint32_t k = 0; k < elemSize; ++k) std::swap(pa[k], pb[k]);
}

void* Med3(void* a, void* b, void* c, VxCmpFunc cmp) {
  if (cmp(a, b, nullptr) < 0) {
    if (cmp(b, c, nullptr) < 0) return b;
    return cmp(a, c, nullptr) < 0 ? c : a;
  }
  if (cmp(b, c, nullptr) > 0) return b;
  return cmp(a, c, nullptr) < 0 ? a : c;
}

// A position in the sequence: its index and a reader on its element. Stepping crosses block
// boundaries; a position stepped past the last element keeps counting (it reads as total) and is
// never dereferenced.
class Cursor {
 public:
  Cursor(const VxSeqReader& start, int32_t index) : reader_(start), pos_(index) {
    VxSetSeqReaderPos(&reader_, index, 0);
  }

  int32_t pos() const { return pos_; }
  int8_t* elem() const { return reader_.ptr; }
  bool operator==(const Cursor& other) const { return pos_ == other.pos_; }

  void Next() {
    ++pos_;
    reader_.ptr += reader_.seq->elemSize;
    if (reader_.ptr >= reader_.blockEnd) VxChangeSeqBlock(&reader_, 1);
  }
  void Prev() {
    --pos_;
    if (reader_.ptr == reader_.blockStart) {
      VxChangeSeqBlock(&reader_, -1);
    } else {
      reader_.ptr -= reader_.seq->elemSize;
    }
  }

 private:
  VxSeqReader reader_;
  int32_t pos_;
};

class Sorter {
 public:
  Sorter(VxSeq* seq, VxCmpFunc cmp) : seq_(seq), cmp_(cmp), elemSize_(static_cast<uint32_t>(seq->elemSize)) {
    VxStartReadSeq(seq, &start_);
  }

  void Run() {
    struct Range {
      int32_t lo, hi;
    };
    Range stack[48];
    int sp = 0;
    stack[sp++] = {0, seq_->total - 1};
    while (sp > 0) {
      int32_t lo = stack[--sp].lo;
      int32_t hi = stack[sp].hi;
      for (;;) {
        if (hi - lo + 1 <= 7) {
          InsertionSort(lo, hi);
          break;
        }
        Swap(ChoosePivot(lo, hi), VxGetSeqElem(seq_, lo));
        int32_t nl, ng;
        if (!Partition(lo, hi, &nl, &ng)) {
          InsertionSort(lo, hi);
          break;
        }
        if (nl > 1 && ng > 1) {
          // The larger part waits; the smaller goes on (the stack stays below log2(total)).
          assert(sp < 48);
          if (nl > ng) {
            stack[sp++] = {lo, lo + nl - 1};
            lo = hi - ng + 1;
          } else {
            stack[sp++] = {hi - ng + 1, hi};
            hi = lo + nl - 1;
          }
        } else if (nl > 1) {
          hi = lo + nl - 1;
        } else if (ng > 1) {
          lo = hi - ng + 1;
        } else {
          break;
        }
      }
    }
  }

 private:
  int32_t Cmp(const void* a, const void* b) const { return cmp_(a, b, nullptr); }
  void Swap(void* a, void* b) const {
    if (a != b) SwapBytes(a, b, elemSize_);
  }
  void* At(int32_t index) const { return VxGetSeqElem(seq_, index); }

  void InsertionSort(int32_t lo, int32_t hi) {
    Cursor i(start_, lo);
    for (i.Next(); i.pos() <= hi; i.Next()) {
      Cursor j = i;
      Cursor before = j;
      before.Prev();
      while (j.pos() > lo && Cmp(before.elem(), j.elem()) > 0) {
        SwapBytes(before.elem(), j.elem(), elemSize_);
        j = before;
        before.Prev();
      }
    }
  }

  void* ChoosePivot(int32_t lo, int32_t hi) const {
    const int32_t n = hi - lo + 1;
    void *m1, *m2, *m3;
    if (n > 40) {
      const int32_t d = n / 8;
      const int32_t h = n / 2;
      m1 = Med3(At(lo), At(lo + d), At(lo + 2 * d), cmp_);
      m2 = Med3(At(lo + h - d), At(lo + h), At(lo + h + d), cmp_);
      m3 = Med3(At(hi - 2 * d), At(hi - d), At(hi), cmp_);
    } else {
      m1 = At(lo);
      m2 = At(lo + n / 2);
      m3 = At(hi);
    }
    return Med3(m1, m2, m3, cmp_);
  }

  // Three-way partition of [lo, hi] around the pivot at lo, then the equal runs moved to the
  // middle. Gives the sizes of the smaller part (now at the low end) and the greater part (at
  // the high end); false when no partition of this sort has exchanged anything yet.
  bool Partition(int32_t lo, int32_t hi, int32_t* nl, int32_t* ng) {
    const void* pivot = At(lo);
    Cursor i(start_, lo + 1);
    Cursor i1 = i;
    Cursor j(start_, hi);
    Cursor j1 = j;
    for (;;) {
      int32_t r;
      while (!(i == j) && (r = Cmp(i.elem(), pivot)) <= 0) {
        if (r == 0) {
          Swap(i1.elem(), i.elem());
          swapped_ = true;
          i1.Next();
        }
        i.Next();
      }
      while (!(i == j) && (r = Cmp(j.elem(), pivot)) >= 0) {
        if (r == 0) {
          Swap(j1.elem(), j.elem());
          swapped_ = true;
          j1.Prev();
        }
        j.Prev();
      }
      if (i == j) {
        r = Cmp(i.elem(), pivot);
        if (r == 0) {
          Swap(i1.elem(), i.elem());
          swapped_ = true;
          i1.Next();
        }
        if (r <= 0) {
          i.Next();
        } else {
          j.Prev();
        }
        break;
      }
      SwapBytes(i.elem(), j.elem(), elemSize_);
      swapped_ = true;
      i.Next();
      if (i == j) {
        j.Prev();
        break;
      }
      j.Prev();
    }
    if (!swapped_) return false;

    // [lo, i1) equal, [i1, i) smaller, (j, j1] greater, (j1, hi] equal.
    const int32_t left = std::min(i.pos() - i1.pos(), i1.pos() - lo);
    SwapRuns(lo, i.pos() - left, left);
    const int32_t right = std::min(hi - j1.pos(), j1.pos() - j.pos());
    SwapRuns(i.pos(), hi - right + 1, right);
    *nl = i.pos() - i1.pos();
    *ng = j1.pos() - j.pos();
    return true;
  }

  // Exchanges the count elements from a with the count elements from b, pairwise in order.
  void SwapRuns(int32_t a, int32_t b, int32_t count) {
    if (count <= 0) return;
    Cursor ca(start_, a);
    Cursor cb(start_, b);
    for (int32_t t = 0; t < count; ++t, ca.Next(), cb.Next()) SwapBytes(ca.elem(), cb.elem(), elemSize_);
  }

  VxSeq* seq_;
  VxCmpFunc cmp_;
  uint32_t elemSize_;
  VxSeqReader start_;
  bool swapped_ = false;  // set by the first exchange of any partition; never cleared
};

}  // namespace

void VxSeqSort(VxSeq* seq, VxCmpFunc cmp, void* userdata) {
  (void)userdata;
  if (seq == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxSeqSort...seq == NULL\n");
    return;
  }
  if (seq->total <= 1) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxSeqSort...seq->total <= 1\n");
    return;
  }
  if (cmp == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxSeqSort...cmp == NULL\n");
    return;
  }
  Sorter(seq, cmp).Run();
}

void* VxMedium3(void* a, void* b, void* c, VxCmpFunc cmp) {
  if (a == nullptr || b == nullptr || c == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxMedium3...(a == NULL) || (b == NULL) || (c == NULL)\n");
    return nullptr;
  }
  return Med3(a, b, c, cmp);
}

void VxSwapElems(void* a, void* b, uint32_t elemSize) {
  if (a == nullptr || b == nullptr || elemSize == 0) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxSwapElems...(a == NULL) || (b == NULL) || (elemSize == 0)\n");
    return;
  }
  SwapBytes(a, b, elemSize);
}
