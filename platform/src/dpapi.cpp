// Data protection: AES-256-GCM under a per-user (or machine) key kept in a key file of its own.
//
// Blob: "FPDP", version 1, scope (0 user, 1 machine), two zero bytes, 12-byte nonce, ciphertext, 16-byte tag.
// The first 8 bytes and the optional entropy are authenticated with the ciphertext.
// Key file: "FPK1" then 32 key bytes, mode 0600, owned by the user, in a 0700 folder.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/testing.h"
#include "platform/testing_io.h"
#include "platform/win_crypt.h"

namespace plat {
namespace {

constexpr unsigned char kBlobMagic[4] = {'F', 'P', 'D', 'P'};
constexpr unsigned char kKeyMagic[4] = {'F', 'P', 'K', '1'};
// The header is the magic, a version byte, a scope byte and two zero bytes, so 4 + 1 + 1 + 2 = 8;
// all eight are passed to GCM as associated data.
constexpr std::size_t kHeaderSize = 8;
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
constexpr std::size_t kKeySize = 32;
// 4 magic bytes plus 32 key bytes, so 36; LoadKey accepts a key file only when it is exactly this
// long.
constexpr std::size_t kKeyFileSize = sizeof kKeyMagic + kKeySize;

// The key folder chosen by SetProtectionKeyFolder; ProtectionKeyFolder reads it, and both hold the
// mutex.
struct KeyFolderSetting {
  std::mutex mutex;
  std::string folder;  // empty: the default
};
KeyFolderSetting& KeyFolder() {
  // Made with new and never deleted, so calls during static destruction still find a live object.
  static KeyFolderSetting* s = new KeyFolderSetting();
  return *s;
}

// A key that wipes itself.
struct Key {
  std::array<unsigned char, kKeySize> bytes{};
  // Wiping in the destructor clears the key on every return path of the callers, including the
  // error paths.
  ~Key() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

// Calls mkdir on each prefix that ends before a '/' and then on the whole path, and ignores every
// failure. For example, "/a/b" tries "/a" and then "/a/b". Starting at 1 skips the empty prefix of
// an absolute path. Mode 0700 applies only to folders created here. A folder that cannot be made
// shows up later, when the open fails.
void MakeFolders(const std::string& path) {
  for (std::size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos == path.size() || path[pos] == '/') ::mkdir(path.substr(0, pos).c_str(), 0700);
  }
}

// Loops over short writes and retries EINTR. A write error or a write of zero bytes gives false.
bool WriteAll(int fd, const unsigned char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Makes the key file at path unless it exists: the key is written to a private temporary file that is then
// linked under the final name, so that a reader never sees a partial key and two makers agree on one key.
DWORD CreateKeyFile(const std::string& path) {
  // The process id plus a per-process counter gives each maker its own temporary name, and O_EXCL
  // refuses to reuse any file already there.
  static std::atomic<unsigned> counter{0};
  const std::string temp = path + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(counter++);
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return Win32ErrorFromErrno(errno);
  unsigned char content[kKeyFileSize];
  std::memcpy(content, kKeyMagic, sizeof kKeyMagic);
  // fchmod sets exactly 0600, whatever the umask removed. fsync runs before the link, so the name
  // never points at content that is not on disk.
  bool ok = RAND_bytes(content + sizeof kKeyMagic, kKeySize) == 1 && ::fchmod(fd, 0600) == 0 &&
            WriteAll(fd, content, sizeof content) && ::fsync(fd) == 0;
  OPENSSL_cleanse(content, sizeof content);
  ::close(fd);
  // A link that fails with EEXIST counts as success: another maker's key already holds the name,
  // and the caller reopens the path and uses that key.
  DWORD error = ERROR_SUCCESS;
  if (!ok) {
    error = ERROR_WRITE_FAULT;
  } else if (::link(temp.c_str(), path.c_str()) != 0 && errno != EEXIST) {
    error = Win32ErrorFromErrno(errno);
  }
  ::unlink(temp.c_str());
  return error;
}

// Reads (making it on first use) the key of the user or of the machine.
DWORD LoadKey(bool machine, Key& key) {
  // The folder is read on each load, so a changed setting takes effect at the next call.
  const std::string folder = ProtectionKeyFolder();
  MakeFolders(folder);
  // The user key is named by the effective uid, for example "user-1000.key". The machine key is
  // one file, but it too must pass the owner check below.
  const std::string path =
      folder + (machine ? std::string("/machine.key") : "/user-" + std::to_string(::geteuid()) + ".key");
  // O_NOFOLLOW makes a symlink at the key path fail instead of being read.
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  // Only a missing file triggers creation; any other open error falls through to the check below.
  if (fd < 0 && errno == ENOENT) {
    if (DWORD error = CreateKeyFile(path); error != ERROR_SUCCESS) return error;
    // Reopening reads whichever key now holds the name, this call's own or a racing maker's.
    fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  }
  if (fd < 0) return Win32ErrorFromErrno(errno);
  struct stat st {};
  // The buffer is one byte larger than the file, so a longer file reads 37 bytes and is rejected;
  // only exactly 36 bytes are accepted.
  unsigned char content[kKeyFileSize + 1];
  DWORD error = ERROR_SUCCESS;
  // fstat works on the opened descriptor, so the checks apply to the file actually read. A file
  // that is not regular, not owned by the effective uid, or that has any group or other bits set
  // is refused.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
    error = ERROR_ACCESS_DENIED;  // a key others could read or replace is not used
  } else if (::pread(fd, content, sizeof content, 0) != static_cast<ssize_t>(kKeyFileSize) ||
             std::memcmp(content, kKeyMagic, sizeof kKeyMagic) != 0) {
    error = ERROR_INVALID_DATA;
  } else {
    std::memcpy(key.bytes.data(), content + sizeof kKeyMagic, kKeySize);
  }
  OPENSSL_cleanse(content, sizeof content);
  ::close(fd);
  return error;
}

// AES-256-GCM. Returns false when the tag does not match (open) or the library fails.
bool Gcm(bool seal, const Key& key, const unsigned char* nonce, const unsigned char* aad1, std::size_t aad1Size,
         const unsigned char* aad2, std::size_t aad2Size, const unsigned char* in, std::size_t inSize,
         unsigned char* out, unsigned char* tag) {
  // One context per call performs either sealing or opening; the direction flag is passed to every
  // init.
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (!ctx) return false;
  int len = 0;
  // The cipher is chosen first, so that the 12-byte nonce length can be set before the key and
  // nonce are supplied.
  bool ok = EVP_CipherInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr, seal ? 1 : 0) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
            EVP_CipherInit_ex(ctx, nullptr, nullptr, key.bytes.data(), nonce, seal ? 1 : 0) == 1 &&
            EVP_CipherUpdate(ctx, nullptr, &len, aad1, static_cast<int>(aad1Size)) == 1 &&
            (aad2Size == 0 || EVP_CipherUpdate(ctx, nullptr, &len, aad2, static_cast<int>(aad2Size)) == 1) &&
            (inSize == 0 || EVP_CipherUpdate(ctx, out, &len, in, static_cast<int>(inSize)) == 1);
  // When opening, the expected tag must be set before Final, because Final is the step that checks
  // it.
  if (ok && !seal) ok = EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, kTagSize, tag) == 1;
  // len holds the count from the data update only when that update ran; otherwise nothing has been
  // written yet, and the offset is zero.
  ok = ok && EVP_CipherFinal_ex(ctx, out + (inSize ? len : 0), &len) == 1;
  // When sealing, the tag exists only after Final.
  if (ok && seal) ok = EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, kTagSize, tag) == 1;
  EVP_CIPHER_CTX_free(ctx);
  return ok;
}

