/*
 * Turns supplier and indicator records into JSON text, and JSON lists back into records. Request
 * bodies are built by appending to one string, with AppendMember placing the commas;
 * EncodeResponses builds json values instead and lets json::Encode write them. The decoders share
 * one path: Objects parses the body and checks its outer shape, then ReadText, ReadWhole and
 * ReadRefused fill a fresh record per item. The first error ends the decoding, so a caller gets
 * the complete list or none of it.
 */
#include "transport/rest/cybertrace_json.h"

#include <cmath>

#include "json/json.h"

namespace agent::rest {
namespace {

/// The elements of a body that must be a JSON list of objects.
Result<json::List> Objects(std::string_view body) {
  AGENT_TRY_ASSIGN(json::Value parsed, json::Parse(body));
  // `items` points into `parsed`, which must stay alive until the list is moved out at the end.
  json::List* items = parsed.AsList();
  if (items == nullptr) return Err(Errorf("expected a list, got a {}", parsed.KindName()));
  // Checking the items here lets the decoders call Find on them without testing their kind. The
  // index counts from 0: in [{}, 5] the number is reported as item 1.
  for (std::size_t i = 0; i < items->size(); ++i) {
    if (!(*items)[i].IsMap()) {
      return Err(Errorf("item {}: expected an object, got a {}", i, (*items)[i].KindName()));
    }
  }
  return std::move(*items);
}

/// Sets `out` from a text member; absent and null leave it as it is.
Status ReadText(const json::Value& object, std::string_view key, std::string& out) {
  const json::Value* member = object.Find(key);
  // Both cases count as success, so the caller cannot tell them from a member that was read.
  if (member == nullptr || member->IsNull()) return {};
  if (!member->IsString()) return Err(Errorf("\"{}\": expected a text", key));
  out = *member->AsString();
  return {};
}

/// Sets `out` from a whole-number member; absent and null leave it as it is.
Status ReadWhole(const json::Value& object, std::string_view key, std::int64_t& out) {
  const json::Value* member = object.Find(key);
  if (member == nullptr || member->IsNull()) return {};
  const double* number = member->AsNumber();
  // The trunc test rejects 1.5 (its whole part is 1) and NaN, which differs even from itself. The
  // bound rejects infinity and lies below 2^53, up to which a double holds whole numbers exactly,
  // so the cast below neither rounds nor overflows.
  if (number == nullptr || std::trunc(*number) != *number || std::abs(*number) > 9.0e15) {
    return Err(Errorf("\"{}\": expected a whole number", key));
  }
  out = static_cast<std::int64_t>(*number);
  return {};
}

// Appends to `out`, so the caller passes an empty list. An object without "indicator" or "reason"
// is still added, with that text at its default. When a later item fails, the earlier ones are
// already in `out`; DecodeResponses then drops the whole record.
Status ReadRefused(const json::Value& object, std::vector<domain::CTErrorIndicator>& out) {
  const json::Value* member = object.Find("error_indicators");
  if (member == nullptr || member->IsNull()) return {};
  if (!member->IsList()) return Err("\"error_indicators\": expected a list");
  for (const json::Value& item : *member->AsList()) {
    if (!item.IsMap()) return Err("\"error_indicators\": expected objects");
    domain::CTErrorIndicator refused;
    AGENT_TRY(ReadText(item, "indicator", refused.Indicator));
    AGENT_TRY(ReadText(item, "reason", refused.Reason));
    out.push_back(std::move(refused));
  }
  return {};
}

// Writes a key and its colon, after a comma unless the object has just been opened. The last
// character decides this, so `out` must not be empty, and a value must be written before the next
// call.
void AppendMember(std::string& out, std::string_view key) {
  if (out.back() != '{') out += ',';
  json::AppendQuoted(out, key);
  out += ':';
}

}  // namespace

// Name "a", confidence 80, retention 0 and no status or vendor give
// [{"name":"a","confidence":80,"retention":0}]: a zero retention is still written.
std::string EncodeSupplier(const domain::CTSupplier& supplier) {
  std::string out = "[{";
  AppendMember(out, "name");
  json::AppendQuoted(out, supplier.Name);
  if (!supplier.Status.empty()) {
    AppendMember(out, "status");
    json::AppendQuoted(out, supplier.Status);
  }
  AppendMember(out, "confidence");
  out += std::to_string(supplier.Confidence);
  AppendMember(out, "retention");
  out += std::to_string(supplier.Retention);
  if (!supplier.Vendor.empty()) {
    AppendMember(out, "vendor");
    json::AppendQuoted(out, supplier.Vendor);
  }
  out += "}]";
  return out;
}

std::string EncodeIndicators(const std::vector<domain::CTIndicator>& indicators) {
  std::string out = "[";
  for (const domain::CTIndicator& indicator : indicators) {
    // More than one character means an object already follows the opening bracket. An empty list
    // of indicators gives [].
    if (out.size() > 1) out += ',';
    out += '{';
    AppendMember(out, "indicator");
    json::AppendQuoted(out, indicator.Indicator);
    if (!indicator.Context.empty()) {
      AppendMember(out, "context");
      out += '{';
      // The '{' just written makes AppendMember leave out the comma before the first context key.
      for (const auto& [key, text] : indicator.Context) {
        AppendMember(out, key);
        json::AppendQuoted(out, text);
      }
      out += '}';
    }
    if (!indicator.Tags.empty()) {
      AppendMember(out, "tags");
      out += '[';
      for (std::size_t i = 0; i < indicator.Tags.size(); ++i) {
        if (i > 0) out += ',';
        json::AppendQuoted(out, indicator.Tags[i]);
      }
      out += ']';
    }
    out += '}';
  }
  out += ']';
  return out;
}

Result<std::vector<domain::CTSupplier>> DecodeSuppliers(std::string_view body) {
  AGENT_TRY_ASSIGN(const json::List items, Objects(body));
  std::vector<domain::CTSupplier> suppliers;
  suppliers.reserve(items.size());
  for (const json::Value& item : items) {
    domain::CTSupplier supplier;
    AGENT_TRY(ReadText(item, "name", supplier.Name));
    AGENT_TRY(ReadText(item, "status", supplier.Status));
    AGENT_TRY(ReadWhole(item, "confidence", supplier.Confidence));
    AGENT_TRY(ReadWhole(item, "retention", supplier.Retention));
    AGENT_TRY(ReadText(item, "vendor", supplier.Vendor));
    suppliers.push_back(std::move(supplier));
  }
  return suppliers;
}

Result<domain::CTResponses> DecodeResponses(std::string_view body) {
  AGENT_TRY_ASSIGN(const json::List items, Objects(body));
  domain::CTResponses responses;
  responses.reserve(items.size());
  for (const json::Value& item : items) {
    domain::CTResponse response;
    AGENT_TRY(ReadText(item, "status", response.Status));
    AGENT_TRY(ReadRefused(item, response.ErrorIndicators));
    responses.push_back(std::move(response));
  }
  return responses;
}

// Empty fields are left out, but a record with neither field still yields {}, so the positions
// stay those of `responses`.
std::string EncodeResponses(const domain::CTResponses& responses) {
  json::List list;
  for (const domain::CTResponse& response : responses) {
    json::Map object;
    if (!response.Status.empty()) object.Set("status", response.Status);
    if (!response.ErrorIndicators.empty()) {
      json::List refused;
      for (const auto& indicator : response.ErrorIndicators) {
        refused.push_back(
            json::Map{{"indicator", indicator.Indicator}, {"reason", indicator.Reason}});
      }
      object.Set("error_indicators", std::move(refused));
    }
    list.push_back(std::move(object));
  }
  return json::Encode(list);
}

Result<domain::CTErrors> DecodeErrors(std::string_view body) {
  AGENT_TRY_ASSIGN(const json::List items, Objects(body));
  domain::CTErrors errors;
  errors.reserve(items.size());
  for (const json::Value& item : items) {
    domain::CTError error;
    AGENT_TRY(ReadText(item, "status", error.Status));
    AGENT_TRY(ReadText(item, "reason", error.Reason));
    errors.push_back(std::move(error));
  }
  return errors;
}

}  // namespace agent::rest
