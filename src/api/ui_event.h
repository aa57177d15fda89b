// A UI event as the page posts it to "/ui-event".
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace vx::api {

struct UIEvent {
  std::string event_id;    // 64 lower-case hex characters
  std::string event_name;  // one of the UI rows of the funnel catalogue
  nlohmann::json attributes = nlohmann::json::object();  // of that row's schema
};

}  // namespace vx::api
