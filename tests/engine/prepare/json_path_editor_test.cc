// The one edit made to the service's document: every other byte stays.
#include "engine/prepare/json_path_editor.h"

#include <gtest/gtest.h>

namespace vx::engine {
namespace {

// Checks an editor that sets one string in a JSON text at a dotted path and keeps the rest of the
// text as it was, spacing included. Table rows give a document and the exact text wanted once the
// address is written at kPath. Comparing text and not parsed values is what catches a change of
// layout. Separate tests cover refusals and the escaping of the value.
constexpr const char* kPath = "experimental.clash_api.external_controller";

struct EditCase {
  const char* name;
  const char* doc;
  const char* want;
};

class JsonPathEditorTest : public ::testing::TestWithParam<EditCase> {};

TEST_P(JsonPathEditorTest, SetsOnlyThatValue) {
  auto got = SetJsonStringAtPath(GetParam().doc, kPath, "127.0.0.1:9090");
  ASSERT_TRUE(got.ok()) << got.error().text();
  EXPECT_EQ(*got, GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(
    Documents, JsonPathEditorTest,
    ::testing::Values(
        EditCase{"ReplacesTheValueInPlace",
                 "{ \"log\" : {\"level\":\"warn\"} ,\n  \"experimental\":{ \"clash_api\" : { "
                 "\"external_controller\" :  \"0.0.0.0:1\" , \"secret\":\"\" } } }",
                 "{ \"log\" : {\"level\":\"warn\"} ,\n  \"experimental\":{ \"clash_api\" : { "
                 "\"external_controller\" :  \"127.0.0.1:9090\" , \"secret\":\"\" } } }"},
        EditCase{"CreatesEveryMissingObject", "{\"outbounds\":[{\"tag\":\"a\\\"}\"}]}\n",
                 "{\"outbounds\":[{\"tag\":\"a\\\"}\"}],\"experimental\":{\"clash_api\":{"
                 "\"external_controller\":\"127.0.0.1:9090\"}}}\n"},
        EditCase{"CreatesTheRestInsideAnExistingObject",
                 "{\"experimental\": {\"cache_file\": {\"enabled\": true}}}",
                 "{\"experimental\": {\"cache_file\": {\"enabled\": true},\"clash_api\":{"
                 "\"external_controller\":\"127.0.0.1:9090\"}}}"},
        EditCase{
            "FillsAnEmptyObject", "{\"experimental\":{ }}",
            "{\"experimental\":{\"clash_api\":{\"external_controller\":\"127.0.0.1:9090\"} }}"},
        EditCase{"MatchesEscapedKeys",
                 "{\"experi\\u006dental\":{\"clash_api\":{\"external_controller\":null}},"
                 "\"x\":\"\\u00e9\\n\"}",
                 "{\"experi\\u006dental\":{\"clash_api\":{\"external_controller\":\"127.0.0.1:"
                 "9090\"}},\"x\":\"\\u00e9\\n\"}"},
        EditCase{"EditsTheLastOfRepeatedKeys",
                 "{\"experimental\":{},\"experimental\":{\"clash_api\":{}}}",
                 "{\"experimental\":{},\"experimental\":{\"clash_api\":{\"external_controller\":"
                 "\"127.0.0.1:9090\"}}}"},
        EditCase{
            "ReplacesANonStringValue",
            "{\"experimental\":{\"clash_api\":{\"external_controller\":[1, 2]}}}",
            "{\"experimental\":{\"clash_api\":{\"external_controller\":\"127.0.0.1:9090\"}}}"}),
    [](const auto& p) { return std::string(p.param.name); });

// The value at the end of the path may have another type and is replaced, as the [1, 2] row above
// shows. A value on the way there may not, since putting an object in its place would lose what it
// held.
TEST(JsonPathEditorRefusalTest, RefusesWhatItCannotEditWithoutReplacingOtherValues) {
  EXPECT_EQ(SetJsonStringAtPath(R"({"experimental":"x"})", kPath, "v").error().text(),
            "JSON path element \"experimental\" is not an object");
  EXPECT_EQ(SetJsonStringAtPath(R"({"experimental":{"clash_api":[]}})", kPath, "v").error().text(),
            "JSON path element \"clash_api\" is not an object");
  EXPECT_EQ(SetJsonStringAtPath("[1]", kPath, "v").error().text(),
            "JSON document is not an object");
  // An unfinished object and a second document after the first are both refused, so the whole text
  // has to be one valid JSON object.
  EXPECT_FALSE(SetJsonStringAtPath("{", kPath, "v").ok());
  EXPECT_FALSE(SetJsonStringAtPath("{} {}", kPath, "v").ok());
}

// The quote and the backslash are escaped, while "<" is written as it is. A path of one element
// goes straight into the root object, here an empty one.
TEST(JsonPathEditorValueTest, WritesTheValueAsAJsonString) {
  auto got = SetJsonStringAtPath("{}", "a", "q\"\\<");
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, R"({"a":"q\"\\<"})");
}

}  // namespace
}  // namespace vx::engine
