#pragma once
// A test CA and a certificate it signed for 127.0.0.1, made by openssl in a
// temporary folder that lasts as long as the test program.
#include <filesystem>

#include "tests/common/HttpCaptureServer.h"
#include "tests/common/TemporaryDirectory.h"

class TestCertificates {
 public:
  // One set for the whole test program: the tests only read them, and making them takes openssl most of a second.
  static const TestCertificates& shared();
  bool made() const { return made_; }
  std::filesystem::path authority() const { return folder_ / "ca.pem"; }
  testing_support::TlsIdentity server() const {
    return {(folder_ / "good.pem").string(), (folder_ / "good.key").string()};
  }

 private:
  TestCertificates();

  testing_support::TemporaryDirectory folder_;
  bool made_ = false;
};
