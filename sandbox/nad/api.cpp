// The reputation-list API as NAD serves it: list search with paging, list creation, and bulk
// addition and removal of values in a dynamic list reached by its external key.

#include <algorithm>
#include <charconv>
#include <limits>
#include <regex>

#include "json/json.h"
#include "sandbox/nad/emulator.h"
#include "sandbox/nad/requests.h"
#include "sandbox/query_params.h"
#include "sandbox/reply.h"
#include "tools/rfc3339/rfc3339.h"

namespace agent::sandbox::nad {
namespace {

// Upper bound for an explicit "limit". The configured page size is used as a fallback and skips
// this check, so the control API enforces its own bound of 1000.
constexpr std::size_t kMaxLimit = 1000;

// Reads an optional whole-number parameter. An absent one gives `fallback` as it is, without a
// range check; a present one must be digits only and lie between `min` and `max`, both included.
Result<std::size_t> WholeParam(const httplib::Params& params, std::string_view key,
                               std::size_t fallback, std::size_t min, std::size_t max) {
  const std::optional<std::string> text = Param(params, key);
  if (!text) return fallback;
  std::size_t n = 0;
  const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), n);
  // All failures share one message: overflow, empty text, trailing characters as in "10x", and a
  // value out of range.
  if (ec != std::errc() || end != text->data() + text->size() || n < min || n > max) {
    return Err(Errorf("{}: use a whole number from {} to {}", key, min, max));
  }
  return n;
}

/// The address of another page of the same search, as NAD writes "next" and "previous".
json::Value PageLink(const httplib::Request& req, std::size_t limit, std::size_t offset,
                     const std::string& search) {
  std::string url =
      "http://" + req.get_header_value("Host") + req.path + "?limit=" + std::to_string(limit);
  // The first page is linked without an offset, which the search handler reads as 0.
  if (offset > 0) url += "&offset=" + std::to_string(offset);
  // Encoded because the text may hold "&", "=" or spaces that would otherwise break the query
  // apart.
  if (!search.empty()) url += "&search=" + httplib::detail::encode_query_param(search);
  return url;
}

/// Moves the lists named exactly `search` to the start of the second page: in front of them, the
/// other matches, after as many decoys as it takes to fill the first page.
std::vector<json::Value> BuryWanted(std::vector<json::Value> found, const std::string& search,
                                    std::size_t limit) {
  std::vector<json::Value> wanted;
  std::vector<json::Value> others;
  for (json::Value& list : found) {
    const json::Value* name = list.Find("name");
    // The comparison is exact and case-sensitive. A list without a text name counts among the
    // others.
    const bool exact = name != nullptr && name->IsString() && *name->AsString() == search;
    (exact ? wanted : others).push_back(std::move(list));
  }
  std::vector<json::Value> page;
  // Decoys and others together come to at least `limit` entries, or to all the others when those
  // are more; the wanted lists are added to that.
  page.reserve(std::max(limit, others.size()) + wanted.size());
  // A decoy's name contains the search text but never equals it, so a client that compares names
  // exactly will not take a decoy for the wanted list.
  const std::string stem = search.empty() ? "decoy" : search + "-decoy";
  const std::string epoch = rfc3339::Format(0, 0, rfc3339::Fraction::Micros);
  // With limit 3, one other match and one wanted list, i runs over 0 and 1: two decoys, then the
  // other match, fill the first page, and the wanted list lands at index 3. With three or more
  // others no decoy is made.
  for (std::size_t i = 0; i + others.size() < limit; ++i) {
    const std::string name = fmt::format("{}-{}", stem, i + 1);
    page.push_back(json::Map{{"id", static_cast<double>(1'000'000 + i)},
                             {"name", name},
                             {"external_key", name},
                             {"color", "0"},
                             {"type", "ip"},
                             {"description", "decoy"},
                             {"items_count", 0},
                             {"created", epoch},
                             {"modified", epoch}});
  }
  page.insert(page.end(), std::make_move_iterator(others.begin()),
              std::make_move_iterator(others.end()));
  // The loop above guarantees at least `limit` entries, so this position exists. Others beyond the
  // first page follow the wanted lists.
  page.insert(page.begin() + static_cast<std::ptrdiff_t>(limit),
              std::make_move_iterator(wanted.begin()), std::make_move_iterator(wanted.end()));
  return page;
}

}  // namespace