// A null pointer is allowed only together with a length of zero.
bool ValidBlob(const DATA_BLOB* blob) { return blob && (blob->cbData == 0 || blob->pbData); }

// The checks both directions share; clears the output. False with the last error set.
bool CheckArguments(const DATA_BLOB* dataIn, const DATA_BLOB* entropy, const CRYPTPROTECT_PROMPTSTRUCT* prompt,
                    DATA_BLOB* dataOut) {
  // dataOut is cleared only after the pointer checks pass, so a call with bad parameters leaves it
  // untouched.
  if (!ValidBlob(dataIn) || !dataOut || (entropy && !ValidBlob(entropy))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  dataOut->cbData = 0;
  dataOut->pbData = nullptr;
  if (prompt) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return false;
  }
  return true;
}

}  // namespace

// Trailing slashes are stripped but a lone "/" is kept; for example, "/k//" becomes "/k". An empty
// folder restores the default.
void SetProtectionKeyFolder(std::string folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  KeyFolderSetting& s = KeyFolder();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.folder = std::move(folder);
}

// The inner block releases the mutex before FilesystemRoot is called.
std::string ProtectionKeyFolder() {
  {
    KeyFolderSetting& s = KeyFolder();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.folder.empty()) return s.folder;
  }
  return FilesystemRoot() + "/.keys";
}

}  // namespace plat

using namespace plat;

