#pragma once

#include <utility>

#include <httplib.h>

#include "base/error.h"
#include "json/json.h"
#include "sandbox/reply.h"

namespace agent::sandbox {

/// A control endpoint from `op`, which maps a request to a JSON answer or an error; an error is
/// answered 400 with the failure body naming it.
template <class Op>
httplib::Server::Handler ControlHandler(Op op) {
  return [op = std::move(op)](const httplib::Request& req, httplib::Response& res) {
    const Result<json::Value> out = op(req);
    if (!out) return ReplyApiError(res, 400, out.error().message());
    ReplyJson(res, json::Encode(*out));
  };
}

}  // namespace agent::sandbox
