// The identity rule shared by the adapters.
#include "common/kq_identity.h"

#include <cstring>

#include "common/kq_log.h"

HRESULT kq_match_identity(const WINBIO_IDENTITY* query, UCHAR querySubFactor, const WINBIO_IDENTITY* record,
                          UCHAR recordSubFactor, BOOLEAN* match) {
  if (!query || !record || !match || querySubFactor == 0 || recordSubFactor == 0) return E_POINTER;
  *match = FALSE;
  if (querySubFactor != WINBIO_SUBTYPE_ANY && recordSubFactor != WINBIO_SUBTYPE_ANY &&
      querySubFactor != recordSubFactor)
    return S_OK;
  bool same = false;
  if (query->Type == WINBIO_ID_TYPE_WILDCARD || record->Type == WINBIO_ID_TYPE_WILDCARD) {
    same = true;
  } else if (query->Type != record->Type) {
    return S_OK;
  } else if (query->Type == WINBIO_ID_TYPE_GUID) {
    // The whole GUID: identities that differ in any of its 16 bytes are different people.
    same = query->Value.TemplateGuid == record->Value.TemplateGuid;
  } else if (query->Type == WINBIO_ID_TYPE_SID) {
    // A size above the SID room describes no SID: it never matches.
    const auto& q = query->Value.AccountSid;
    const auto& r = record->Value.AccountSid;
    same = q.Size == r.Size && r.Size <= WINBIO_ACCOUNT_SID_MAX_SIZE && std::memcmp(q.Data, r.Data, r.Size) == 0;
  } else if (query->Type == WINBIO_ID_TYPE_SECURE_ID) {
    // The 32 identifier bytes, whole: a leading word is no size here.
    same = std::memcmp(query->Value.SecureId, record->Value.SecureId, WINBIO_SECURE_ID_SIZE) == 0;
  } else {
    return E_INVALIDARG;
  }
  if (same) {
    KQ_LOG_I("Identity match");
    *match = TRUE;
  }
  return S_OK;
}
