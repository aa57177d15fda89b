// The credentials file's JSON: one object of known string members, each
// value exactly as written, and every other shape refused by name.
#include "vx-engine/credentials/credentials_json.h"

#include <gtest/gtest.h>

#include <string>

#include "vx-engine/credentials/field_rules.h"

namespace vx::cmd {
namespace {

// Decodes JSON texts with DecodeCredentialValues and compares either the fields it yields or the
// one message it refuses with, then calls the three field rules directly. The decoder applies
// those rules itself, so a well-formed object can still be refused for a value, such as a password
// that is too short. The refusal table also fixes which fault wins when a text has several.
TEST(CredentialsJsonTest, AcceptedObjectsGiveWhatTheyHold) {
  struct Case {
    std::string json;
    const char* machine_id;  // null: absent
    const char* ssid;
    const char* password;
  };
  const Case cases[] = {
      {R"({"password":"12345678"})", nullptr, nullptr, "12345678"},
      {R"( {"machineId":"m-1","ssid":"quest 2","password":" pass word "} )", "m-1", "quest 2",
       " pass word "},
      {"{\n\t\"ssid\" : \"\\u8def\\u7531\\ud83d\\ude00\\/\"\r\n}", nullptr, "路由😀/", nullptr},
      {R"({"ssid":"é"})", nullptr, "é", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    auto v = DecodeCredentialValues(c.json);
    ASSERT_TRUE(v.ok()) << v.error().text();
    EXPECT_EQ(v->has_machine_id, c.machine_id != nullptr);
    EXPECT_EQ(v->has_ssid, c.ssid != nullptr);
    EXPECT_EQ(v->has_password, c.password != nullptr);
    // An absent field must have empty text as well as a false mark.
    EXPECT_EQ(v->machine_id, c.machine_id ? c.machine_id : "");
    EXPECT_EQ(v->ssid, c.ssid ? c.ssid : "");
    EXPECT_EQ(v->password, c.password ? c.password : "");
  }
}

TEST(CredentialsJsonTest, EveryOtherShapeIsRefusedByName) {
  const std::string object = "credentials JSON must be one object";
  const std::string invalid = "credentials JSON is invalid";
  const std::string duplicate = "credentials JSON contains a duplicate field";
  // The value's type is judged before the name is looked up, so other with a number gets this
  // message and other with a string gets the unknown-field one. A null passes this check and is
  // refused with the field's own message.
  const std::string strings = "credentials JSON fields must be strings";
  // Names match by exact case, so SSID is unknown.
  const std::string unknown = "credentials JSON contains an unknown field";
  const std::string trailing = "credentials JSON has trailing data";
  const std::string none = "credentials JSON must contain machineId, ssid, or password";
  struct Case {
    std::string json;
    std::string error;
  };
  // A nested value is read to its end before its type is refused: the well-formed object counts as
  // a non-string, while the broken array [1,}] makes the whole text invalid. A surrogate without
  // its partner is invalid too, also when another escape follows it, and so is a raw tab inside a
  // string.
  const Case cases[] = {
      {"", invalid},
      {"   ", invalid},
      {"x", invalid},
      {"}", invalid},
      {"[]", object},
      {R"("ssid")", object},
      {"12", object},
      {"null", object},
      {"{}", none},
      {R"({"ssid":"a","ssid":"b"})", duplicate},
      {R"({"ssid":"a","\u0073sid":1})", duplicate},
      {R"({"ssid":1})", strings},
      {R"({"ssid":true})", strings},
      {R"({"ssid":{"a":[1,{}]}})", strings},
      {R"({"ssid":[]})", strings},
      {R"({"other":1})", strings},
      {R"({"ssid":null})", "credentials ssid is invalid"},
      {R"({"password":null})", "credentials password is invalid"},
      {R"({"other":"x"})", unknown},
      {R"({"SSID":"x"})", unknown},
      {R"({"ssid":"a"}{})", trailing},
      {R"({"ssid":"a"} x)", trailing},
      {R"({"ssid":"a"})"
       "\n",
       ""},
      {R"({"ssid":"a",})", invalid},
      {R"({"ssid":"a" "password":"12345678"})", invalid},
      {R"({"ssid" "a"})", invalid},
      {R"({ssid:"a"})", invalid},
      {R"({"ssid":"a")", invalid},
      {R"({"ssid":"a\q"})", invalid},
      {"{\"ssid\":\"a\tb\"}", invalid},
      {R"({"ssid":"\ud800"})", invalid},
      {R"({"ssid":"\ud800x"})", invalid},
      {R"({"ssid":"\udc00"})", invalid},
      {R"({"ssid":"\ud800\u0041"})", invalid},
      {R"({"ssid":[1,}]})", invalid},
      {R"({"ssid":-})", invalid},
      {R"({"ssid":1.})", invalid},
      {R"({"ssid":tru})", invalid},
      {R"({"ssid":"a","password":"short"})", "credentials password is invalid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    auto v = DecodeCredentialValues(c.json);
    if (c.error.empty()) {
      EXPECT_TRUE(v.ok()) << v.error().text();
    } else {
      ASSERT_FALSE(v.ok());
      EXPECT_EQ(v.error().text(), c.error);
    }
  }
}

TEST(CredentialsJsonTest, FieldRules) {
  // Each is one byte over its limit, 32 for the ssid and 257 less one for the machine identifier.
  const std::string s33(33, 's');
  const std::string m257(257, 'm');
  struct Case {
    Error (*rule)(std::string_view);
    std::string text;
    bool ok;
  };
  // Lengths count bytes, not characters: ten of the three-byte characters make 30 and pass, eleven
  // make 33 and fail. A password takes 8 to 63 and may begin or end with a space, which a machine
  // identifier may not. The text with a NUL is built with its length, or it would end at the NUL
  // and pass as a single letter.
  const Case cases[] = {
      {&ValidateMachineID, "m", true},
      {&ValidateMachineID, std::string(256, 'm'), true},
      {&ValidateMachineID, m257, false},
      {&ValidateMachineID, "", false},
      {&ValidateMachineID, " m", false},
      {&ValidateMachineID, "m\u3000", false},   // wide space
      {&ValidateMachineID, "m\u0085x", false},  // a C1 control
      {&ValidateMachineID, "m\x7fx", false},
      {&ValidateCredentialSSID, std::string(32, 's'), true},
      {&ValidateCredentialSSID, s33, false},
      {&ValidateCredentialSSID, "路路路路路路路路路路", true},     // ten three-byte characters
      {&ValidateCredentialSSID, "路路路路路路路路路路路", false},  // eleven: 33 bytes
      {&ValidateCredentialSSID, "a b", true},
      {&ValidateCredentialSSID, std::string("a\0b", 3), false},
      {&ValidateCredentialPassword, "12345678", true},
      {&ValidateCredentialPassword, "1234567", false},
      {&ValidateCredentialPassword, std::string(63, 'p'), true},
      {&ValidateCredentialPassword, std::string(64, 'p'), false},
      {&ValidateCredentialPassword, " 1234567 ", true},
      {&ValidateCredentialPassword, "1234\n5678", false},
      {&ValidateCredentialPassword, "1234\u00a05678", true},  // a space, not a control
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // A rule returns an error that tests true when the text is refused, hence the negation.
    EXPECT_EQ(!c.rule(c.text), c.ok);
  }
  EXPECT_EQ(ValidateMachineID("").text(), "credentials machineId is invalid");
  EXPECT_EQ(ValidateCredentialSSID("").text(), "credentials ssid is invalid");
  EXPECT_EQ(ValidateCredentialPassword("").text(), "credentials password is invalid");
}

}  // namespace
}  // namespace vx::cmd
