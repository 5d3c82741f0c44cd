/*
 * Gives the SSH server its Ed25519 host key together with the key's SHA-256 fingerprint text.
 * LoadOrMakeHostKey reads the key file from the data directory and refuses it when group or other
 * permission bits are set or when it is not Ed25519. When stat on the file fails, MakeKey
 * generates a key and hands its exported text to WriteSecretFile, which writes a temporary file,
 * fsyncs it and renames it over the final name.
 */
#include "host/ssh_host_key.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace host {
namespace {

// Returns an empty string when the hash cannot be taken; both libssh buffers are freed before
// returning.
std::string Fingerprint(ssh_key key) {
  unsigned char* hash = nullptr;
  size_t length = 0;
  if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &length) != SSH_OK) return "";
  char* text = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, length);
  ssh_clean_pubkey_hash(&hash);
  std::string fingerprint = text ? text : "";
  ssh_string_free_char(text);
  return fingerprint;
}

// Writes `text` to `path` as a new file of mode 0600, flushed, and renames
// it over the final name, so a key file is never seen in part.
bool WriteSecretFile(const std::string& path, const std::string& text, std::string* error) {
  const std::string temporary = path + ".new";
  // A leftover temporary file is removed first, because O_EXCL would otherwise make the open fail.
  unlink(temporary.c_str());
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  bool ok = fd >= 0;
  for (size_t done = 0; ok && done < text.size();) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  // The data is synced before the rename, so the final name only ever points at complete text.
  ok = ok && fsync(fd) == 0;
  if (fd >= 0) close(fd);
  ok = ok && rename(temporary.c_str(), path.c_str()) == 0;
  if (!ok) {
    *error = "cannot write the SSH host key " + path + ": " + strerror(errno);
    unlink(temporary.c_str());
  }
  return ok;
}

ssh_key MakeKey(const std::string& path, std::string* error) {
  ssh_key key = nullptr;
  if (ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &key) != SSH_OK) {
    *error = "cannot make an SSH host key";
    return nullptr;
  }
  char* text = nullptr;
  if (ssh_pki_export_privkey_base64(key, nullptr, nullptr, nullptr, &text) != SSH_OK) {
    ssh_key_free(key);
    *error = "cannot write the SSH host key";
    return nullptr;
  }
  const bool written = WriteSecretFile(path, text, error);
  // The private key's text is wiped before its buffer is freed.
  explicit_bzero(text, strlen(text));
  ssh_string_free_char(text);
  if (!written) {
    ssh_key_free(key);
    return nullptr;
  }
  return key;
}

}  // namespace

ssh_key LoadOrMakeHostKey(const std::string& data_dir, std::string* fingerprint, std::string* error) {
  const std::string path = data_dir + "/" + kSshHostKeyFile;
  struct stat st {};
  ssh_key key = nullptr;
  // Any stat failure, not only a missing file, leads to making a new key.
  if (stat(path.c_str(), &st) != 0) {
    key = MakeKey(path, error);
  } else if ((st.st_mode & 077) != 0) {
    *error = "the SSH host key " + path + " may be read by others (chmod 600 it)";
  } else if (ssh_pki_import_privkey_file(path.c_str(), nullptr, nullptr, nullptr, &key) != SSH_OK ||
             ssh_key_type(key) != SSH_KEYTYPE_ED25519) {
    if (key) ssh_key_free(key);
    key = nullptr;
    *error = "the SSH host key " + path + " is not an Ed25519 private key";
  }
  // *fingerprint is set only when a key is returned; on failure it is left as it was.
  if (key) *fingerprint = Fingerprint(key);
  return key;
}

}  // namespace host
