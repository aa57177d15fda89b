/*
 * Checks that NormalizeRouteSnapshotMetadata filters two keys, capture_phase and route_schema, on
 * "route_snapshot" events. Other keys and other steps pass through untouched.
 */
#include <gtest/gtest.h>

#include "telemetry/metadata/metadata_normalizers.h"

namespace vx::telemetry {
namespace {

Event Snapshot(std::string step, Extra extra) {
  Event e;
  e.step = std::move(step);
  e.extra = std::move(extra);
  return e;
}

TEST(RouteSnapshotMetadataTest, PhaseAndSchemaKeepOnlyTheirForms) {
  struct Case {
    const char* name;
    Extra in;
    Extra want;
  };
  // The schema is free text of a limited form: the accepted sample mixes lower-case letters,
  // digits, dot, hyphen and underscore, while capitals, blanks and the empty text are refused.
  // Length 128 is the last one accepted; a longer text is dropped, not shortened.
  const Case cases[] = {
      {"phase", {{"capture_phase", "stop_complete"}}, {{"capture_phase", "stop_complete"}}},
      {"phase is case-sensitive", {{"capture_phase", "Cleanup"}}, Extra::object()},
      {"phase outside the list", {{"capture_phase", "during"}}, Extra::object()},
      {"schema", {{"route_schema", "route.v2-min_1"}}, {{"route_schema", "route.v2-min_1"}}},
      {"schema upper case", {{"route_schema", "Route"}}, Extra::object()},
      {"schema with blank", {{"route_schema", "route v2"}}, Extra::object()},
      {"schema at 128",
       {{"route_schema", std::string(128, 'r')}},
       {{"route_schema", std::string(128, 'r')}}},
      {"schema over 128", {{"route_schema", std::string(129, 'r')}}, Extra::object()},
      {"schema empty", {{"route_schema", ""}}, Extra::object()},
      {"other keys stay",
       {{"route_count", 7}, {"iface", "Wi-Fi"}},
       {{"route_count", 7}, {"iface", "Wi-Fi"}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NormalizeRouteSnapshotMetadata(Snapshot("route_snapshot", c.in)).extra, c.want)
        << c.name;
  }
}

// Both values would be refused on a "route_snapshot" event, so this fails if the step is not
// checked.
TEST(RouteSnapshotMetadataTest, OtherStepsAreLeftAlone) {
  const Extra in = {{"capture_phase", "Cleanup"}, {"route_schema", "Route"}};
  EXPECT_EQ(NormalizeRouteSnapshotMetadata(Snapshot("hotspot_snapshot", in)).extra, in);
}

}  // namespace
}  // namespace vx::telemetry
