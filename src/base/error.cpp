/*
 * Builds errors as immutable nodes, each sharing ownership of its cause, so a chain runs from the
 * newest context down to the first error.
 */
#include "base/error.h"

namespace agent {

Error::Error(std::string text)
    : node_(std::make_shared<const Node>(Node{std::move(text), nullptr, nullptr, typeid(void)})) {}

Error::Error(std::string text, std::shared_ptr<const Node> cause, std::shared_ptr<const void> data,
             std::type_index data_type)
    : node_(std::make_shared<const Node>(
          Node{std::move(text), std::move(cause), std::move(data), data_type})) {}

Error Error::Wrap(std::string_view context, const Error& cause) {
  std::string text;
  // The 2 is for the separator: "read config" around "no file" gives "read config: no file".
  text.reserve(context.size() + 2 + cause.message().size());
  text.append(context).append(": ").append(cause.message());
  return Error(std::move(text), cause.node_, nullptr, typeid(void));
}

Error Error::WithCause(std::string text, const Error& cause) {
  return Error(std::move(text), cause.node_, nullptr, typeid(void));
}

bool Error::Is(const Error& target) const noexcept {
  for (const Node* n = node_.get(); n != nullptr; n = n->cause.get()) {
    // Compares node addresses, so a copy of the target matches but a separately built error with
    // equal text does not.
    if (n == target.node_.get()) return true;
  }
  return false;
}

std::optional<Error> Error::Cause() const {
  if (!node_->cause) return std::nullopt;
  return Error(node_->cause);
}

}  // namespace agent
