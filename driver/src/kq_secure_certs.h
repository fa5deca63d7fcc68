// The two certificate blocks the secure connection hands out after the controller's reply (967 and 1114 bytes).
// They are product data carried by the driver. Without the real files the driver carries deterministic
// placeholders of exactly those sizes; kq_secure_certs_load replaces them with files of the right sizes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

inline constexpr std::size_t KQ_CERT1_SIZE = 967;
inline constexpr std::size_t KQ_CERT2_SIZE = 1114;

// Block 0 (967 bytes) or 1 (1114 bytes).
std::span<const uint8_t> kq_secure_cert_block(int index);

// Loads both blocks from two files (Windows or host paths). A file of the wrong size, or one that cannot be read,
// is refused with a message and changes nothing; both are loaded or neither.
bool kq_secure_certs_load(const std::string& first, const std::string& second, std::string* error);
// Back to the placeholders.
void kq_secure_certs_reset();
