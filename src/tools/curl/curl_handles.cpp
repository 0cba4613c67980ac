/*
 * Sets up libcurl and manages what requests reuse: header lists, a share of DNS and TLS session
 * data, and a pool of easy handles. A lease taken with Acquire puts its handle back through Return
 * when it is destroyed; pooled handles are freed with the pool.
 */
#include "tools/curl/curl_handles.h"

namespace agent::curl {

Status EnsureCurlInitialised() {
  static const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (code != CURLE_OK) return Err(Errorf("init libcurl: {}", curl_easy_strerror(code)));
  return {};
}

Status AppendLine(Slist& list, const std::string& line) {
  curl_slist* next = curl_slist_append(list.get(), line.c_str());
  if (next == nullptr) return Err(Error("build request headers: out of memory"));
  (void)list.release();  // `next` is the same list, grown
  // Without the release above, reset would free the nodes that `next` still points to.
  list.reset(next);
  return {};
}

CurlShare::CurlShare() : share_(curl_share_init()) {
  if (share_ == nullptr) return;  // requests then run unshared, which still works
  curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &CurlShare::Lock);
  curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &CurlShare::Unlock);
  curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
  curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
}

CurlShare::~CurlShare() {
  // libcurl refuses to free a share that an easy handle still uses, so those handles must be
  // cleaned up first.
  if (share_ != nullptr) curl_share_cleanup(share_);
}

void CurlShare::Lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
  // One mutex per kind of data, so DNS and TLS session access do not block each other.
  static_cast<CurlShare*>(self)->locks_[static_cast<std::size_t>(data)].lock();
}

void CurlShare::Unlock(CURL*, curl_lock_data data, void* self) {
  static_cast<CurlShare*>(self)->locks_[static_cast<std::size_t>(data)].unlock();
}

void EasyPool::Return::operator()(CURL* handle) const {
  std::lock_guard lock(pool->mu_);
  pool->idle_.push_back(handle);
}

EasyPool::~EasyPool() {
  for (CURL* handle : idle_) curl_easy_cleanup(handle);
}

Result<EasyPool::Lease> EasyPool::Acquire() {
  CURL* handle = nullptr;
  {
    std::lock_guard lock(mu_);
    if (!idle_.empty()) {
      // The handle returned most recently is reused first.
      handle = idle_.back();
      idle_.pop_back();
    }
  }
  if (handle == nullptr) {
    handle = curl_easy_init();
    if (handle == nullptr) return Err(Error("create HTTP handle: out of memory"));
  } else {
    curl_easy_reset(handle);
  }
  return Lease(handle, Return{this});
}

}  // namespace agent::curl
