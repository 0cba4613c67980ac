#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "domain/uuid.h"

// Error records shared between layers. Each has `Error()` giving its text, so that
// `agent::Error::From(record)` carries it and callers find it again with `err.As<Record>()`.
// Field names follow the JSON records they are decoded from.

namespace agent::domain {

/// Failure body of the feeds and domains APIs: "<status> <message>".
struct APIError {
  std::int64_t Status = 0;
  std::string Message;
  /// "description"; left out when absent.
  std::optional<std::string> Description;
  /// "params"; left out when empty.
  std::map<std::string, std::string> Params;

  std::string Error() const;
};

/// Failure body of NAD: "<code> <message>: <details>", or "<code> <message>" without details.
struct NADError {
  std::int64_t Code = 0;
  std::string Message;
  std::string Details;

  std::string Error() const;
};

/// Failure body of MISP: the non-empty ones of Message, URL and Name joined with ": ".
struct MISPError {
  std::string Name;
  std::string Message;
  std::string URL;
  bool Saved = false;
  std::map<std::string, std::vector<std::string>> Errors;

  std::string Error() const;
  /// True when MISP refused an attribute because the event already has a similar one.
  bool IsDuplicateAttribute() const;
};

/// One failure entry of CyberTrace: "<status>: <reason>", or the status alone.
struct CTError {
  std::string Status;
  std::string Reason;

  std::string Error() const;
};

/// A CyberTrace failure body: a list of CTError.
struct CTErrors : std::vector<CTError> {
  using std::vector<CTError>::vector;
  /// The first entry as an error; nothing for an empty list.
  std::optional<agent::Error> First() const;
};

/// An indicator CyberTrace refused, by value, with the reason.
struct CTErrorIndicator {
  std::string Indicator;
  std::string Reason;

  friend bool operator==(const CTErrorIndicator&, const CTErrorIndicator&) = default;
};

/// A CyberTrace status record: "status" (omitted when empty) and "error_indicators" (omitted when
/// empty).
struct CTResponse {
  std::string Status;
  std::vector<CTErrorIndicator> ErrorIndicators;

  friend bool operator==(const CTResponse&, const CTResponse&) = default;
};

struct CTResponses : std::vector<CTResponse> {
  using std::vector<CTResponse>::vector;
  /// The first response; nothing for an empty list.
  std::optional<CTResponse> First() const;
};

/// One refused indicator: "<uuid>: <message>".
struct IndicatorError {
  UUID ID;
  std::string Message;

  std::string Error() const;
};

/// An error that carries data of type D; its text is the message alone. Callers recognise it by
/// kind, `err.As<AppError<D>>()`, and take the data with GetData().
template <class D>
struct AppError {
  std::string Message;
  D Data{};

  std::string Error() const { return Message; }
  const D& GetData() const { return Data; }
};

/// The type name an abstract expected kind prints as: it has no value of its own.
inline constexpr std::string_view kNilTypeName = "<nil>";

/// A value of another kind than expected: "type assertion failed: expected <E>, got <R>".
struct TypeAssertError {
  std::string Expected;
  std::string Received;

  std::string Error() const;
};

/// The type-assertion error for an expected and a received type name (e.g. "agent.NADSink",
/// or kNilTypeName for an abstract expected kind).
agent::Error ErrTypeAssert(std::string_view expected, std::string_view received);

}  // namespace agent::domain
