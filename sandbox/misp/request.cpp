/*
 * Turns loosely typed JSON bodies into plain values for handlers, and supplies the time, date and
 * random identifiers that new records need. BodyObject parses and unwraps a body first; TextOf and
 * FlagOf then read members of the resulting map and report an absent or unusable one as no value,
 * which leaves the default to the caller.
 */
#include "sandbox/misp/request.h"

#include <chrono>
#include <cmath>
#include <ctime>
#include <random>

#include <fmt/format.h>

#include "json/json.h"

namespace agent::sandbox::misp {

json::Map BodyObject(const httplib::Request& req, std::string_view wrapper) {
  Result<json::Value> body = json::Parse(req.body);
  if (!body || !body->IsMap()) return {};
  json::Map object = std::move(*body->AsMap());
  if (json::Value* inner = object.Find(wrapper); inner != nullptr && inner->IsMap()) {
    return std::move(*inner->AsMap());
  }
  return object;
}

std::optional<std::string> TextOf(const json::Map& object, std::string_view key) {
  const json::Value* v = object.Find(key);
  if (v == nullptr) return std::nullopt;
  if (const std::string* text = v->AsString()) return *text;
  if (const double* n = v->AsNumber()) {
    // Doubles hold whole numbers below 1e15 exactly, so the cast loses nothing: 5.0 gives "5",
    // while 5.5 takes the general formatting below.
    if (std::trunc(*n) == *n && std::fabs(*n) < 1e15) {
      return std::to_string(static_cast<long long>(*n));
    }
    return fmt::format("{}", *n);
  }
  if (const bool* b = v->AsBool()) return *b ? "1" : "0";
  return std::nullopt;
}

std::optional<bool> FlagOf(const json::Map& object, std::string_view key) {
  const json::Value* v = object.Find(key);
  if (v == nullptr || v->IsNull()) return std::nullopt;
  if (const bool* b = v->AsBool()) return *b;
  if (const double* n = v->AsNumber()) return *n != 0;
  if (const std::string* text = v->AsString()) {
    // Text other than these three forms counts as true, even "no".
    return !(text->empty() || *text == "0" || *text == "false");
  }
  return std::nullopt;
}

std::int64_t Now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string Today() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  return fmt::format("{:04}-{:02}-{:02}", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday);
}

std::string NewUuid() {
  // One generator per thread, so concurrent requests need no lock around it.
  thread_local std::mt19937_64 random{std::random_device{}()};
  // Bits 12 to 15 become 4, so the third group reads 4xxx; the next line sets the top two bits to
  // 10, so the fourth group starts with 8, 9, a or b.
  const std::uint64_t high = (random() & 0xFFFFFFFFFFFF0FFFULL) | 0x0000000000004000ULL;
  const std::uint64_t low = (random() & 0x3FFFFFFFFFFFFFFFULL) | 0x8000000000000000ULL;
  return fmt::format("{:08x}-{:04x}-{:04x}-{:04x}-{:012x}", high >> 32, (high >> 16) & 0xFFFF,
                     high & 0xFFFF, low >> 48, low & 0xFFFFFFFFFFFFULL);
}

}  // namespace agent::sandbox::misp
