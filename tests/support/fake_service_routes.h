// The development service's own routes and their scripts, under the names
// the tests use.
#pragma once

#include "devservice/log_routes.h"
#include "devservice/route_script.h"
#include "devservice/service_model.h"
#include "support/fake_service.h"

namespace vx::testing {

using devservice::AckEngineEvents;
using devservice::AckFunnelEvents;
using devservice::BodyForm;
using devservice::CountEngineEvents;
using devservice::EchoHeaders;
using devservice::EngineAck;
using devservice::FunnelAck;
using devservice::kConfigEnginePath;
using devservice::kEngineLogPath;
using devservice::kFunnelLogPath;
using devservice::kTrafficSyncPath;
using devservice::kTrafficUreportPath;
using devservice::LedgerEntry;
using devservice::RateLimited;
using devservice::RouteScript;

}  // namespace vx::testing
