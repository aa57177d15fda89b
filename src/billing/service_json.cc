/*
 * Joins JSON and envelope: one function writes a request's JSON and seals it, the other takes the
 * still sealed text out of an answer and leaves the deciphering to its caller.
 */
#include "billing/service_json.h"

#include "billing/envelope.h"
#include "billing/salt.h"

namespace vx::billing {

Result<std::string> SealedMachineRequest(std::string_view machine_id, std::string_view version) {
  Result<std::string> salt = Salt16();
  if (!salt) return salt.error();
  // ordered_json writes the keys in the order given here.
  return Encode(DumpJson(
      nlohmann::ordered_json{{"machineId", machine_id}, {"salt", *salt}, {"version", version}}));
}

Result<std::string> EnvelopeField(std::string_view body) {
  Result<nlohmann::json> doc = ParseJson(body);
  if (!doc) return doc.error();
  JsonObjectReader r(*doc, {"data"}, "", kServiceJson);
  std::string data;
  r.OptionalString("data", &data);
  if (!r.ok()) return r.error();
  return data;
}

}  // namespace vx::billing
