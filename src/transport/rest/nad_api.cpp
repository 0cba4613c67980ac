/*
 * Talks to NAD's reputation-list API to search and create lists and to add or remove values of a
 * dynamic list. Each NADAPIClient method builds a Request, encodes or decodes its body through
 * nad_records, and hands it to Call with a label and a set of Decoders that say how to judge the
 * answer. The methods share one HTTP client, which Init must set before they can send anything.
 * The key and name checks at the end state which identifiers NAD accepts.
 */
#include "transport/rest/nad_api.h"

#include <algorithm>

#include "transport/rest/call.h"
#include "transport/rest/client.h"
#include "transport/rest/nad_records.h"

namespace agent::rest {
namespace {

constexpr std::string_view kListsPath = "/api/v2/replists";
constexpr std::string_view kDynamicPath = "/api/v2/replists/dynamic";

/// "/api/v2/replists/dynamic/<key>/<operation>" for a key CheckExternalKey accepted: one
/// segment, so joining the parts needs no cleaning.
std::string DynamicPath(std::string_view key, std::string_view operation) {
  // A key of "block.1" with "_bulk" gives "/api/v2/replists/dynamic/block.1/_bulk".
  std::string path(kDynamicPath);
  path += '/';
  path += key;
  path += '/';
  path += operation;
  return path;
}

/// NAD's answers to a method that changes a list: a redirect changed nothing, so only 2xx counts.
Decoders WriteDecoders() { return {.error = NADErrorOf, .only_2xx_succeeds = true}; }

class NADAPIClient final : public NADAPI {
 public:
  Status CreateIndicators(const Context& ctx, std::string_view key,
                          const std::vector<domain::NADIndicator>& indicators) override {
    // Comes before the key check, so an empty batch succeeds whatever the key is.
    if (indicators.empty()) return {};
    // Must precede DynamicPath, which puts the key into the path unescaped: a "/" in it would
    // address another path.
    AGENT_TRY(CheckExternalKey(key));
    Request request{.method = "POST", .path = DynamicPath(key, "_bulk")};
    request.SetJSONBody(EncodeNADIndicators(indicators));
    AGENT_TRY(Call(ctx, client_.get(), {kNADAPILabel, "create_nad_indicators"}, request,
                   WriteDecoders()));
    return {};
  }

  Status CreateList(const Context& ctx, const domain::NADList& list) override {
    Request request{.method = "POST", .path = std::string(kListsPath)};
    request.SetJSONBody(EncodeNADList(list));
    Decoders decoders = WriteDecoders();
    // Turns 409 into the ErrNADListExists sentinel, so callers can tell an existing list from a
    // real failure. For any other status it returns nothing, and the usual handling with
    // NADErrorOf applies.
    decoders.expected = [](const Response& response) -> std::optional<Error> {
      if (response.status == 409) return ErrNADListExists();
      return std::nullopt;
    };
    AGENT_TRY(Call(ctx, client_.get(), {kNADAPILabel, "create_nad_list"}, request, decoders));
    return {};
  }

  Status DeleteIndicators(const Context& ctx, std::string_view key,
                          const std::vector<std::string>& values) override {
    if (values.empty()) return {};
    AGENT_TRY(CheckExternalKey(key));
    Request request{.method = "POST", .path = DynamicPath(key, "_delete")};
    request.SetJSONBody(EncodeNADValues(values));
    AGENT_TRY(Call(ctx, client_.get(), {kNADAPILabel, "delete_nad_indicators"}, request,
                   WriteDecoders()));
    return {};
  }

  Result<std::optional<domain::NADLists>> GetLists(const Context& ctx,
                                                   std::string_view search) override {
    Request request{.path = std::string(kListsPath), .query = {{"search", std::string(search)}}};
    std::optional<domain::NADLists> lists;
    const Decoders decoders{
        .decode = [&lists](const Response& response) -> Status {
          AGENT_TRY_ASSIGN(lists, DecodeNADLists(response.body));
          return {};
        },
        .error = NADErrorOf,
    };
    AGENT_TRY(Call(ctx, client_.get(), {kNADAPILabel, "get_nad_lists"}, request, decoders));
    return lists;
  }

  Status Init(const ClientOptions& client) override {
    // Assigns only when NewClient succeeds.
    AGENT_TRY_ASSIGN(client_, NewClient(client));
    return {};
  }

 private:
  std::shared_ptr<Client> client_;
};

}  // namespace

std::shared_ptr<NADAPI> NewNADAPI() { return std::make_shared<NADAPIClient>(); }

const Error& ErrNADListExists() {
  // A function-local static is built once, even under concurrent first calls, and the returned
  // reference stays valid between calls.
  static const Error err("nad list already exists");
  return err;
}

namespace {

/// Whether every character of `text` is an ASCII letter, a digit, "_", "-", or, with `dots`, ".".
bool IsSlug(std::string_view text, bool dots) {
  // Spelled-out ranges keep the test independent of the locale and well defined for negative char
  // values. An empty text passes, which is why both callers test for it themselves.
  return std::all_of(text.begin(), text.end(), [dots](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || (dots && c == '.');
  });
}

}  // namespace

Status CheckExternalKey(std::string_view key) {
  if (key.empty()) return Err(Error("nad list external key is empty"));
  // "." and ".." consist of allowed characters but are dot segments in a URL path, so they are
  // excluded by name. A key such as "a..b" is fine.
  if (!IsSlug(key, true) || key == "." || key == "..") {
    return Err(
        Errorf("nad list external key \"{}\" is not one NAD takes: use letters, digits, dots, "
               "underscores and hyphens, and neither \".\" nor \"..\"",
               key));
  }
  return {};
}

Status CheckListName(std::string_view name) {
  // Dots are off here: "block.1" is a valid external key but not a valid name.
  if (name.empty() || !IsSlug(name, false)) {
    return Err(Errorf(
        "nad list name \"{}\" is not one NAD takes: use letters, digits, underscores and hyphens",
        name));
  }
  return {};
}

}  // namespace agent::rest
