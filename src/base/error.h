#pragma once

#include <fmt/format.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <typeindex>
#include <utility>

namespace agent {

/// An error value: an immutable text with an optional cause and optional typed data.
///
/// Wrapping puts context in front of the cause ("save indicators: <cause>") and keeps the cause
/// reachable, so callers can still recognise it by identity (`Is`, for sentinel errors such as
/// "api not initialized") or by kind (`As<T>`, for records such as APIError or AppError<D>).
/// Copies are cheap: they share one immutable node.
class Error {
 public:
  /// A plain error with a fixed text.
  explicit Error(std::string text);

  /// An error whose text is `record.Error()` and which carries `record` as its data, so that
  /// `As<T>()` finds it through any number of wrappings.
  template <class T>
  static Error From(T record) {
    std::string text = record.Error();
    return Error(std::move(text), nullptr, std::make_shared<const T>(std::move(record)), typeid(T));
  }

  /// "<context>: <cause text>", with `cause` kept for `Is` and `As`.
  static Error Wrap(std::string_view context, const Error& cause);

  /// An error with an arbitrary text that still keeps `cause` for `Is` and `As`; for formats
  /// where the cause's text does not simply follow the context.
  static Error WithCause(std::string text, const Error& cause);

  const std::string& message() const noexcept { return node_->text; }
  const char* what() const noexcept { return node_->text.c_str(); }

  /// True when this error or any of its causes is `target` itself (not merely the same text).
  bool Is(const Error& target) const noexcept;

  /// The data of the first error in the chain that carries a `T`, or nullptr.
  template <class T>
  const T* As() const noexcept {
    for (const Node* n = node_.get(); n != nullptr; n = n->cause.get()) {
      if (n->data && n->data_type == typeid(T)) return static_cast<const T*>(n->data.get());
    }
    return nullptr;
  }

  /// The error this one wraps, if any.
  std::optional<Error> Cause() const;

  friend bool operator==(const Error& a, const Error& b) noexcept { return a.node_ == b.node_; }

 private:
  struct Node {
    std::string text;
    std::shared_ptr<const Node> cause;
    std::shared_ptr<const void> data;
    std::type_index data_type = typeid(void);
  };

  Error(std::string text, std::shared_ptr<const Node> cause, std::shared_ptr<const void> data,
        std::type_index data_type);
  explicit Error(std::shared_ptr<const Node> node) : node_(std::move(node)) {}

  std::shared_ptr<const Node> node_;
};

/// A value or the error that stopped it. Cannot be dropped unread: a call whose failure is not
/// looked at does not compile (warnings are errors), and `(void)` says so where dropping it is
/// meant.
template <class T>
class [[nodiscard]] Result : public tl::expected<T, Error> {
 public:
  using tl::expected<T, Error>::expected;
  using tl::expected<T, Error>::operator=;
  Result() = default;
  // From a result of another value type, or one from a library function: keeps its error.
  template <class U>
  Result(tl::expected<U, Error> other)  // NOLINT(google-explicit-constructor)
      : tl::expected<T, Error>(std::move(other)) {}
};
/// Success or an error.
using Status = Result<void>;

/// The failed side of a Result: `return Err(e);`.
inline tl::unexpected<Error> Err(Error e) { return tl::unexpected<Error>(std::move(e)); }
inline tl::unexpected<Error> Err(std::string text) { return Err(Error(std::move(text))); }

/// A formatted plain error: `Errorf("invalid number of threads {}", n)`.
template <class... Args>
Error Errorf(fmt::format_string<Args...> format, Args&&... args) {
  return Error(fmt::format(format, std::forward<Args>(args)...));
}

/// A formatted context in front of `cause`: `Wrapf(err, "get sink state: '{}'", name)`.
template <class... Args>
Error Wrapf(const Error& cause, fmt::format_string<Args...> format, Args&&... args) {
  return Error::Wrap(fmt::format(format, std::forward<Args>(args)...), cause);
}

}  // namespace agent

template <>
struct fmt::formatter<agent::Error> : fmt::formatter<std::string_view> {
  auto format(const agent::Error& e, format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.message(), ctx);
  }
};

#define AGENT_CONCAT_INNER(a, b) a##b
#define AGENT_CONCAT(a, b) AGENT_CONCAT_INNER(a, b)

/// Returns the error of a Result-valued expression from the enclosing function.
#define AGENT_TRY(expr)                                                     \
  do {                                                                      \
    auto&& agent_try_result_ = (expr);                                      \
    if (!agent_try_result_) return ::agent::Err(agent_try_result_.error()); \
  } while (false)

/// Returns the error of `expr` wrapped with `context`.
#define AGENT_TRY_WRAP(expr, context)                                                  \
  do {                                                                                 \
    auto&& agent_try_result_ = (expr);                                                 \
    if (!agent_try_result_)                                                            \
      return ::agent::Err(::agent::Error::Wrap((context), agent_try_result_.error())); \
  } while (false)

#define AGENT_TRY_ASSIGN_IMPL(tmp, lhs, expr) \
  auto tmp = (expr);                          \
  if (!tmp) return ::agent::Err(tmp.error()); \
  lhs = std::move(*tmp)

/// `AGENT_TRY_ASSIGN(auto rows, repo.Load(ctx));` declares or assigns `lhs` from a Result, or
/// returns its error.
#define AGENT_TRY_ASSIGN(lhs, expr) \
  AGENT_TRY_ASSIGN_IMPL(AGENT_CONCAT(agent_try_, __LINE__), lhs, expr)