BOOL CryptProtectData(DATA_BLOB* dataIn, LPCWSTR, DATA_BLOB* optionalEntropy, PVOID, CRYPTPROTECT_PROMPTSTRUCT* prompt,
                      DWORD flags, DATA_BLOB* dataOut) {
  if (!CheckArguments(dataIn, optionalEntropy, prompt, dataOut)) return FALSE;
  // Of the flags, only CRYPTPROTECT_LOCAL_MACHINE is looked at; it selects the key and is recorded
  // in the scope byte.
  const bool machine = (flags & CRYPTPROTECT_LOCAL_MACHINE) != 0;
  Key key;
  if (DWORD error = LoadKey(machine, key); error != ERROR_SUCCESS) {
    SetLastError(error);
    return FALSE;
  }
  // For 5 bytes of data: 8 + 12 + 5 + 16 = 41 bytes.
  const std::size_t total = kHeaderSize + kNonceSize + dataIn->cbData + kTagSize;
  // LPTR zero-fills the block, which supplies the two zero header bytes. The caller frees the
  // result with LocalFree.
  auto* blob = static_cast<unsigned char*>(LocalAlloc(LPTR, total));
  if (!blob) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  std::memcpy(blob, kBlobMagic, sizeof kBlobMagic);
  // The header is filled in before Gcm runs, because its bytes are authenticated.
  blob[4] = 1;
  blob[5] = machine ? 1 : 0;
  unsigned char* nonce = blob + kHeaderSize;
  unsigned char* cipher = nonce + kNonceSize;
  unsigned char* tag = cipher + dataIn->cbData;
  // Each call draws a fresh random nonce.
  if (RAND_bytes(nonce, kNonceSize) != 1 ||
      !Gcm(true, key, nonce, blob, kHeaderSize, optionalEntropy ? optionalEntropy->pbData : nullptr,
           optionalEntropy ? optionalEntropy->cbData : 0, dataIn->pbData, dataIn->cbData, cipher, tag)) {
    // The partly written ciphertext and tag are wiped before the block is freed.
    OPENSSL_cleanse(blob, total);
    LocalFree(blob);
    SetLastError(ERROR_GEN_FAILURE);
    return FALSE;
  }
  dataOut->cbData = static_cast<DWORD>(total);
  dataOut->pbData = blob;
  return TRUE;
}

BOOL CryptUnprotectData(DATA_BLOB* dataIn, LPWSTR* description, DATA_BLOB* optionalEntropy, PVOID,
                        CRYPTPROTECT_PROMPTSTRUCT* prompt, DWORD, DATA_BLOB* dataOut) {
  // description is cleared first, so it is null on every return.
  if (description) *description = nullptr;
  if (!CheckArguments(dataIn, optionalEntropy, prompt, dataOut)) return FALSE;
  const unsigned char* blob = dataIn->pbData;
  const std::size_t size = dataIn->cbData;
  // The smallest blob is 8 + 12 + 16 = 36 bytes, with empty plaintext. Bytes 4 to 7 must be
  // exactly version 1, scope 0 or 1, and two zeros.
  if (size < kHeaderSize + kNonceSize + kTagSize || std::memcmp(blob, kBlobMagic, sizeof kBlobMagic) != 0 ||
      blob[4] != 1 || blob[5] > 1 || blob[6] != 0 || blob[7] != 0) {
    SetLastError(ERROR_INVALID_DATA);
    return FALSE;
  }
  Key key;
  // The scope byte picks the key. Because it is authenticated, a changed scope byte makes the tag
  // check fail.
  if (DWORD error = LoadKey(blob[5] == 1, key); error != ERROR_SUCCESS) {
    SetLastError(error);
    return FALSE;
  }
  // For a 41-byte blob, 41 - 8 - 12 - 16 = 5 bytes.
  const std::size_t plainSize = size - kHeaderSize - kNonceSize - kTagSize;
  auto* plain = static_cast<unsigned char*>(LocalAlloc(LPTR, plainSize));
  if (!plain) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  unsigned char tag[kTagSize];
  // The tag is copied out of the blob because Gcm takes a writable tag pointer.
  std::memcpy(tag, blob + size - kTagSize, kTagSize);
  if (!Gcm(false, key, blob + kHeaderSize, blob, kHeaderSize, optionalEntropy ? optionalEntropy->pbData : nullptr,
           optionalEntropy ? optionalEntropy->cbData : 0, blob + kHeaderSize + kNonceSize, plainSize, plain, tag)) {
    OPENSSL_cleanse(plain, plainSize);
    LocalFree(plain);
    // A wrong key, wrong entropy and a changed byte all end here with the same error.
    SetLastError(ERROR_INVALID_DATA);
    return FALSE;
  }
  dataOut->cbData = static_cast<DWORD>(plainSize);
  dataOut->pbData = plain;
  return TRUE;
}
