// A certificate authority made for one test run, and server certificates it signs, written as
// PEM files into a folder. EC P-256 keys, valid from an hour ago for a day.
#pragma once

#include <string>
#include <vector>

namespace tavlio::testing {

struct PemFiles {
  std::string certificate;  // path
  std::string key;          // path
};

class TestCertificateAuthority {
 public:
  // Writes the CA's files into `folder` under `name`.
  TestCertificateAuthority(const std::string& folder, const std::string& name);
  ~TestCertificateAuthority();
  TestCertificateAuthority(const TestCertificateAuthority&) = delete;
  TestCertificateAuthority& operator=(const TestCertificateAuthority&) = delete;

  const PemFiles& files() const { return files_; }
  // A server certificate for the names ("DNS:localhost", "IP:127.0.0.1"), signed by this CA.
  PemFiles issue(const std::string& name, const std::vector<std::string>& altNames) const;

 private:
  struct Impl;
  Impl* impl_;
  std::string folder_;
  PemFiles files_;
};

}  // namespace tavlio::testing
