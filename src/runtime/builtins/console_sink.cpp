#include "runtime/builtins/console_sink.h"

#include <string>

namespace agent::runtime {

Status ConsoleSink::Sink(Value value) {
  const auto* envelope = value.AsAcknowledgeable();
  const Value& payload = envelope ? envelope->Data() : value;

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
      envelope->Error()->Send(envelope->Answer(Value::FromError(written.error())));
    }
  }
  return written;
}

}  // namespace agent::runtime
