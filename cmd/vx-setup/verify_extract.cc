/*
 * Creates the folder, then writes the payload's engine into it; a folder that cannot be made stops
 * it there.
 */
#include "vx-setup/verify_extract.h"

#include "base/fs.h"
#include "base/winpath.h"
#include "vx-setup/places.h"
#include "vx-setup/plain_file.h"

namespace vx::setup {

Error VerifyExtract(std::string_view dir, const Payload& payload) {
  if (Error err = fs::MkdirAll(dir)) return err;
  return WritePlainFile(winpath::Join(dir, kEngineFileName), payload.engine);
}

}  // namespace vx::setup
