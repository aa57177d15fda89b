// The two answer forms of the control API.
#pragma once

#include <httplib.h>

#include <nlohmann/json.hpp>
#include <string_view>

namespace vx::api {

// "application/json": the value as one JSON text and a line feed, with
// '<', '>' and '&' escaped (the page may be what reads it) and text that
// is not UTF-8 sent as U+FFFD.
void WriteJSON(httplib::Response& res, int status, const nlohmann::ordered_json& value);

// "text/plain; charset=utf-8": the message and a line feed.
void WriteError(httplib::Response& res, int status, std::string_view message);

// The texts of the plain answers.
inline constexpr std::string_view kForbidden = "forbidden";
inline constexpr std::string_view kNotFound = "404 page not found";
inline constexpr std::string_view kPostOnly = "POST only";
inline constexpr std::string_view kGetOnly = "GET only";
inline constexpr std::string_view kRequestTooLarge = "request too large";
inline constexpr std::string_view kJsonRequired = "application/json required";
inline constexpr std::string_view kInvalidJson = "invalid JSON";

}  // namespace vx::api
