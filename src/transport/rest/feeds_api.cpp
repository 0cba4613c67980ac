/*
 * Turns the feed settings given as texts into typed request parameters, and fetches indicator
 * pages and the feed catalogue from the platform. Init converts the settings, fixes the path and
 * builds the HTTP client. GetFeeds then combines the stored parameters with the caller's cursor
 * and limit, while GetFeedsTree uses a fixed path and no query; both pass through CallPlatform
 * with their own decoder. Init writes members that the fetches read without a lock, so it must
 * have returned before they start.
 */
#include "transport/rest/feeds_api.h"

#include <algorithm>

#include "tools/rfc3339/rfc3339.h"
#include "transport/rest/client.h"
#include "transport/rest/page_decode.h"
#include "transport/rest/platform_call.h"

namespace agent::rest {
namespace {

constexpr std::string_view kFeedsPath = "/api/v2/feeds";
constexpr std::string_view kFeedsTreePath = "/api/v2/feeds/tree";

// An empty list gives an empty text, and Query still lists its key with that empty value.
template <class E>
std::string JoinMembers(const std::vector<E>& members) {
  std::string joined;
  for (const auto& member : members) {
    if (!joined.empty()) joined += ',';
    joined += member.String();
  }
  return joined;
}

/// A rooted slash-separated path with repeated "/" collapsed and "." and ".." resolved.
std::string CleanPath(std::string_view path) {
  std::vector<std::string_view> parts;
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    // The last part has no slash after it, and npos + 1 wraps to 0, so without this case the same
    // text would be read again forever.
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    // A ".." with nothing left to remove is ignored, so the result cannot rise above "/". For
    // example, "/a/./b//../c" keeps "a" and "c" and gives "/a/c".
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string clean;
  for (const auto part : parts) {
    clean += '/';
    clean += part;
  }
  return clean.empty() ? "/" : clean;
}

class FeedsAPIClient final : public FeedsAPI {
 public:
  Status Init(const ClientOptions& client, const FeedsQuery& query) override {
    if (request_) return {};
    AGENT_TRY_ASSIGN(auto types,
                     domain::NewEnums<domain::IoCType>(domain::NewIoCType, query.types));
    AGENT_TRY_ASSIGN(auto fields, domain::NewEnums<domain::FeedIndicatorField>(
                                      domain::NewFeedIndicatorField, query.fields));
    AGENT_TRY_ASSIGN(auto actions, domain::NewEnums<domain::FeedItemAction>(
                                       domain::NewFeedItemAction, query.actions));
    // Adds what the query left out, at the end and without repeating a field: a query naming just
    // "id" gets "updated_at" appended and nothing else.
    for (const char* required : {"id", "updated_at"}) {
      const domain::FeedIndicatorField field(required);
      if (std::find(fields.begin(), fields.end(), field) == fields.end()) fields.push_back(field);
    }
    AGENT_TRY_ASSIGN(auto direction, domain::NewEnum<domain::SortingDirection>(
                                         domain::NewSortingDirection, query.direction));

    request_ = GetFeedsRequest{.Fields = std::move(fields),
                               .IoCTypes = std::move(types),
                               .Actions = std::move(actions),
                               .DirectionSort = std::move(direction),
                               .Path = query.path};
    // The joined text is cleaned as a whole, so extra slashes in the sub-path do no harm: "/a//b/"
    // gives "/api/v2/feeds/a/b".
    path_ = request_->Path ? CleanPath(std::string(kFeedsPath) + "/" + *request_->Path)
                           : std::string(kFeedsPath);

    ClientOptions options = client;
    // Replaces any limit the caller set, on a copy because `client` is const. The value is 32 <<
    // 20, or 33554432 bytes.
    options.max_body_bytes = kMaxPlatformBodyBytes;
    AGENT_TRY_ASSIGN(client_, NewClient(std::move(options)));
    return {};
  }

  Result<std::vector<domain::FeedIndicator>> GetFeeds(const Context& ctx, std::int64_t from,
                                                      std::int64_t limit) override {
    Request request;
    request.path = path_;
    // Before Init there are no parameters to dereference, so the query stays empty and the null
    // client is passed on to CallPlatform.
    if (request_) request.query = Query(*request_, from, PageLimit(limit));
    return CallPlatform(ctx, client_.get(), {kFeedsAPILabel, "get_feeds"}, request,
                        DecodeFeedsPage);
  }

  Result<FeedsTree> GetFeedsTree(const Context& ctx) override {
    Request request;
    request.path = std::string(kFeedsTreePath);
    return CallPlatform(ctx, client_.get(), {kFeedsAPILabel, "get_feeds_tree"}, request,
                        DecodeFeedsTree);
  }

  const std::optional<GetFeedsRequest>& Prepared() const override { return request_; }

 private:
  /// Built per call from the prepared parameters and the cursor, so concurrent calls never
  /// share a cursor.
  static std::vector<std::pair<std::string, std::string>> Query(const GetFeedsRequest& request,
                                                                std::int64_t from,
                                                                std::int64_t limit) {
    return {
        {"fields", JoinMembers(request.Fields)},
        {"indicator_types", JoinMembers(request.IoCTypes)},
        {"actions", JoinMembers(request.Actions)},
        {"direction_sort", request.DirectionSort.String()},
        {"updated_at", rfc3339::FormatLocal(from, rfc3339::Fraction::Trimmed)},
        {"limit", std::to_string(limit)},
    };
  }

  std::optional<GetFeedsRequest> request_;
  std::string path_{kFeedsPath};
  std::shared_ptr<Client> client_;
};

}  // namespace

std::shared_ptr<FeedsAPI> NewFeedsAPI() { return std::make_shared<FeedsAPIClient>(); }

}  // namespace agent::rest
