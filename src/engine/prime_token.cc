/*
 * Fetches the engine configuration for the telemetry token that may come with it, and prepares no
 * connect from the answer. The token is handed to telemetry and to the clients, the outcome is
 * emitted under the scope captured at the start, and the fetch error, if there is one, is
 * returned.
 */
#include <chrono>

#include "engine/config_telemetry.h"
#include "engine/engine.h"

namespace vx::engine {

Error Engine::PrimeTelemetryToken(const Context& ctx) {
  // The event belongs to the sessions of this moment, even when a connect
  // begins a new one meanwhile.
  const telemetry::EventScope scope = tel_.CaptureScope();
  billing::Client client = billing::NewClient(opts_.server, opts_.version, opts_.client);
  Result<billing::ConfigRequestOptions> request =
      billing::NewConfigRequestOptions(billing::kConfigRolePrime);
  // Nothing was sent yet, so this failure is only returned, with no event.
  if (!request.ok()) return request.error();

  const SteadyTime start = SteadyClock::now();
  billing::ConfigFetch fetched = client.FetchEngineConfigContextWithOptions(
      ctx, opts_.config_path, opts_.machine_id, *request);
  const SteadyDuration elapsed = SteadyClock::now() - start;
  LogConfigRequestOutcome(opts_.console, request->request_id, request->role, fetched.response,
                          fetched.error, elapsed);

  // Tested apart from the error, since a failed fetch may still bring a response with a token. It
  // is installed before the event is emitted and flushed.
  if (fetched.response && !fetched.response->telemetry_token.empty()) {
    const std::string& token = fetched.response->telemetry_token;
    tel_.SetToken(token);
    client.SetToken(token);
    // The engine may have no current client; one that exists gets the token as well.
    if (billing::Client current = CurrentClient()) current.SetToken(token);
  }

  if (fetched.error) {
    tel_.EmitForScope(scope, "config_fetch", telemetry::kResultFail, "fetch_error",
                      fetched.error.text(), elapsed,
                      ConfigFailureExtra(request->request_id, request->role, fetched.response,
                                         fetched.error, elapsed, opts_.config_telemetry_v2));
  } else {
    tel_.EmitForScope(scope, "config_fetch", telemetry::kResultOk, "", "", elapsed,
                      ConfigSuccessExtra(request->request_id, request->role, fetched.response,
                                         elapsed, opts_.config_telemetry_v2));
  }
  tel_.Flush();
  return fetched.error;
}

}  // namespace vx::engine
