#pragma once

#include <curl/curl.h>

#include <array>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/error.h"

namespace agent::curl {

/// Initialises libcurl once per process; later calls return the first answer.
Status EnsureCurlInitialised();

/// A header list for CURLOPT_HTTPHEADER; the list goes with its owner.
struct SlistFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistFree>;

/// Appends `line` ("Name: value") to `list`; the list is unchanged when memory runs out.
Status AppendLine(Slist& list, const std::string& line);

/// A share handle through which a client's easy handles use one DNS cache and one TLS session
/// cache. Connections are not shared: libcurl's shared connection cache is not safe between
/// concurrent threads (its known bug 11.11; concurrent requests corrupt memory). Each easy handle
/// keeps its own live connection instead, and EasyPool hands handles back out, so a connection
/// still serves request after request.
class CurlShare {
 public:
  CurlShare();
  ~CurlShare();
  CurlShare(const CurlShare&) = delete;
  CurlShare& operator=(const CurlShare&) = delete;

  CURLSH* get() const { return share_; }

 private:
  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* self);
  static void Unlock(CURL*, curl_lock_data data, void* self);

  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks_;
  CURLSH* share_ = nullptr;
};

/// Easy handles kept for reuse; a handle is leased to one request at a time. The pool must
/// outlive its leases.
class EasyPool {
 public:
  struct Return {
    EasyPool* pool = nullptr;
    void operator()(CURL* handle) const;
  };
  using Lease = std::unique_ptr<CURL, Return>;

  EasyPool() = default;
  ~EasyPool();
  EasyPool(const EasyPool&) = delete;
  EasyPool& operator=(const EasyPool&) = delete;

  /// An idle handle, reset to defaults (its live connection stays), or a new one.
  Result<Lease> Acquire();

 private:
  std::mutex mu_;
  std::vector<CURL*> idle_;
};

}  // namespace agent::curl
