// The page generator: assembles the control page from its files and writes
// the document and the C++ source that carries its bytes.
//   vx-pagegen --document F --style F --script F --face500 F --face600 F
//     --face700 F --service-site URL --default-pass P --version V
//     --out-document F --out-source F
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "api/page/generator/page_assembly.h"

namespace {

const char* const kFaceHint =
    "the display typeface comes from the npm package @fontsource/chakra-petch: "
    "run scripts/setup.sh (or npm ci in the checkout)";

bool ReadWhole(const std::string& path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  *out = s.str();
  return static_cast<bool>(in) || in.eof();
}

// Written beside and renamed over, so an interrupted build leaves no half file.
bool WriteWhole(const std::string& path, const std::string& bytes) {
  std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out.flush()) return false;
  }
  return std::rename(tmp.c_str(), path.c_str()) == 0;
}

int Fail(const std::string& message) {
  std::fprintf(stderr, "vx-pagegen: %s\n", message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> args;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string name = argv[i];
    if (!name.starts_with("--")) return Fail("unexpected argument " + name);
    args[name.substr(2)] = argv[i + 1];
  }
  if (argc % 2 == 0) return Fail("every option needs a value");
  for (const char* need :
       {"document", "style", "script", "face500", "face600", "face700", "service-site",
        "default-pass", "version", "out-document", "out-source"}) {
    if (!args.count(need)) return Fail(std::string("missing --") + need);
  }
  vx::api::page::PageInputs in;
  const std::pair<const char*, std::string*> files[] = {
      {"document", &in.document}, {"style", &in.style}, {"script", &in.script}};
  for (const auto& [name, into] : files) {
    if (!ReadWhole(args[name], into)) return Fail("cannot read " + args[name]);
  }
  const std::pair<const char*, std::string*> faces[] = {
      {"face500", &in.face500}, {"face600", &in.face600}, {"face700", &in.face700}};
  for (const auto& [name, into] : faces) {
    if (!ReadWhole(args[name], into)) {
      return Fail("the face " + args[name] + " is missing; " + kFaceHint);
    }
  }
  in.service_site = args["service-site"];
  in.default_pass = args["default-pass"];
  in.version = args["version"];
  auto doc = vx::api::page::AssemblePage(in);
  if (!doc.ok()) return Fail(doc.error().text());
  if (!WriteWhole(args["out-document"], *doc)) return Fail("cannot write " + args["out-document"]);
  if (!WriteWhole(args["out-source"], vx::api::page::BytesSource(*doc))) {
    return Fail("cannot write " + args["out-source"]);
  }
  return 0;
}
