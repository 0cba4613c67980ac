// The supplier API as CyberTrace serves it: the supplier list, adding and deleting a supplier,
// and putting and deleting indicators of a supplier, with refusals answered 202.

#include <regex>

#include "json/json.h"
#include "sandbox/cybertrace/emulator.h"
#include "sandbox/cybertrace/requests.h"
#include "sandbox/reply.h"

namespace agent::sandbox::cybertrace {
namespace {

// Text of a regular expression, since the server matches request paths against patterns; the
// patterns for a single supplier and its indicators extend it.
constexpr const char* kSuppliers = "/api/1.1/suppliers";

/// The answer of a successful operation: [{"status": "..."}].
void ReplyDone(httplib::Response& res, int status, std::string_view text) {
  ReplyJson(res, json::Encode(json::List{json::Map{{"status", text}}}), status);
}

// Used both when a first lookup finds no supplier and when the supplier disappears before the
// change is applied, so both cases give the client the same 404.
void ReplyMissing(httplib::Response& res, const std::string& name) {
  ReplyError(res, 404, fmt::format("Supplier {} does not exist", name));
}

}  // namespace

// The server tries the routes of a method in the order they were registered and takes the first
// match, so the catch-all routes have to stay at the end. Each name given to front_.Route also
// stands in the list the constructor hands to front_.
void Emulator::RegisterApi(httplib::Server& server) {
  const std::string suppliers = kSuppliers;
  // The group captures one path segment, which the handlers read as matches[1]. The whole path has
  // to match, so "/api/1.1/suppliers/acme/indicators" does not fit this pattern but fits the next
  // one, with "acme" captured.
  const std::string one = suppliers + "/([^/]+)";
  const std::string indicators = one + "/indicators";

  server.Get(suppliers,
             front_.Route("suppliers", [this](const httplib::Request&, httplib::Response& res) {
               ReplyJson(res, json::Encode(suppliers_.List()));
             }));
  server.Get(
      one, front_.Route("supplier", [this](const httplib::Request& req, httplib::Response& res) {
        // Describe looks the supplier up and encodes it under one lock, so no separate existence
        // check is needed here.
        const std::optional<json::Value> supplier = suppliers_.Describe(req.matches[1].str());
        if (!supplier) return ReplyMissing(res, req.matches[1].str());
        // A single supplier is still answered as a list, holding one element.
        ReplyJson(res, json::Encode(json::List{*supplier}));
      }));
  server.Post(suppliers, front_.Route("create_supplier", [this](const httplib::Request& req,
                                                                httplib::Response& res) {
    const Result<NewSupplier> supplier = ParseNewSupplier(req.body);
    if (!supplier) return ReplyError(res, 400, supplier.error().message());
    // Create tests and inserts in one locked step, so of two simultaneous posts of the same name
    // one gets 201 and the other this 400.
    if (!suppliers_.Create(*supplier)) {
      return ReplyError(res, 400, fmt::format("Supplier {} already exists", supplier->name));
    }
    ReplyDone(res, 201, "Supplier was added");
  }));
  server.Delete(one, front_.Route("delete_supplier", [this](const httplib::Request& req,
                                                            httplib::Response& res) {
    const std::string name = req.matches[1].str();
    // The store decides and deletes under one lock; the three outcomes map to 404, 400 and 200.
    switch (suppliers_.Delete(name)) {
      case SupplierStore::Change::kMissing:
        return ReplyMissing(res, name);
      case SupplierStore::Change::kRefused:
        return ReplyError(res, 400, fmt::format("Supplier {} is built in", name));
      case SupplierStore::Change::kDone:
        return ReplyDone(res, 200, "Supplier was deleted");
    }
  }));

  server.Put(indicators, front_.Route("put_indicators",
                                      [this](const httplib::Request& req, httplib::Response& res) {
                                        const std::string name = req.matches[1].str();
                                        // Checked before the body is parsed, so an unknown
                                        // supplier is answered 404 even when the body is
                                        // malformed.
                                        if (!suppliers_.Exists(name))
                                          return ReplyMissing(res, name);
                                        Result<std::vector<Indicator>> put = ParsePut(req.body);
                                        if (!put)
                                          return ReplyError(res, 400, put.error().message());
                                        // Points into *put instead of copying the texts. The
                                        // pointers serve the refusal check only and must not be
                                        // used once *put is moved into the store.
                                        std::vector<const std::string*> values;
                                        values.reserve(put->size());
                                        for (const Indicator& indicator : *put)
                                          values.push_back(&indicator.value);
                                        std::vector<bool> refused;
                                        // Fills one flag per indicator, by position. With values
                                        // a, b, c and a rule refusing b, the flags are false,
                                        // true, false, and the returned body names b.
                                        const std::optional<json::Value> partial = refusals_.Check(
                                            IndicatorOperation::kPut, values, refused);
                                        // Looks the supplier up again, because another request may
                                        // have deleted it since the check above. The flagged
                                        // indicators are skipped and the others stored.
                                        if (!suppliers_.Put(name, std::move(*put), refused))
                                          return ReplyMissing(res, name);
                                        // By now the accepted indicators are stored, so 202
                                        // reports a put done in part, even if every value was
                                        // refused.
                                        if (partial)
                                          return ReplyJson(res, json::Encode(*partial), 202);
                                        ReplyDone(res, 201, "Indicators were added");
                                      }));
  server.Delete(indicators, front_.Route("delete_indicators", [this](const httplib::Request& req,
                                                                     httplib::Response& res) {
    const std::string name = req.matches[1].str();
    // As for a put, an unknown supplier takes precedence over a malformed body.
    if (!suppliers_.Exists(name)) return ReplyMissing(res, name);
    const Result<std::vector<std::string>> removed = ParseDelete(req.body);
    if (!removed) return ReplyError(res, 400, removed.error().message());
    std::vector<const std::string*> values;
    values.reserve(removed->size());
    for (const std::string& value : *removed) values.push_back(&value);
    std::vector<bool> refused;
    // The same check as for a put, but against the rules that cover deletion; a refused value
    // stays stored.
    const std::optional<json::Value> partial =
        refusals_.Check(IndicatorOperation::kDelete, values, refused);
    // False means the supplier was deleted after the check above. The values are passed by
    // reference and the flags refer to them by position, so the list must keep its order between
    // the two calls.
    if (!suppliers_.Remove(name, *removed, refused)) return ReplyMissing(res, name);
    if (partial) return ReplyJson(res, json::Encode(*partial), 202);
    ReplyDone(res, 200, "Indicators were deleted");
  }));

  // Anything else under the API: 405 for a known path, 404 ("request not supported") otherwise.
  static const std::regex known(R"(/api/1\.1/suppliers(/[^/]+(/indicators)?)?)");
  // The lambda captures nothing: it can use the pattern because that is static, and it stays valid
  // after this function returns.
  const auto other = front_.Route("other", [](const httplib::Request& req, httplib::Response& res) {
    // A path that fits here was requested with a method no earlier route took: GET on
    // "/api/1.1/suppliers/acme/indicators" gives 405, while "/api/1.1/other" gives 404.
    if (std::regex_match(req.path, known)) {
      return ReplyError(res, 405, fmt::format("Method {} is not supported", req.method));
    }
    ReplyError(res, 404, "Request is not supported");
  });
  // Takes any minor version, so "/api/1.2/suppliers" also gets the 404 in the API's own error
  // form. Being this broad, it would hide the routes above if registered before them.
  const std::string all = R"(/api/1\.[0-9]+(/.*)?)";
  server.Get(all, other);
  server.Post(all, other);
  server.Put(all, other);
  server.Patch(all, other);
  server.Delete(all, other);
}

}  // namespace agent::sandbox::cybertrace
