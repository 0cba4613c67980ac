#pragma once

#include <memory>

#include "components/sinks/misp/misp_sink_cfg.h"
#include "ctl/sink_preview.h"

namespace agent::ctl {

/// The preview of a MISP sink: the requests its service makes for a record, made by the service
/// itself against a stand-in for MISP that sends nothing and answers as MISP would for a record
/// of that action (no event yet for a CREATE, the event there for an UPDATE or a DELETE). A
/// request whose path carries what MISP answered before (its numbers of the event and the tags),
/// or that is made or not depending on what MISP holds, is marked as depending on its answers.
std::unique_ptr<SinkPreview> NewMISPPreview(const components::MispSinkCfg& sink);

}  // namespace agent::ctl
