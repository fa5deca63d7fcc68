// Which of the two storage libraries is being built: hoststore (KQ_STORAGE_SECURE=0) or securestore (=1).
#pragma once

#ifndef KQ_STORAGE_SECURE
#error "KQ_STORAGE_SECURE must be defined to 0 (hoststore) or 1 (securestore)"
#endif

namespace kqstore {
inline constexpr bool kSecureBuild = KQ_STORAGE_SECURE != 0;
}
