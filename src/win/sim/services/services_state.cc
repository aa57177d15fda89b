/*
 * Converts the list of services to and from the machine's JSON file and finds a record by name. A
 * change is a full cycle: load everything, edit a record through Find, store everything. The
 * caller has to hold one session across the cycle, or records written in between would be lost.
 */
#include "win/sim/services/services_state.h"

#include <nlohmann/json.hpp>

#include "win/sim/core/state_file.h"

namespace vx::win::sim {
namespace {

using nlohmann::json;

// Written by StoreServices and handed to the loader as the format it expects, so both sides change
// together.
constexpr int kFormat = 1;

// Folds A to Z only and compares other bytes exactly, so the result does not depend on the locale.
// "Dnscache" equals "DNSCACHE", while accented letters in different case stay different.
bool EqualsFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

json ServiceJson(const ServiceState& s) {
  // Created as an array so that a service without ports is written as [] and not as null.
  json ports = json::array();
  for (const ServiceUdpPort& p : s.udp_ports) {
    ports.push_back({{"address", p.address}, {"port", p.port}});
  }
  return {{"name", s.name},
          {"state", s.state},
          {"start_error", s.start_error},
          {"pending_queries", s.pending_queries},
          {"pending_left", s.pending_left},
          {"settles_to", s.settles_to},
          {"starts", s.starts},
          {"stop_pending_queries", s.stop_pending_queries},
          {"stop_pending_left", s.stop_pending_left},
          {"stops", s.stops},
          {"trigger_after_queries", s.trigger_after_queries},
          {"trigger_starts", s.trigger_starts},
          {"trigger_left", s.trigger_left},
          {"process_id", s.process_id},
          {"udp_ports", ports}};
}

// Uses at() throughout, which throws on an absent key rather than falling back to the defaults in
// ServiceState. A new field therefore has to be added here and in ServiceJson together, and a file
// written without it no longer loads.
ServiceState ServiceFrom(const json& j) {
  ServiceState s{.name = j.at("name").get<std::string>(),
                 .state = j.at("state").get<DWORD>(),
                 .start_error = j.at("start_error").get<DWORD>(),
                 .pending_queries = j.at("pending_queries").get<int>(),
                 .pending_left = j.at("pending_left").get<int>(),
                 .settles_to = j.at("settles_to").get<DWORD>(),
                 .starts = j.at("starts").get<int>(),
                 .stop_pending_queries = j.at("stop_pending_queries").get<int>(),
                 .stop_pending_left = j.at("stop_pending_left").get<int>(),
                 .stops = j.at("stops").get<int>(),
                 .trigger_after_queries = j.at("trigger_after_queries").get<int>(),
                 .trigger_starts = j.at("trigger_starts").get<int>(),
                 .trigger_left = j.at("trigger_left").get<int>(),
                 .process_id = j.at("process_id").get<DWORD>()};
  for (const json& p : j.at("udp_ports")) {
    s.udp_ports.push_back(
        {.address = p.at("address").get<std::string>(), .port = p.at("port").get<std::uint16_t>()});
  }
  return s;
}

}  // namespace

// Gives the first match as a pointer into the vector, so adding a service can invalidate it.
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
                           // Appends to what the state already holds, so callers pass a fresh one.
                           out.services.push_back(ServiceFrom(s));
                         }
                       });
}

// Replaces the whole file with this list; a service absent from it is gone.
std::string StoreServices(const Machine& m, const ServicesState& state) {
  json services = json::array();
  for (const ServiceState& s : state.services) services.push_back(ServiceJson(s));
  return WriteJsonFile(MachineFile(m, kServicesFile),
                       {{"format", kFormat}, {"services", services}});
}

}  // namespace vx::win::sim
