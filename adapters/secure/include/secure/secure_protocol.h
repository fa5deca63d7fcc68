// Constants of the secure identification that are shared with the side that checks its result.
//
// IdentifyFeatureSetSecure proves an identification to the caller that handed over a key with CreateKey:
//   h1     = SHA-256(SID bytes of the identified account, AccountSid.Size of them)
//   h2     = SHA-256(caller's nonce || SECURE_IDENTIFY_MIX || h1)
//   result = HMAC-SHA-256(key, h2)                                   (32 bytes)
// The verifying side recomputes the result from the same nonce, key and SID, and must hash the same four mixing
// bytes between the nonce and h1. The value is not a secret; changing it breaks every verifier in the field.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace secengine {

// The four mixing bytes, hashed in this order.
inline constexpr std::array<std::uint8_t, 4> SECURE_IDENTIFY_MIX = {0x5A, 0xC3, 0x1E, 0x97};

// Size of the nonce that Verify and Identify draw afresh for every authenticated identification.
inline constexpr std::size_t IDENTIFY_NONCE_SIZE = 32;
// Size of the controller's identification reply: 32 identity value bytes, then 32 authentication bytes.
inline constexpr std::size_t IDENTIFY_REPLY_SIZE = 64;
inline constexpr std::size_t IDENTITY_VALUE_SIZE = 32;
inline constexpr std::size_t AUTHENTICATION_SIZE = 32;
// Size of the secure identification's result.
inline constexpr std::size_t SECURE_AUTHORIZATION_SIZE = 32;

}  // namespace secengine
