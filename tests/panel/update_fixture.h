/*
 * Lets a test run the panel's update against a real HTTPS server with throwaway keys.
 * MakeUpdatePackage builds the package, UpdateSigner signs its bytes together with the version,
 * and VersionFile carries that signature, so the three run in this order. Publish then puts both
 * results where the server is told to look. Settings ties it together by giving the panel the
 * server's port, its certificate as the CA and the signer's public key.
 */
#pragma once
// An update server on loopback for the tests: a certificate made here, the
// Python HTTPS server of update_server.py, and packages signed with a key
// made here.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "common/aes.h"
#include "panel/logic/run_capture.h"
#include "panel/logic/update_settings.h"
#include "tests/common/temp_dir.h"

// POSIX leaves it to the program to declare this variable. It hands the test's environment on to
// the server process.
extern char** environ;

inline std::string Base64(const std::string& bytes) {
  // Four characters for each started group of three bytes, plus one for the null that
  // EVP_EncodeBlock appends. A 64-byte signature needs 4 * 22 + 1 = 89, and the returned count of
  // 88 leaves the null out.
  std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  text.resize(static_cast<size_t>(n));
  return text;
}

// A signing key like the maker's.
class UpdateSigner {
 public:
  // Every signer has a fresh key, so a second signer can stand for a wrong one.
  UpdateSigner() : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), EVP_PKEY_free) {}

  std::string PublicKey() const {
    unsigned char* der = nullptr;
    // Given a null pointer, i2d_PUBKEY allocates the buffer itself, and the caller has to release
    // it with OPENSSL_free.
    const int n = i2d_PUBKEY(key_.get(), &der);
    std::string bytes(reinterpret_cast<char*>(der), static_cast<size_t>(n));
    OPENSSL_free(der);
    return Base64(bytes);
  }

  // The public key as the PEM file beside the program holds it.
  std::string PublicKeyPem() const {
    // An Ed25519 public key is 44 bytes in DER and 60 characters in Base64, so it fits on one PEM
    // line without wrapping.
    return "-----BEGIN PUBLIC KEY-----\n" + PublicKey() + "\n-----END PUBLIC KEY-----\n";
  }

  // The version is part of the signed message, so a signature made for one version doesn't fit the
  // same package under another.
  std::string Sign(const std::string& version, const std::string& package) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // Ed25519 does its own hashing, so no digest is named and the message is signed in a single
    // call.
    EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_.get());
    const std::string message = version + "\n" + package;
    size_t length = 64;
    std::string signature(length, '\0');
    EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                   reinterpret_cast<const unsigned char*>(message.data()), message.size());
    signature.resize(length);
    return Base64(signature);
  }

 private:
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_;
};

// The package format: installer length, then the installer in AES-256
// blocks under the key text.
inline std::string MakeUpdatePackage(const std::string& installer, const std::string& keyText) {
  std::string plain = installer;
  // Zeros fill the last block: 20 bytes become 32, 16 stay 16, and an empty installer gives no
  // blocks.
  plain.resize((installer.size() + 15) / 16 * 16, '\0');
  uint8_t key[32] = {};
  // Key text beyond 32 bytes is ignored and shorter text is filled up with zeros.
  for (size_t i = 0; i < keyText.size() && i < 32; ++i) key[i] = static_cast<uint8_t>(keyText[i]);
  AesRoundKeys roundKeys;
  const int rounds = AesKeySetupEncrypt(roundKeys, key, 256);
  std::string package(4, '\0');
  const uint32_t length = static_cast<uint32_t>(installer.size());
  // The length before padding goes first, lowest byte first, so 300 is stored as 2C 01 00 00. It
  // tells a reader where the installer ends and the padding starts.
  for (int i = 0; i < 4; ++i) package[i] = static_cast<char>((length >> (8 * i)) & 0xFF);
  for (size_t offset = 0; offset < plain.size(); offset += 16) {
    uint8_t block[16];
    AesEncryptBlock(roundKeys, rounds, reinterpret_cast<const uint8_t*>(plain.data()) + offset, block);
    package.append(reinterpret_cast<char*>(block), 16);
  }
  return package;
}

// The size is passed in separately from the package, so a test can announce a wrong one. A 64-byte
// signature ends in "==" in Base64, so a reader must split that line at its first equals sign.
inline std::string VersionFile(const std::string& version, const std::string& signature, size_t announcedSize) {
  return "[Version]\r\n" + version + "\r\n[Description]\r\nFixes\r\n\r\nMore fixes\r\n[Package]\r\nSize=" +
         std::to_string(announcedSize) + "\r\nSignature=" + signature + "\r\n";
}

class LocalUpdateServer {
 public:
  LocalUpdateServer() {
    files = dir.path() + "files/";
    std::filesystem::create_directories(files);
    // The address stands in subjectAltName because TLS clients check an IP address against that
    // entry. The certificate is self-signed and so serves as its own CA.
    const CapturedRun made = RunAndCapture(
        {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
         dir.path() + "key.pem", "-out", dir.path() + "cert.pem", "-days", "2", "-subj", "/CN=127.0.0.1",
         "-addext", "subjectAltName=IP:127.0.0.1"},
        std::chrono::seconds(60));
    if (made.exitCode != 0) throw std::runtime_error("openssl req failed: " + made.output);
    int out[2];
    // Both ends close on exec, and the server keeps only the copy made as its standard output.
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    const std::string script = std::string(PLANDORU_PANEL_TEST_DIR) + "/update_server.py";
    std::vector<std::string> argv = {"/usr/bin/python3", script, files, dir.path() + "cert.pem", dir.path() + "key.pem"};
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    const int spawned = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // With this end closed, a server that dies before printing its port ends the read loop instead
    // of blocking it.
    close(out[1]);
    std::string line;
    char c;
    while (spawned == 0 && read(out[0], &c, 1) == 1 && c != '\n') line += c;
    close(out[0]);
    if (spawned != 0 || line.empty()) throw std::runtime_error("the update server did not start");
    port = std::stoi(line);
  }
  ~LocalUpdateServer() {
    // A pid of 0 would send the signal to the test's whole process group. The wait makes sure the
    // server is gone before dir is destroyed.
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }

  UpdateSettings Settings(const std::string& publicKey) const {
    UpdateSettings settings;
    settings.server = "https://127.0.0.1:" + std::to_string(port);
    settings.publicKey = publicKey;
    settings.caFile = dir.path() + "cert.pem";
    // A package opens with these settings only if MakeUpdatePackage was given the same key text.
    settings.packageKey = kUpdatePackageKey;
    return settings;
  }

  // Puts zq.ver and zq.upd on the server.
  void Publish(const std::string& versionFile, const std::string& package) const {
    WriteFileBytes(files + "zq.ver", versionFile);
    WriteFileBytes(files + "zq.upd", package);
  }

  TempDir dir;
  std::string files;
  int port = 0;

 private:
  pid_t pid_ = 0;
};
