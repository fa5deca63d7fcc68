// The identity rule of the adapters: when a stored record answers to a queried identity and sub-factor. The
// storage adapter's queries and the secure engine's verification apply the same rule.
#pragma once

#include "platform/windows.h"
#include "platform/winbio.h"

// Sub-factors: 0 is refused (E_POINTER), WINBIO_SUBTYPE_ANY on either side matches any. Identities: a wildcard on
// either side matches; otherwise the types must agree and the values are compared whole: all 16 bytes of a GUID, the
// 32 bytes of an identifier, a SID by its size (at most the SID room) and its bytes. A type beyond the known ones is
// E_INVALIDARG. Null pointers give E_POINTER. A match logs "Identity match". *match is written on S_OK.
HRESULT kq_match_identity(const WINBIO_IDENTITY* query, UCHAR querySubFactor, const WINBIO_IDENTITY* record,
                          UCHAR recordSubFactor, BOOLEAN* match);
