/*
 * Installs a libcurl progress callback that polls the context; its nonzero return makes libcurl
 * abort the transfer.
 */
#include "tools/curl/abort_when_done.h"

namespace agent::curl {
namespace {

int OnProgress(void* ctx, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const Context*>(ctx)->Done() ? 1 : 0;
}

}  // namespace

void AbortWhenDone(CURL* handle, const Context& ctx) {
  // libcurl's default of 1 would keep the callback from running.
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &OnProgress);
  curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &ctx);
}

}  // namespace agent::curl
