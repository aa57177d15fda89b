// The development service (tools/devservice) under the names the tests use.
#pragma once

#include "devservice/service.h"

namespace vx::testing {

using FakeService = devservice::Service;
using FakeServiceOptions = devservice::ServiceOptions;
using FakeServiceTls = devservice::ServiceTls;
using devservice::ConnectionEnd;
using devservice::RecordedRequest;
using devservice::Responder;
using devservice::ScriptedAnswer;

}  // namespace vx::testing
