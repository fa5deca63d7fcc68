// The storage's identity rule, applied by Verify to the identified record and the claimed identity. It keeps to
// the storage adapter's rule: wildcards match, GUIDs and 32-byte identifiers are compared whole, SIDs by size and
// bytes.
#include <cstring>

#include "secure_engine.h"

namespace secengine {

namespace {

// The SID rule: equal Size fields (at most the SID data's room) and equal first Size bytes of data.
bool SidEqual(const WINBIO_IDENTITY& a, const WINBIO_IDENTITY& b) {
    const ULONG size = a.Value.AccountSid.Size;
    return size == b.Value.AccountSid.Size && size <= WINBIO_ACCOUNT_SID_MAX_SIZE &&
           std::memcmp(a.Value.AccountSid.Data, b.Value.AccountSid.Data, size) == 0;
}

}  // namespace

HRESULT MatchIdentity(const WINBIO_IDENTITY* query, UCHAR querySubFactor, const WINBIO_IDENTITY* record,
                      UCHAR recordSubFactor, bool* match) {
    if (query == nullptr || record == nullptr || match == nullptr || querySubFactor == 0 || recordSubFactor == 0)
        return E_POINTER;
    *match = false;
    for (const WINBIO_IDENTITY* identity : {query, record}) {
        if (identity->Type < WINBIO_ID_TYPE_WILDCARD || identity->Type > WINBIO_ID_TYPE_SECURE_ID)
            return E_INVALIDARG;
    }
    if (querySubFactor != WINBIO_SUBTYPE_ANY && recordSubFactor != WINBIO_SUBTYPE_ANY &&
        querySubFactor != recordSubFactor)
        return S_OK;
    if (query->Type == WINBIO_ID_TYPE_WILDCARD || record->Type == WINBIO_ID_TYPE_WILDCARD) {
        *match = true;
    } else if (query->Type != record->Type) {
        *match = false;
    } else if (query->Type == WINBIO_ID_TYPE_GUID) {
        // The whole GUID: identities that differ in any of its 16 bytes are different people.
        *match = query->Value.TemplateGuid == record->Value.TemplateGuid;
    } else if (query->Type == WINBIO_ID_TYPE_SID) {
        *match = SidEqual(*query, *record);
    } else {
        // The 32 identifier bytes, whole: a leading word is no size here.
        *match = std::memcmp(query->Value.SecureId, record->Value.SecureId, WINBIO_SECURE_ID_SIZE) == 0;
    }
    if (*match) KQ_LOG_I("Identity match");
    return S_OK;
}

}  // namespace secengine
