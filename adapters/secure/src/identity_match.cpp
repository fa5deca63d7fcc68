// The identity rule Verify applies to the identified record and the claimed identity: the storage's rule
// (kq_match_identity), with both identity types checked first.
#include "common/kq_identity.h"
#include "src/secure_engine.h"

namespace secengine {

HRESULT MatchIdentity(const WINBIO_IDENTITY* query, UCHAR querySubFactor, const WINBIO_IDENTITY* record,
                      UCHAR recordSubFactor, bool* match) {
  if (query == nullptr || record == nullptr || match == nullptr || querySubFactor == 0 || recordSubFactor == 0)
    return E_POINTER;
  *match = false;
  for (const WINBIO_IDENTITY* identity : {query, record}) {
    if (identity->Type < WINBIO_ID_TYPE_WILDCARD || identity->Type > WINBIO_ID_TYPE_SECURE_ID) return E_INVALIDARG;
  }
  BOOLEAN same = FALSE;
  const HRESULT hr = kq_match_identity(query, querySubFactor, record, recordSubFactor, &same);
  if (SUCCEEDED(hr)) *match = same != FALSE;
  return hr;
}

}  // namespace secengine
