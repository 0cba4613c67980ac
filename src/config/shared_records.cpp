/*
 * Ties each key of the shared agent records to the member that receives it, one chained call per
 * key, and returns the Status that Done() gives at the end of the chain.
 */
#include "config/shared_records.h"

#include "config/fields.h"

namespace agent::config {

Status Bind(Fields& f, BasicAuth& r) {
  return f("username", r.username)("password", r.password).Done();
}
Status Bind(Fields& f, JwtAuth& r) { return f("token", r.token).Done(); }
Status Bind(Fields& f, HeaderAuth& r) { return f("name", r.name)("value", r.value).Done(); }
Status Bind(Fields& f, NoAuth&) { return f.Done(); }
Status Bind(Fields& f, ServerCfg& r) {
  return f("credentials", r.credentials)("address", r.address)("timeout", r.timeout)(
             "retries", r.retries)("retryTimeout", r.retryTimeout)(
             "retryMaxTimeout", r.retryMaxTimeout)("insecureSkipVerify", r.insecureSkipVerify)
      .Done();
}
Status Bind(Fields& f, ScheduleCfg& r) { return f("interval", r.interval).Done(); }
// direction is a plain string in the record, so it is read through Member together with
// kDirectionSort.
Status Bind(Fields& f, Pagination& r) {
  return f.Member("direction", r.direction, kDirectionSort)("limit", r.limit).Done();
}

}  // namespace agent::config
