#include "transport/rest/cybertrace_api.h"

#include <algorithm>
#include <optional>
#include <source_location>
#include <string>

#include "tools/log/logger.h"
#include "tools/metrics/api_metrics.h"
#include "transport/rest/call.h"
#include "transport/rest/client.h"
#include "transport/rest/cybertrace_json.h"
#include "transport/rest/status_text.h"

namespace agent::rest {
namespace {

constexpr std::string_view kSuppliersPath = "/api/1.1/suppliers";
/// A logged partial answer's body is cut to this many bytes when it cannot be decoded.
constexpr std::size_t kShownBodyBytes = 1024;

std::string SupplierPath(const domain::CTSupplier& supplier) {
  return std::string(kSuppliersPath) + "/" + supplier.Name;
}

std::string IndicatorsPath(const domain::CTSupplier& supplier) {
  return SupplierPath(supplier) + "/indicators";
}

/// "502 Bad Gateway": the status code and the reason phrase as received, or the standard one.
std::string StatusLine(const Response& response) {
  const std::string_view reason =
      response.reason.empty() ? StatusText(response.status) : std::string_view(response.reason);
  return reason.empty() ? std::to_string(response.status)
                        : std::to_string(response.status) + " " + std::string(reason);
}

/// The first CTError of a JSON failure body, or one whose status is the status line when the
/// body names none (not JSON, not a list, an empty list, or an entry without any text).
Error CTFailure(const Response& response) {
  if (response.IsJSON()) {
    if (auto errors = DecodeErrors(response.body);
        errors && !errors->empty() && !errors->front().Error().empty()) {
      return *errors->First();
    }
  }
  return Error::From(domain::CTError{.Status = StatusLine(response)});
}

/// Accepts any 2xx JSON body that decodes as CyberTrace's status records.
Status DecodeStatus(const Response& response) {
  AGENT_TRY(DecodeResponses(response.body));
  return {};
}

/// A partial answer as its CTPartialError, with what to log of it.
struct Partial {
  Error error;
  std::string shown;
};

Partial ReadPartial(const Response& response) {
  std::optional<domain::CTResponses> responses;
  if (response.IsJSON()) {
    if (auto decoded = DecodeResponses(response.body)) responses = *std::move(decoded);
  }
  if (!responses) {
    return {Error::From(CTPartialError{.Message = std::string(kPartialWithoutEntries)}),
            response.body.substr(0, kShownBodyBytes)};
  }
  CTPartialError partial;
  partial.Message =
      responses->empty() ? std::string(kPartialWithoutEntries) : responses->front().Status;
  // Every entry, not only the first: CyberTrace spreads the refusals of one request over several.
  for (const domain::CTResponse& entry : *responses) {
    partial.Data.insert(partial.Data.end(), entry.ErrorIndicators.begin(),
                        entry.ErrorIndicators.end());
  }
  return {Error::From(std::move(partial)), EncodeResponses(*responses)};
}

/// The labels of one indicator operation and the message its partial answers are logged with.
struct IndicatorOperation {
  std::string_view verb;
  std::string_view method;
  std::string_view partial_message;
};

constexpr IndicatorOperation kPut{"PUT", "create_ct_indicators", "partial_create_ct_indicators"};
constexpr IndicatorOperation kDelete{"DELETE", "delete_ct_indicators",
                                     "partial_delete_ct_indicators"};

class CyberTraceAPIClient final : public CyberTraceAPI {
 public:
  Status CreateIndicators(const Context& ctx, const domain::CTSupplier& supplier,
                          const std::vector<domain::CTIndicator>& indicators) override {
    return SendIndicators(ctx, kPut, supplier, indicators, std::source_location::current());
  }

  Status CreateSupplier(const Context& ctx, const domain::CTSupplier& supplier) override {
    Request request;
    request.method = "POST";
    request.path = std::string(kSuppliersPath);
    request.SetJSONBody(EncodeSupplier(supplier));
    AGENT_TRY(Call(ctx, client_.get(), {kCyberTraceAPILabel, "create_ct_supplier"}, request,
                   {.decode = DecodeStatus, .error = CTFailure}));
    return {};
  }

  Status DeleteIndicators(const Context& ctx, const domain::CTSupplier& supplier,
                          const std::vector<domain::CTIndicator>& indicators) override {
    return SendIndicators(ctx, kDelete, supplier, indicators, std::source_location::current());
  }

  Status DeleteSupplier(const Context& ctx, const domain::CTSupplier& supplier) override {
    Request request;
    request.method = "DELETE";
    request.path = SupplierPath(supplier);
    // The method label is spelt with a doubled e, as the metrics and logs of this call carry it.
    AGENT_TRY(Call(ctx, client_.get(), {kCyberTraceAPILabel, "deletee_ct_supplier"}, request,
                   {.decode = DecodeStatus, .error = CTFailure}));
    return {};
  }

  Result<std::vector<domain::CTSupplier>> GetSuppliers(const Context& ctx) override {
    Request request;
    request.path = std::string(kSuppliersPath);
    std::vector<domain::CTSupplier> suppliers;
    const Decoders decoders{
        .decode = [&suppliers](const Response& response) -> Status {
          AGENT_TRY_ASSIGN(suppliers, DecodeSuppliers(response.body));
          return {};
        },
        .error = CTFailure,
    };
    AGENT_TRY(
        Call(ctx, client_.get(), {kCyberTraceAPILabel, "get_ct_suppliers"}, request, decoders));
    return suppliers;
  }

  Status Init(const ClientOptions& client) override {
    AGENT_TRY_ASSIGN(client_, NewClient(client));
    return {};
  }

 private:
  Status SendIndicators(const Context& ctx, const IndicatorOperation& operation,
                        const domain::CTSupplier& supplier,
                        const std::vector<domain::CTIndicator>& indicators,
                        const std::source_location& location) {
    // Without a client the call below reports "api not initialized", even for no indicators.
    if (indicators.empty() && client_ != nullptr) return {};
    Request request;
    request.method = std::string(operation.verb);
    request.path = IndicatorsPath(supplier);
    request.SetJSONBody(EncodeIndicators(indicators));

    std::optional<std::string> partial_shown;
    const Decoders decoders{
        .decode = DecodeStatus,
        .error = CTFailure,
        .expected = [&partial_shown](const Response& response) -> std::optional<Error> {
          if (response.status != 202) return std::nullopt;
          Partial partial = ReadPartial(response);
          partial_shown = std::move(partial.shown);
          return partial.error;
        },
    };
    auto called = Call(ctx, client_.get(), {kCyberTraceAPILabel, operation.method}, request,
                       decoders, location);
    if (called) return {};
    if (partial_shown) {
      log::FromContext(ctx).Error(operation.partial_message, {{"response", *partial_shown}});
      metrics::Error(ctx, kCyberTraceAPILabel, operation.method, 202, called.error());
    }
    return Err(called.error());
  }

  std::shared_ptr<Client> client_;
};

}  // namespace

std::shared_ptr<CyberTraceAPI> NewCyberTraceAPI() {
  return std::make_shared<CyberTraceAPIClient>();
}

Status CheckSupplierName(std::string_view name) {
  const auto allowed = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
  };
  if (!name.empty() && std::all_of(name.begin(), name.end(), allowed)) return {};
  return Err(Errorf(
      "invalid cyber trace supplier name \"{}\": use Latin letters, digits, '-' and '_' only",
      name));
}

}  // namespace agent::rest
