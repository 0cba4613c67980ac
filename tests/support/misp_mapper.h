#pragma once

// The mapper that the MISP configurations of the end-to-end tests and benchmarks share (as
// examples/misp.pkl has it): the keys the MISP sink reads, taken from the platform's fields
// "id", "type", "value", "zone", "first_seen", "last_seen", "description", "feeds",
// "attributes" and "related_objects", which their download must ask for.

#include <fmt/format.h>

#include <string>
#include <string_view>

namespace agent::testing {

/// The Mapper "to_misp" as an element of `transforms { ... }`, reading the nodes `inputs` (a
/// Pkl listing's body, such as `"misp_replay"; "misp_resend"`).
inline std::string MispMapperPkl(std::string_view inputs) {
  return fmt::format(R"pkl(      new agent.Mapper {{
        name = "to_misp"
        inputs {{ {} }}
        jsonpath {{
          ["id"] = "$.id"; ["action"] = "$.action"; ["type"] = "$.type"; ["value"] = "$.value"
          ["zone"] = "$.zone"; ["first_seen"] = "$.first_seen"; ["last_seen"] = "$.last_seen"
          ["threat_actors"] = "$.attributes.threat_actors"; ["malwares"] = "$.attributes.malwares"
          ["related_objects"] = "$.related_objects"; ["comment"] = "$.description"
        }}
        rules {{ ["feed_names"] = "map(feeds ?? [], .name)"; ["info"] = #"lower(type) + " " + value"# }}
      }}
)pkl",
                     inputs);
}

}  // namespace agent::testing
