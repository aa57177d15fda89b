// Assembly of the control page: the document skeleton with its style and
// script put in, the typeface inlined as data URLs, the build settings the
// page needs, and CRLF line ends. The page loads nothing from elsewhere, so
// every reference left in the document must be a data URL.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/result.h"

namespace vx::api::page {

struct PageInputs {
  std::string document;  // the skeleton, with the placeholders below
  std::string style;     // put in for {{STYLE}}
  std::string script;    // put in for {{SCRIPT}}
  // The three WOFF2 faces of the display typeface (weights 500, 600, 700).
  std::string face500;
  std::string face600;
  std::string face700;
  std::string service_site;  // {{SERVICE_SITE}}: a script string literal
  std::string default_pass;  // {{DEFAULT_PASS}}: a script string literal
  std::string version;       // {{VERSION}}: text in markup and script
};

// Error codes.
inline constexpr std::string_view kPagePlaceholder = "page_placeholder";
inline constexpr std::string_view kPageExternalReference = "page_external_reference";
inline constexpr std::string_view kPageBadFace = "page_bad_face";

// The finished document: placeholders filled, CRLF only, no reference that
// is not a data URL.
Result<std::string> AssemblePage(const PageInputs& in);

// Refuses any src or href attribute, url() or @import whose target is not
// a data URL; the error names the first one and its line.
Error CheckOnlyDataReferences(std::string_view document);

// Every line end as CR LF (lone LF and lone CR included).
std::string ToCrlf(std::string_view text);

// A string literal for the script: JSON escapes, and "<", ">" and "&"
// escaped so that the text cannot close the script element.
std::string ScriptStringLiteral(std::string_view text);

// Text for markup: "&", "<", ">", '"' and "'" as character references.
std::string MarkupText(std::string_view text);

// The C++ source that carries the document's bytes.
std::string BytesSource(std::string_view document);

}  // namespace vx::api::page
