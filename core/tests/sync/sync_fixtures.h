// Small hand-made documents the sync kernel's tests share.
#pragma once

#include <string>

namespace pel::test {

// A real ed25519 key made for these tests (no passphrase), and its public half without a
// comment.
inline const std::string kPrivateKeyText =
    "-----BEGIN OPENSSH PRIVATE KEY-----\n"
    "b3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQAAAAAAAAABAAAAMwAAAAtzc2gtZW\n"
    "QyNTUxOQAAACD2ZijxPy2L8VZFvkG4e/riF3JbT6aG5eHtIsn+2Y6OlAAAAIjFCX3bxQl9\n"
    "2wAAAAtzc2gtZWQyNTUxOQAAACD2ZijxPy2L8VZFvkG4e/riF3JbT6aG5eHtIsn+2Y6OlA\n"
    "AAAECDpRg7fICGqVf7befyPKI38ax3clbgGiJDJiC1bczigPZmKPE/LYvxVkW+Qbh7+uIX\n"
    "cltPpobl4e0iyf7Zjo6UAAAABW1lQHBj\n"
    "-----END OPENSSH PRIVATE KEY-----\n";
inline const std::string kPublicKeyText =
    "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIPZmKPE/LYvxVkW+Qbh7+uIXcltPpobl4e0iyf7Zjo6U";

// The same kinds of test keys in other forms: PEM RSA, and OpenSSH encrypted ("pass").
inline const std::string kPemRsaKeyText =
    "-----BEGIN RSA PRIVATE KEY-----\n"
    "MIICXAIBAAKBgQDQU2LKf5vFgBNBLpZpNH/rmhQOLiknW1B4sisqZFZ9uonwI9yl\n"
    "NbLS0sEPd7/7CP7OfWRO0VlLZKCXnmPxbeo+s8CgCja4wmcYQSjYRlD/KbWaDfCY\n"
    "a0UxrHoZHKONHkzX7tJ6Kq3KlQT1S+QBsbmrj7u2Vz5MueqCTjo0aqf/DQIDAQAB\n"
    "AoGBAMf3Mn3DjYc/T7widtgXP66r4BJYdsJDYXPpOYvgcjEPLDZohfPDHppFGHG7\n"
    "dXkGgmc8b1tEkhzPQ2Ml8zMcWVoI3p1wdWexTzLP7IcfpSTU1IS5MH8roeTCfdHZ\n"
    "9TfRVHxvTJQIEgZ1ljrK0G51/ymwzg103f4baXKmyM6jvI81AkEA7xJRLSkPgq16\n"
    "ifPQRK51L+AbFSCbpWvgPvwNx3nIts1xFt4Re63P2MzPjyrKHfGbPrJa3t8tnWO3\n"
    "9+xq+mJAbwJBAN8TvClsFtRaDTDiQN5pjUSrrwaYTpoQnOMJmSS3KbIq7IgVJY33\n"
    "siMOjTARiEHmj9STdnzpSxjVTpphceSt/kMCQG9aC79KGbRXEvVAP6hNzb1f151u\n"
    "k7Bn34nWoqBfg/JJHDx3cJM3sNCdDKv1VTC/QPzh29tk/f0J3j02u9klfDcCQCe4\n"
    "JtelREdZJWIf1vcDCkFA5HAjLFOoQ5b1PYxZBJaRp/3u7fniMZimXaNCa+V3/QIX\n"
    "o5BIJbPtPwqj8RiLlmsCQE+V+12kAj2YNB/O5GEcD9LgaeJ+NPk8U34SXr8ShtwU\n"
    "kqvkpM9WmQVXJirD743/RxqWj/wCqjpQ3V9KD4VoU6c=\n"
    "-----END RSA PRIVATE KEY-----\n";
inline const std::string kPemRsaPublicText =
    "ssh-rsa "
    "AAAAB3NzaC1yc2EAAAADAQABAAAAgQDQU2LKf5vFgBNBLpZpNH/rmhQOLiknW1B4sisqZFZ9uonwI9ylNbLS0sEPd7/"
    "7CP7OfWRO0VlLZKCXnmPxbeo+s8CgCja4wmcYQSjYRlD/"
    "KbWaDfCYa0UxrHoZHKONHkzX7tJ6Kq3KlQT1S+QBsbmrj7u2Vz5MueqCTjo0aqf/DQ==";
inline const std::string kEncryptedKeyText =
    "-----BEGIN OPENSSH PRIVATE KEY-----\n"
    "b3BlbnNzaC1rZXktdjEAAAAACmFlczI1Ni1jdHIAAAAGYmNyeXB0AAAAGAAAABAT16XuP/\n"
    "tvzVZFZFp3PqmAAAAAAgAAAAEAAAAzAAAAC3NzaC1lZDI1NTE5AAAAIF+makS0kODxYgEq\n"
    "Ooxa6XPKjeTwjRifA5rD5HgLCsLNAAAAkIjcZViVsSGsHDC5WAsZny1WTevkf5T3lN/ouC\n"
    "D7SHgdg+UiSMmCdlVMq9b8BWKdWl7zorCazIeaVLnMWUy8nb9J2NGXK9+AktdiUKrXf9vg\n"
    "RcQ+9F9vp4tmGUOq73vfSFKHQU0GQFUnGF7wmwoST/Gpc/1pBy2Ii7xz2emwSdoHiOqkWL\n"
    "gDbCatq4GssnjgVw==\n"
    "-----END OPENSSH PRIVATE KEY-----\n";
inline const std::string kEncryptedPublicText =
    "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIF+makS0kODxYgEqOoxa6XPKjeTwjRifA5rD5HgLCsLN";

// A known_hosts entry of `hosts` holding the test key, as ssh writes one.
inline std::string known_host(const std::string& hosts) {
  return hosts + " " + kPublicKeyText;
}

// Two Host blocks: room for a change at the top and one at the bottom with unchanged lines
// between them.
inline const std::string kTwoHostConfig =
    "Host web\n"
    "  HostName web.example.org\n"
    "  User deploy\n"
    "\n"
    "Host db\n"
    "  HostName db.example.org\n"
    "  Port 5432\n";

}  // namespace pel::test
