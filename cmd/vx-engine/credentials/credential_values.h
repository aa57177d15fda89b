// What a credentials file gives: up to three texts, each with whether the
// file held it. The texts are secrets (the hotspot password above all):
// the value clears them when it goes.
#pragma once

#include <string>

namespace vx::cmd {

struct CredentialValues {
  std::string machine_id;
  std::string ssid;
  std::string password;
  bool has_machine_id = false;
  bool has_ssid = false;
  bool has_password = false;

  CredentialValues() = default;
  CredentialValues(CredentialValues&&) = default;
  CredentialValues& operator=(CredentialValues&&) = default;
  CredentialValues(const CredentialValues&) = delete;
  CredentialValues& operator=(const CredentialValues&) = delete;
  ~CredentialValues();
};

}  // namespace vx::cmd
