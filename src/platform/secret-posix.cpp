// The token is sealed with XChaCha20-Poly1305 under a per-user random key kept
// in $XDG_DATA_HOME/BrackwenMonitor/token.key (else ~/.local/share/...).
// A blob is: version byte 0x01, 24-byte nonce, ciphertext with 16-byte tag.
// Like the Windows Data Protection API this keeps the token from other users
// and from a copied configuration file, not from code running as the same user.
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <span>
#include <string_view>

#include "platform/files.h"
#include "platform/os_error.h"
#include "platform/posix.h"
#include "platform/secret.h"

namespace brackwen {

namespace {

constexpr std::size_t keySize = crypto_aead_xchacha20poly1305_ietf_KEYBYTES;
constexpr std::size_t nonceSize = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr std::size_t tagSize = crypto_aead_xchacha20poly1305_ietf_ABYTES;
constexpr unsigned char blobVersion = 0x01;
constexpr std::size_t headerSize = 1 + nonceSize;
// Bound to every blob, so a blob made for another purpose with the same key never opens.
constexpr std::string_view blobContext = "BrackwenMonitor token";

// The key in memory, wiped when it goes.
struct tokenKey {
  unsigned char Bytes[keySize];
  tokenKey() = default;
  tokenKey(const tokenKey&) = delete;
  tokenKey& operator=(const tokenKey&) = delete;
  ~tokenKey() { sodium_memzero(Bytes, sizeof Bytes); }
  std::span<char> buffer() { return {reinterpret_cast<char*>(Bytes), keySize}; }
  std::string_view text() const { return {reinterpret_cast<const char*>(Bytes), keySize}; }
};

status initSodium() {
  static const int state = sodium_init();
  if (state < 0) return fail("libsodium could not be initialised");
  return {};
}

result<std::string> keyFolder() {
  auto data = xdgFolder("XDG_DATA_HOME", ".local/share");
  if (!data) return fail(data.error());
  return *data + "/BrackwenMonitor";
}

std::string keyPath(const std::string& folder) { return folder + "/token.key"; }

// Writes the key to a new private file beside its final place and flushes it;
// returns the file's path. Nothing is left behind on failure.
result<std::string> writeKeyFile(const std::string& folder, const tokenKey& key) {
  char suffix[40];
  std::snprintf(suffix, sizeof suffix, "/.token.key-%d-%08x", static_cast<int>(::getpid()), randombytes_random());
  std::string path = folder + suffix;
  ownedFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.valid()) return fail(lastOSError("open " + path));
  status written = writeAll(fd.get(), key.text(), path);
  if (written && ::fsync(fd.get()) != 0) written = fail(lastOSError("sync " + path));
  if (auto closed = fd.close(path); written && !closed) written = closed;
  if (written) return path;
  ::unlink(path.c_str());
  return fail(written.error());
}

// Reads the key; refuses anything but a private regular file of the user that
// holds exactly one key.
status loadKey(const std::string& path, tokenKey& key) {
  auto opened = openOwnFile(path, O_RDONLY, "token key");
  if (!opened) return fail(opened.error());
  ownedFd file = std::move(*opened);
  struct stat st;
  if (::fstat(file.get(), &st) != 0) return fail(lastOSError("stat " + path));
  if ((st.st_mode & 077) != 0) {
    return fail("token key " + path + " is open to other users (mode " + modeText(st.st_mode) + ")");
  }
  if (st.st_size != static_cast<off_t>(keySize)) {
    return fail("token key " + path + " holds " + std::to_string(st.st_size) + " bytes, not " +
                std::to_string(keySize));
  }
  auto read = readAll(file.get(), key.buffer(), path);
  if (!read) return fail(read.error());
  if (*read < keySize) return fail("token key " + path + " is truncated");
  return {};
}

// Makes a new key and puts it in place without ever replacing an existing
// one; when another process got there first, its key is used.
status createKey(const std::string& folder, tokenKey& key) {
  if (auto made = makePrivateFolder(folder); !made) return made;
  randombytes_buf(key.Bytes, keySize);
  auto temporary = writeKeyFile(folder, key);
  if (!temporary) return fail(temporary.error());
  std::string path = keyPath(folder);
  int linked = ::link(temporary->c_str(), path.c_str());
  int linkErrno = errno;
  ::unlink(temporary->c_str());
  if (linked != 0) {
    if (linkErrno == EEXIST) return loadKey(path, key);
    return fail(osError(linkErrno, "link " + path));
  }
  syncFolder(folder);
  return {};
}

// The user's key; a missing key is made only when create is set.
status getKey(tokenKey& key, bool create) {
  auto folder = keyFolder();
  if (!folder) return fail(folder.error());
  // A key in a folder that another user controls is not used; a missing
  // folder is a missing key.
  if (auto checked = checkPrivateFolder(*folder); !checked && !isNotExist(checked.error())) return checked;
  auto loaded = loadKey(keyPath(*folder), key);
  if (!loaded && create && isNotExist(loaded.error())) return createKey(*folder, key);
  return loaded;
}

std::string associatedData() {
  std::string data(1, static_cast<char>(blobVersion));
  data += blobContext;
  return data;
}

const unsigned char* bytes(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }
unsigned char* bytes(std::string& text) { return reinterpret_cast<unsigned char*>(text.data()); }

result<std::string> sealToken(std::string_view data) {
  if (auto ready = initSodium(); !ready) return fail(ready.error());
  tokenKey key;
  if (auto got = getKey(key, true); !got) return fail(got.error());
  std::string blob(headerSize + data.size() + tagSize, '\0');
  blob[0] = static_cast<char>(blobVersion);
  randombytes_buf(bytes(blob) + 1, nonceSize);
  std::string ad = associatedData();
  unsigned long long written = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(bytes(blob) + headerSize, &written, bytes(data), data.size(), bytes(ad),
                                             ad.size(), nullptr, bytes(blob) + 1, key.Bytes);
  blob.resize(headerSize + written);
  return blob;
}

result<std::string> openToken(std::string_view blob) {
  if (static_cast<unsigned char>(blob[0]) != blobVersion) {
    return fail("protected token has unknown format version " + std::to_string(static_cast<unsigned char>(blob[0])));
  }
  if (blob.size() < headerSize + tagSize) {
    return fail("protected token is too short (" + std::to_string(blob.size()) + " bytes)");
  }
  if (auto ready = initSodium(); !ready) return fail(ready.error());
  tokenKey key;
  if (auto got = getKey(key, false); !got) return fail(got.error());
  std::string plain(blob.size() - headerSize - tagSize, '\0');
  std::string ad = associatedData();
  unsigned long long length = 0;
  const unsigned char* cipher = bytes(blob) + headerSize;
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(bytes(plain), &length, nullptr, cipher, blob.size() - headerSize,
                                                 bytes(ad), ad.size(), bytes(blob) + 1, key.Bytes) != 0) {
    sodium_memzero(plain.data(), plain.size());
    return fail("protected token was made with another user's key or is damaged");
  }
  plain.resize(length);
  return plain;
}

}  // namespace

result<std::string> protect(std::string_view data) {
  if (data.empty()) return std::string();
  auto blob = sealToken(data);
  if (!blob) return fail(wrapError("Windows token protection failed", blob.error()));
  return blob;
}

result<std::string> unprotect(std::string_view data) {
  if (data.empty()) return std::string();
  auto plain = openToken(data);
  if (!plain) return fail(wrapError("Windows token unprotection failed", plain.error()));
  return plain;
}

}  // namespace brackwen
