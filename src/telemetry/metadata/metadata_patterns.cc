/*
 * Compiles each shared pattern on first use and never frees it, so the returned references stay
 * valid until exit.
 */
#include "telemetry/metadata/metadata_patterns.h"

namespace vx::telemetry {

const re2::RE2& ShortHashPattern() {
  static const re2::RE2* re = new re2::RE2("[a-f0-9]{12}");
  return *re;
}

const re2::RE2& RouteSchemaPattern() {
  static const re2::RE2* re = new re2::RE2("[a-z0-9_.-]{1,128}");
  return *re;
}

}  // namespace vx::telemetry
