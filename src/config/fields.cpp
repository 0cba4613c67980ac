/*
 * Extends the field reader with enumeration keys, the base keys of the three node kinds and the
 * choice among the credential classes. The calls chain on one Fields object and share its status,
 * so after the first failure later keys are not read and Done returns that failure.
 */
#include "config/fields.h"

namespace agent::config {
namespace {

// Compares the class name with T, then calls itself with Rest until a name matches or no type is
// left. Decoding goes into a local record, so a failure leaves `out` unchanged.
template <class T, class... Rest>
Status ReadCredentials(const pkl_reader::ObjectView& object, Credentials& out, int& depth) {
  if (object.className == T::kPklClass) {
    T record;
    AGENT_TRY(DecodeFields(object, record, depth));
    out = std::move(record);
    return {};
  }
  if constexpr (sizeof...(Rest) > 0) {
    return ReadCredentials<Rest...>(object, out, depth);
  } else {
    return Err(
        Errorf("expected credentials (BasicAuth, JwtAuth, HeaderAuth or NoAuth), got class \"{}\"",
               object.className));
  }
}

}  // namespace

Fields& Fields::Member(std::string_view key, std::string& out, const ConfigEnum& kind) {
  (*this)(key, out);
  // An absent or null key leaves `out` as it was, so a default is checked too and must itself be a
  // member.
  if (status_) status_ = kind.Check(out);
  return *this;
}

Fields& Fields::Members(std::string_view key, std::vector<std::string>& out,
                        const ConfigEnum& kind) {
  (*this)(key, out);
  for (const auto& item : out) {
    // Stops at the first bad item; otherwise a later valid one would overwrite the failure. An
    // empty list passes.
    if (!status_) break;
    status_ = kind.Check(item);
  }
  return *this;
}

Fields& Fields::Base(GeneratorCfg& node) {
  return (*this)("name", node.name)("sourceName", node.sourceName)("threads", node.threads)(
      "outputBufferSize", node.outputBufferSize);
}

Fields& Fields::Base(TransformCfg& node) {
  return (*this)("name", node.name)("sourceName", node.sourceName)("threads", node.threads)(
      "outputBufferSize", node.outputBufferSize)("inputs", node.inputs);
}

Fields& Fields::Base(SinkCfg& node) {
  return (*this)("name", node.name)("sourceName", node.sourceName)("threads", node.threads)(
      "inputs", node.inputs);
}

Error Fields::WithKey(std::string_view key, const Error& cause) {
  // Reached when a nested record fails: other errors gain one key at each enclosing level.
  if (cause.As<IllegalEnumValue>() != nullptr) return cause;
  return Wrapf(cause, "{}", key);
}

Status Read(const msgpack::object& value, Credentials& out, int& depth) {
  AGENT_TRY_ASSIGN(auto object, pkl_reader::ReadObject(value));
  return ReadCredentials<NoAuth, BasicAuth, JwtAuth, HeaderAuth>(object, out, depth);
}

}  // namespace agent::config
