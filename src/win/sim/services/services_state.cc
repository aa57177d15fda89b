#include "win/sim/services/services_state.h"

#include <nlohmann/json.hpp>

#include "win/sim/core/state_file.h"

namespace vx::win::sim {
namespace {

using nlohmann::json;

constexpr int kFormat = 1;

bool EqualsFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

json ServiceJson(const ServiceState& s) {
  return {{"name", s.name},
          {"state", s.state},
          {"start_error", s.start_error},
          {"pending_queries", s.pending_queries},
          {"pending_left", s.pending_left},
          {"settles_to", s.settles_to},
          {"starts", s.starts}};
}

ServiceState ServiceFrom(const json& j) {
  return {.name = j.at("name").get<std::string>(),
          .state = j.at("state").get<DWORD>(),
          .start_error = j.at("start_error").get<DWORD>(),
          .pending_queries = j.at("pending_queries").get<int>(),
          .pending_left = j.at("pending_left").get<int>(),
          .settles_to = j.at("settles_to").get<DWORD>(),
          .starts = j.at("starts").get<int>()};
}

}  // namespace

ServiceState* ServicesState::Find(std::string_view name) {
  for (ServiceState& s : services) {
    if (EqualsFold(s.name, name)) return &s;
  }
  return nullptr;
}

std::string LoadServices(const Machine& m, ServicesState* state) {
  return LoadStateFile(MachineFile(m, kServicesFile), kFormat, state,
                       [](const json& doc, ServicesState& out) {
                         for (const json& s : doc.at("services")) {
                           out.services.push_back(ServiceFrom(s));
                         }
                       });
}

std::string StoreServices(const Machine& m, const ServicesState& state) {
  json services = json::array();
  for (const ServiceState& s : state.services) services.push_back(ServiceJson(s));
  return WriteJsonFile(MachineFile(m, kServicesFile),
                       {{"format", kFormat}, {"services", services}});
}

}  // namespace vx::win::sim
