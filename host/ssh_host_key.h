// The SSH server's host key: Ed25519, made at the first start into the data
// directory (mode 0600, written whole under a temporary name and renamed)
// and read again at every start after, so callers' clients know the board.
#pragma once

#include <libssh/libssh.h>

#include <string>

namespace host {

inline constexpr char kSshHostKeyFile[] = "ssh_host_ed25519_key";

// The key in `data_dir`, made when there is none; null with *error set when
// it cannot be read or made (or others may read it). *fingerprint is its
// SHA-256 fingerprint as OpenSSH shows it ("SHA256:...").
ssh_key LoadOrMakeHostKey(const std::string& data_dir, std::string* fingerprint, std::string* error);

}  // namespace host
