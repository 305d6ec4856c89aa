// Certificates for tests: a test authority and server certificates it signs,
// made with OpenSSL and written as PEM files (EC P-256 keys, SHA-256).
#pragma once

#include <string>
#include <vector>

struct TTestCert {
  std::string certFile;
  std::string keyFile;
};

// A self-signed authority named name: <dir>/<file>.pem and <dir>/<file>.key.
// False when OpenSSL failed or a file could not be written.
bool MakeTestAuthority(const std::string& dir, const std::string& file, const std::string& name,
                       TTestCert& out);
// A server certificate for the DNS names (and IP addresses, "IP:127.0.0.1"),
// signed by authority and valid from notBeforeDays to notAfterDays from now.
bool MakeTestServerCert(const TTestCert& authority, const std::string& dir, const std::string& file,
                        const std::vector<std::string>& names, long notBeforeDays,
                        long notAfterDays, TTestCert& out);
