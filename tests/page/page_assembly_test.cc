#include "api/page/generator/page_assembly.h"

#include <gmock/gmock.h>

#include <fstream>
#include <sstream>
#include <string>

#include "api/page/control_page.h"
#include "base/base64.h"

namespace vx::api::page {
namespace {

using ::testing::HasSubstr;

std::string Woff2(char tag) { return "wOF2" + std::string(60, tag); }

PageInputs Inputs() {
  PageInputs in;
  in.document =
      "<!DOCTYPE html>\n<title>v{{VERSION}}</title>\n<style>\n{{STYLE}}\n</style>\n"
      "<script>\n{{SCRIPT}}\n</script>\n";
  in.style = "body { color: red; }\n";
  in.script =
      "const SITE = {{SERVICE_SITE}};\nconst PASS = {{DEFAULT_PASS}};\n"
      "const V = {{VERSION_LITERAL}};\n";
  in.face500 = Woff2('5');
  in.face600 = Woff2('6');
  in.face700 = Woff2('7');
  in.service_site = "https://site.example";
  in.default_pass = "pass</script>";
  in.version = "1.9.12";
  return in;
}

TEST(CheckOnlyDataReferences, RefusesEveryReferenceThatIsNotADataUrl) {
  struct Case {
    std::string text;
    bool ok;
  };
  const Case cases[] = {
      {R"(<img src="logo.png">)", false},
      {R"(<a href="https://elsewhere.example/">x</a>)", false},
      {R"(<a HREF='HTTP://x'>x</a>)", false},
      {R"(<img src=logo.png>)", false},
      {"@font-face { src: url(face.woff2); }", false},
      {"div { background: url( 'http://x/a.png' ); }", false},
      {R"(@import "theme.css";)", false},
      {"@import url(http://x/theme.css);", false},
      {R"(el.src = "http://x/track.gif";)", false},
      {R"(<img src="data:image/png;base64,AAAA">)", true},
      {R"(@font-face { src: url("data:font/woff2;base64,AAAA") format("woff2"); })", true},
      {R"(@import url("data:text/css,a{}");)", true},
      {R"(<button data-href="https://x">x</button>)", true},
      {"const srcset = 1; source = 2;", true},
  };
  for (const Case& c : cases) {
    Error err = CheckOnlyDataReferences(c.text);
    EXPECT_EQ(err.ok(), c.ok) << c.text << " -> " << err.text();
    if (!c.ok) {
      EXPECT_EQ(err.code(), kPageExternalReference);
    }
  }
}

TEST(CheckOnlyDataReferences, NamesTheLineOfTheReference) {
  Error err = CheckOnlyDataReferences("<p>\n<p>\n<img src=\"x.png\">\n");
  EXPECT_THAT(err.text(), HasSubstr("line 3"));
}

TEST(ToCrlf, EndsEveryLineWithCrLf) {
  EXPECT_EQ(ToCrlf("a\nb\r\nc\rd\n"), "a\r\nb\r\nc\r\nd\r\n");
  EXPECT_EQ(ToCrlf("\r\n\r\n"), "\r\n\r\n");
}

TEST(ScriptStringLiteral, CannotCloseTheScriptElement) {
  EXPECT_EQ(ScriptStringLiteral("a\"b\\</script>&\n"),
            "\"a\\\"b\\\\\\u003c/script\\u003e\\u0026\\n\"");
}

TEST(AssemblePage, InlinesTheFacesAndFillsTheSettings) {
  auto doc = AssemblePage(Inputs());
  ASSERT_TRUE(doc.ok()) << doc.error().text();
  for (char tag : {'5', '6', '7'}) {
    EXPECT_THAT(*doc, HasSubstr("data:font/woff2;base64," + Base64Encode(Woff2(tag))));
  }
  for (const char* weight : {"font-weight: 500;", "font-weight: 600;", "font-weight: 700;"}) {
    EXPECT_THAT(*doc, HasSubstr(weight));
  }
  EXPECT_THAT(*doc, HasSubstr("<title>v1.9.12</title>"));
  EXPECT_THAT(*doc, HasSubstr("const SITE = \"https://site.example\";"));
  EXPECT_THAT(*doc, HasSubstr("const PASS = \"pass\\u003c/script\\u003e\";"));
  EXPECT_THAT(*doc, HasSubstr("const V = \"1.9.12\";"));
  EXPECT_EQ(doc->find("{{"), std::string::npos);
}

TEST(AssemblePage, RefusesBrokenInputs) {
  struct Case {
    const char* what;
    void (*spoil)(PageInputs&);
    std::string_view code;
  };
  const Case cases[] = {
      {"no style placeholder", [](PageInputs& in) { in.document = "<script>{{SCRIPT}}</script>"; },
       kPagePlaceholder},
      {"unknown placeholder left", [](PageInputs& in) { in.style += "/* {{COLOUR}} */"; },
       kPagePlaceholder},
      {"face not WOFF2", [](PageInputs& in) { in.face600 = std::string(64, 'x'); }, kPageBadFace},
      {"external reference in the style",
       [](PageInputs& in) { in.style += "body { background: url(bg.png); }"; },
       kPageExternalReference},
      {"external reference from a setting",
       [](PageInputs& in) { in.document += "<img src=\"{{VERSION}}\">"; }, kPageExternalReference},
  };
  for (const Case& c : cases) {
    PageInputs in = Inputs();
    c.spoil(in);
    auto doc = AssemblePage(in);
    ASSERT_FALSE(doc.ok()) << c.what;
    EXPECT_EQ(doc.error().code(), c.code) << c.what << ": " << doc.error().text();
  }
}

TEST(AssemblePage, WritesCrlfOnly) {
  PageInputs in = Inputs();
  in.script += "a\rb\r\nc\n";
  auto doc = AssemblePage(in);
  ASSERT_TRUE(doc.ok());
  for (size_t i = 0; i < doc->size(); ++i) {
    if ((*doc)[i] == '\n') {
      ASSERT_TRUE(i > 0 && (*doc)[i - 1] == '\r') << "lone LF at " << i;
    }
    if ((*doc)[i] == '\r') {
      ASSERT_TRUE(i + 1 < doc->size() && (*doc)[i + 1] == '\n');
    }
  }
}

// The page the program carries: the build tree's copy, CRLF only, with
// the three faces inline.
TEST(ControlPageBytes, AreTheBuildTreeDocument) {
  std::ifstream in(VX_CONTROL_PAGE_FILE, std::ios::binary);
  ASSERT_TRUE(in) << VX_CONTROL_PAGE_FILE;
  std::stringstream file;
  file << in.rdbuf();
  std::string_view bytes = ControlPageBytes();
  EXPECT_EQ(bytes, file.str());
  EXPECT_TRUE(bytes.starts_with("<!DOCTYPE html>\r\n"));
  EXPECT_TRUE(CheckOnlyDataReferences(bytes).ok());
  size_t faces = 0;
  for (size_t at = bytes.find("data:font/woff2;base64,"); at != std::string_view::npos;
       at = bytes.find("data:font/woff2;base64,", at + 1)) {
    ++faces;
  }
  EXPECT_EQ(faces, 3u);
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\n') {
      ASSERT_EQ(bytes[i - 1], '\r') << "lone LF at " << i;
    }
  }
}

}  // namespace
}  // namespace vx::api::page
