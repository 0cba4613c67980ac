// "/_control/nad": the lists and their values, the search settings, reset, and (through the
// product front) scripted faults and the log of exchanges.

#include "sandbox/control_handler.h"
#include "sandbox/nad/emulator.h"
#include "sandbox/nad/requests.h"

namespace agent::sandbox::nad {
namespace {

// Root of the control paths below; the front's own control routes are registered under it as well.
constexpr const char* kPrefix = "/_control/nad";

// A list and its first values, kept apart because they are stored in two steps: the list is
// created, then the values are added by external key.
struct Seed {
  NewList list;
  std::vector<std::string> values;
};

// A list to seed: the creation body plus optional "values": ["v", ...].
Result<Seed> ReadSeed(const json::Value& item) {
  Seed seed;
  AGENT_TRY_ASSIGN(seed.list, ReadNewList(item));
  // Optional: without "values" the list starts empty.
  if (const json::Value* values = item.Find("values"); values != nullptr) {
    if (!values->IsList()) return Err("\"values\" must be a list of texts");
    for (const json::Value& value : *values->AsList()) {
      if (!value.IsString()) return Err("\"values\" must be a list of texts");
      seed.values.push_back(*value.AsString());
    }
    // Values are added through the external key, so a list without one could not receive them. An
    // empty "values" list asks for nothing and is accepted.
    if (!seed.values.empty() && seed.list.external_key.empty()) {
      return Err("\"values\" need an \"external_key\" to reach the list");
    }
  }
  return seed;
}

}  // namespace

void Emulator::RegisterControl(httplib::Server& server) {
  const std::string prefix = kPrefix;
  front_.RegisterControl(server, prefix);

  server.Get(prefix + "/lists",
             ControlHandler([this](const httplib::Request&) -> Result<json::Value> {
               return json::Map{{"lists", lists_.All()}};
             }));
  // One list or a list of them, created as the API would (refused when any exists).
  server.Post(prefix + "/lists",
              ControlHandler([this](const httplib::Request& req) -> Result<json::Value> {
                AGENT_TRY_ASSIGN(const json::Value body, json::Parse(req.body));
                // A single object is treated as a list of one, so both forms share the code below.
                const json::List items = body.IsList() ? *body.AsList() : json::List{body};
                // Every item is read before the first list is created, so a malformed item
                // anywhere in the body leaves the lists untouched.
                std::vector<Seed> seeds;
                for (const json::Value& item : items) {
                  AGENT_TRY_ASSIGN(Seed seed, ReadSeed(item));
                  seeds.push_back(std::move(seed));
                }
                json::List created;
                for (Seed& seed : seeds) {
                  // Empty when the name or key is taken, including by an earlier item of the same
                  // request.
                  const std::optional<json::Value> list = lists_.Create(seed.list);
                  if (!list)
                    return Err(Errorf("a list named \"{}\" or keyed \"{}\" exists", seed.list.name,
                                      seed.list.external_key));
                  // ReadSeed has made sure that a seed with values also has a key.
                  if (!seed.values.empty()) {
                    lists_.Add(seed.list.external_key, std::move(seed.values));
                  }
                  created.push_back(*list);
                }
                return json::Map{{"created", std::move(created)}};
              }));
  // Written as a plain handler, not through ControlHandler, so that it can choose the 404 status
  // itself; the deletion below does the same.
  server.Get(prefix + "/lists/([^/]+)",
             [this](const httplib::Request& req, httplib::Response& res) {
               const std::optional<json::Value> list = lists_.Describe(req.matches[1].str());
               if (!list) return ReplyApiError(res, 404, "no such list");
               ReplyJson(res, json::Encode(*list));
             });
  server.Delete(prefix + "/lists/([^/]+)",
                [this](const httplib::Request& req, httplib::Response& res) {
                  if (!lists_.Drop(req.matches[1].str())) {
                    return ReplyApiError(res, 404, "no such list");
                  }
                  ReplyJson(res, json::Encode(json::Map{{"deleted", true}}));
                });

  // Shared by the GET and PUT routes, so both answer in the same form. It captures only `this`,
  // and the handlers keep their own copies of it.
  const auto settings_json = [this] {
    const SearchSettings s = settings();
    return json::Value(
        json::Map{{"page_size", static_cast<double>(s.page_size)}, {"second_page", s.second_page}});
  };
  server.Get(prefix + "/settings",
             ControlHandler([settings_json](const httplib::Request&) -> Result<json::Value> {
               return settings_json();
             }));
  // Changes the settings named in the body; the others stay.
  server.Put(
      prefix + "/settings",
      ControlHandler([this, settings_json](const httplib::Request& req) -> Result<json::Value> {
        AGENT_TRY_ASSIGN(const json::Value body, json::Parse(req.body));
        if (!body.IsMap()) return Err("the body must be a JSON object");
        // Changes go into a copy that is stored only after every member has passed its check: a
        // valid "page_size" beside a bad "second_page" changes nothing.
        SearchSettings changed = settings();
        if (const json::Value* v = body.Find("page_size")) {
          const double* n = v->AsNumber();
          // The range is tested before the cast, because converting a double that does not fit the
          // integer type is undefined. The cast then drops any fraction, so 20.5 becomes 20,
          // differs from the original and is refused. The limit of 1000 matches the search API's
          // largest "limit", which a default page size is not checked against there.
          if (n == nullptr || *n < 1 || *n > 1000 ||
              *n != static_cast<double>(static_cast<std::size_t>(*n))) {
            return Err("\"page_size\" must be a whole number from 1 to 1000");
          }
          changed.page_size = static_cast<std::size_t>(*n);
        }
        if (const json::Value* v = body.Find("second_page")) {
          if (!v->IsBool()) return Err("\"second_page\" must be true or false");
          changed.second_page = *v->AsBool();
        }
        {
          // Held only for the assignment; the block ends before settings_json() reads the settings
          // back for the answer.
          std::lock_guard lock(settings_mutex_);
          settings_ = changed;
        }
        return settings_json();
      }));

  server.Post(prefix + "/reset",
              ControlHandler([this](const httplib::Request&) -> Result<json::Value> {
                // Lists, front and settings are each cleared in turn, so a request running at the
                // same time may see some of them reset and others not yet.
                lists_.Clear();
                front_.Reset();
                {
                  std::lock_guard lock(settings_mutex_);
                  // A freshly built value brings back the defaults declared with the type, so they
                  // are not repeated here.
                  settings_ = SearchSettings{};
                }
                return json::Map{{"reset", true}};
              }));
}

}  // namespace agent::sandbox::nad
