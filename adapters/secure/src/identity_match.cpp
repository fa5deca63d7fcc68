// The storage's identity rule, applied by Verify to the identified record and the claimed identity.
#include <cstring>

#include "secure_engine.h"

namespace secengine {

namespace {

// The SID rule: equal Size fields (at most the SID data's room) and equal first Size bytes of data.
bool SidEqual(const UCHAR* a, const UCHAR* b) {
    ULONG sizeA = 0;
    ULONG sizeB = 0;
    std::memcpy(&sizeA, a, sizeof sizeA);
    std::memcpy(&sizeB, b, sizeof sizeB);
    if (sizeA != sizeB || sizeA > WINBIO_ACCOUNT_SID_MAX_SIZE) return false;
    return std::memcmp(a + sizeof sizeA, b + sizeof sizeB, sizeA) == 0;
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
        *match = query->Value.TemplateGuid.Data1 == record->Value.TemplateGuid.Data1 &&
                 query->Value.TemplateGuid.Data3 == record->Value.TemplateGuid.Data3;
    } else {
        const UCHAR* a = IdentityValue(query);
        const UCHAR* b = IdentityValue(record);
        *match = SidEqual(a, b) ||
                 (query->Type == WINBIO_ID_TYPE_SECURE_ID && std::memcmp(a, b, WINBIO_SECURE_ID_SIZE) == 0);
    }
    if (*match) KQ_LOG_I("Identity match");
    return S_OK;
}

}  // namespace secengine
