/*
 * Prints payloads to a C stream as JSON lines and reports the outcome twice for an envelope, on
 * its queue and as the returned Status, but only as the Status for a bare value.
 */
#include "runtime/builtins/builtin_console_sink.h"

#include <string>

#include "runtime/declare.h"

namespace agent::runtime {

Status Bind(config::Fields& f, BuiltinConsoleSinkCfg& r) { return f.Base(r).Done(); }

Status BuiltinConsoleSink::Sink(Payload value) {
  // Both the envelope and the payload refer into `value`, which therefore must stay unchanged
  // until the answer is sent.
  const auto* envelope = value.AsAcknowledgeable();
  const Payload& payload = envelope ? envelope->Data() : value;

  std::string line;
  Status written;
  if (!payload.AppendJSON(line)) {
    written = Err(Errorf("write to console: no JSON form for {}", payload.TypeName()));
  } else {
    line.push_back('\n');
    // One write call per line keeps lines whole when several threads write.
    if (std::fwrite(line.data(), 1, line.size(), out_) != line.size() || std::fflush(out_) != 0) {
      written = Err("write to console: short write");
    }
  }
  if (envelope) {
    // A failure answers with its reason, which the sender reports.
    if (written) {
      envelope->Success()->Send(envelope->Answer(payload));
    } else {
      envelope->Error()->Send(envelope->Answer(Payload::FromError(written.error())));
    }
  }
  return written;
}

Declaration BuiltinConsoleSinkDeclaration() {
  return Declare<BuiltinConsoleSinkCfg>({
      .source_name = kBuiltinConsoleSinkSourceName,
      .make = [](const Dependencies&) -> Result<std::unique_ptr<SinkComponent>> {
        return std::make_unique<BuiltinConsoleSink>(stdout);
      },
      .probe = NothingToProbe{},
  });
}

}  // namespace agent::runtime