void Emulator::RegisterApi(httplib::Server& server) {
  server.Get("/api/v2/replists", front_.Route("search", [this](const httplib::Request& req,
                                                               httplib::Response& res) {
    // One copy serves the whole request, so a settings change midway cannot mix two configurations
    // in one answer.
    const SearchSettings settings = this->settings();
    const std::string search = Param(req.params, "search").value_or("");
    const Result<std::size_t> limit =
        WholeParam(req.params, "limit", settings.page_size, 1, kMaxLimit);
    if (!limit) return ReplyError(res, 400, limit.error().message());
    const Result<std::size_t> offset =
        WholeParam(req.params, "offset", 0, 0, std::numeric_limits<std::uint32_t>::max());
    if (!offset) return ReplyError(res, 400, offset.error().message());

    std::vector<json::Value> found = lists_.Search(search);
    // Rearranged before counting and slicing, so "count" includes the decoys. The layout depends
    // on the limit, so a client must keep the same limit from page to page, as the links do.
    if (settings.second_page) found = BuryWanted(std::move(found), search, *limit);
    const std::size_t count = found.size();
    // An offset past the end is clamped to the count, which gives an empty page rather than an
    // error and keeps the iterators below in range.
    const std::size_t first = std::min(*offset, count);
    const std::size_t last = std::min(first + *limit, count);
    json::List results(std::make_move_iterator(found.begin() + first),
                       std::make_move_iterator(found.begin() + last));
    json::Map page{{"count", static_cast<double>(count)},
                   {"next", nullptr},
                   {"previous", nullptr},
                   {"results", std::move(results)}};
    // `last` is the index of the first entry not sent, hence the next page's offset: with 120
    // entries, limit 50 and offset 50, it is 100.
    if (last < count) page.Set("next", PageLink(req, *limit, last, search));
    if (first > 0) {
      // Stops at 0 instead of wrapping below it: with limit 50, offset 70 links back to 20, and
      // offset 30 to 0.
      page.Set("previous", PageLink(req, *limit, first > *limit ? first - *limit : 0, search));
    }
    ReplyJson(res, json::Encode(page));
  }));

  server.Post("/api/v2/replists",
              front_.Route("create", [this](const httplib::Request& req, httplib::Response& res) {
                const Result<NewList> list = ParseNewList(req.body);
                if (!list) return ReplyError(res, 400, list.error().message());
                // Empty when the name or external key is already taken, which is answered as a
                // conflict.
                const std::optional<json::Value> created = lists_.Create(*list);
                if (!created) {
                  return ReplyError(res, 409,
                                    fmt::format("a reputation list named \"{}\" or "
                                                "with the external key \"{}\" exists",
                                                list->name, list->external_key));
                }
                ReplyJson(res, json::Encode(*created), 201);
              }));

  // Shared by both bulk routes, which capture it by value because their handlers outlive this
  // function.
  const auto missing = [](httplib::Response& res, const std::string& key) {
    ReplyError(res, 404,
               fmt::format("no dynamic reputation list with the external key \"{}\"", key));
  };
  server.Post(
      R"(/api/v2/replists/dynamic/([^/]+)/_bulk)",
      front_.Route("bulk", [this, missing](const httplib::Request& req, httplib::Response& res) {
        const std::string key = req.matches[1].str();
        // Checked before the body is parsed, so an unknown key gives 404 even when the body is
        // malformed too.
        if (!lists_.Exists(key)) return missing(res, key);
        Result<std::vector<std::string>> values = ParseAdditions(req.body);
        if (!values) return ReplyError(res, 400, values.error().message());
        // The result is checked again because a control request may drop the list after the check
        // above.
        if (!lists_.Add(key, std::move(*values))) return missing(res, key);
        res.status = 204;
      }));
  server.Post(
      R"(/api/v2/replists/dynamic/([^/]+)/_delete)",
      front_.Route("delete", [this, missing](const httplib::Request& req, httplib::Response& res) {
        const std::string key = req.matches[1].str();
        if (!lists_.Exists(key)) return missing(res, key);
        const Result<std::vector<std::string>> values = ParseRemovals(req.body);
        if (!values) return ReplyError(res, 400, values.error().message());
        // As with additions, the list may have gone since the first check.
        if (!lists_.Remove(key, *values)) return missing(res, key);
        res.status = 204;
      }));

  // Anything else under the API: NAD's 405 for a known path, its 404 otherwise.
  static const std::regex known(R"(/api/v2/replists(/dynamic/[^/]+/(_bulk|_delete))?)");
  // Needs no capture, since `known` is static and so also outlives this call.
  const auto other = front_.Route("other", [](const httplib::Request& req, httplib::Response& res) {
    if (std::regex_match(req.path, known)) {
      return ReplyError(res, 405, fmt::format("method \"{}\" not allowed", req.method));
    }
    ReplyError(res, 404, "not found");
  });
  // This pattern also matches the routes above. httplib tries handlers in the order they were
  // registered, so these must come last or they would shadow the real ones.
  const std::string all = R"(/api/v2/replists(/.*)?)";
  server.Get(all, other);
  server.Post(all, other);
  server.Put(all, other);
  server.Patch(all, other);
  server.Delete(all, other);
}

}  // namespace agent::sandbox::nad
