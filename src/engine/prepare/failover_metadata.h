// The node naming of a configuration as received: its generation and the
// physical node behind each outbound tag.
#pragma once

#include <string_view>

#include "engine/node_selection.h"

namespace vx::engine {

// A document that is not an object with an "outbounds" array of objects
// (type, tag, server as texts; server_port a number or a text holding one)
// gives no node map, only the generation. An outbound whose port is not a
// decimal 0 to 65535 gets no node; a later equal tag replaces an earlier.
ConfigMetadata FailoverMetadataFromConfig(std::string_view config, const NodeNaming& naming);

}  // namespace vx::engine
