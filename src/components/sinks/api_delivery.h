#pragma once

#include <functional>
#include <source_location>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "json/value.h"
#include "runtime/payload.h"
#include "tools/log/logger.h"

namespace agent::components {

/// Hands one batch of records to a product's API the same way for every API sink: the batch is
/// sent in a context derived from the sink's stop context `stop`, traced and attributed to the
/// sink `name`; success answers Done and counts the records as processed under `api_label`;
/// failure logs "send indicators" (at info level when the stop cut the batch short) and answers
/// Fail with the error. A value that is no batch is logged as "parse message" and refused (its
/// envelope, if any, answered as left unanswered). The batch's trace is named after `caller`,
/// the sink's own method.
Status DeliverToAPI(const Context& stop, const runtime::Payload& value, const std::string& name,
                    const log::Logger& log, std::string_view api_label,
                    const std::function<Status(const Context&, const json::List&)>& send,
                    std::source_location caller = std::source_location::current());

}  // namespace agent::components
