// App mode's control API: the server on its address with the controller's
// connect, disconnect and status, then the handlers app mode alone sets,
// in this order: the connect in a mode, the recovery reset, the gateway
// actions, the page's UI events and "/exit".
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "api/server.h"
#include "wifi/controller/controller.h"

namespace vx::cmd {

std::unique_ptr<api::Server> NewAppControlApi(std::string addr, std::string token,
                                              std::shared_ptr<wifi::Controller> ctl,
                                              std::function<void()> on_exit);

}  // namespace vx::cmd
