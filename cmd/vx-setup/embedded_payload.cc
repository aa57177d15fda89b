/*
 * Wraps the linked-in engine and icon bytes as views without copying; each length is its end
 * symbol's address minus its begin symbol's, and the bytes last as long as the program.
 */
#include "vx-setup/embedded_payload.h"

extern "C" {
extern const char vx_payload_engine_begin[];
extern const char vx_payload_engine_end[];
extern const char vx_payload_icon_begin[];
extern const char vx_payload_icon_end[];
}

namespace vx::setup {

Payload EmbeddedPayload() {
  return {.engine = {vx_payload_engine_begin,
                     static_cast<std::size_t>(vx_payload_engine_end - vx_payload_engine_begin)},
          .icon = {vx_payload_icon_begin,
                   static_cast<std::size_t>(vx_payload_icon_end - vx_payload_icon_begin)}};
}

}  // namespace vx::setup
