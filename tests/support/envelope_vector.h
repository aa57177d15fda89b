// One envelope made outside this code base, which the client and the
// development service must both read and write alike:
//
//   KEY='kat-envelope-key-for-both-sides!'
//   IV=000102030405060708090a0b0c0d0e0f
//   KEYHEX=$(printf '%s' "$KEY" | xxd -p -c 64)
//   CT=$(printf '%s' "$PLAINTEXT" | openssl enc -aes-256-cbc -K "$KEYHEX" -iv "$IV" | xxd -p -c
//   1000) printf '%s' "$IV$CT" | xxd -r -p | base64 -w0
#pragma once

#include <string_view>

namespace vx::testing {

inline constexpr std::string_view kVectorKey = "kat-envelope-key-for-both-sides!";
inline constexpr std::string_view kVectorIvHex = "000102030405060708090a0b0c0d0e0f";
inline constexpr std::string_view kVectorPlaintext =
    R"({"machineId":"m-1","salt":"00112233445566778899aabbccddeeff","version":"1.9.12"})";
inline constexpr std::string_view kVectorEnvelope =
    "AAECAwQFBgcICQoLDA0OD5qXMbSn1P3Cy0QVnOeG4kvmH7SGDJT8nYzW4HbT6168W6sCCvGPPb/QuhgBNM7Vm+1s0/"
    "ucPbhYtAp6uV+MgtS7Xe2IUmLDiP1w3fLNTMSweX4vV22GmkVSTEv6WlADmw==";

}  // namespace vx::testing
