// Sorting a sequence in place by a comparison function.
//
// VxSeqSort is a quicksort with an explicit stack of ranges: insertion sort for ranges of up to 7
// elements, a median-of-three pivot (median of three medians above 40 elements) and a three-way
// partition that gathers the elements equal to the pivot at both ends and then swaps them into
// the middle. It is not stable, and the order it leaves equal elements in is part of its
// contract: the keypoint extractors keep only the first features after sorting by response, so
// which of several equal features survives depends on these exact steps. Elements are exchanged
// in place across the sequence's blocks; nothing is allocated.
#pragma once

#include <cstdint>

#include "image/vx_mem_storage.h"

// Negative when a belongs before b, positive when after, 0 when equivalent.
typedef int32_t (*VxCmpFunc)(const void* a, const void* b, void* userdata);

// Sorts seq ascending under cmp. The comparator always receives a null third argument; userdata
// is accepted for the comparator's signature and not passed on.
void VxSeqSort(VxSeq* seq, VxCmpFunc cmp, void* userdata);

// The one of a, b, c that holds the median under cmp (called with a null third argument); null
// when any address is null.
void* VxMedium3(void* a, void* b, void* c, VxCmpFunc cmp);

// Exchanges elemSize bytes between a and b; nothing when an address is null or elemSize is 0.
void VxSwapElems(void* a, void* b, uint32_t elemSize);
