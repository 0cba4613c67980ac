#pragma once

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <optional>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "tools/channel/channel.h"
#include "tools/channel/waker.h"

namespace agent {

/// Which channel a select took from, and what: `value` is nullopt when that channel was closed
/// and drained.
template <class T>
struct Selected {
  std::size_t index = 0;
  std::optional<T> value;
};

/// Waits for the first of: an item on one of `channels`, one of them closed and drained, or the
/// end of `ctx`. Channels are polled in the given order and before the context, so an item that
/// is already there wins over a context that has just ended. Returns the context's error when the
/// context ended first.
template <class T>
Result<Selected<T>> SelectReceive(const Context& ctx, std::vector<Channel<T>*> channels) {
  auto waker = std::make_shared<channel::Waker>();
  for (auto* ch : channels) ch->AddWaker(waker);
  auto on_done = ctx.OnDone([waker] { waker->Notify(); });
  struct Unregister {
    std::vector<Channel<T>*>& chans;
    std::shared_ptr<channel::Waker>& w;
    ~Unregister() {
      for (auto* ch : chans) ch->RemoveWaker(w);
    }
  } unregister{channels, waker};

  for (;;) {
    for (std::size_t i = 0; i < channels.size(); ++i) {
      auto polled = channels[i]->TryReceive();
      if (polled.value || polled.closed) return Selected<T>{i, std::move(polled.value)};
    }
    if (auto err = ctx.Err()) return Err(*err);
    waker->Wait();
  }
}

/// The same over a fixed list of channels.
template <class T>
Result<Selected<T>> SelectReceive(const Context& ctx, std::initializer_list<Channel<T>*> channels) {
  return SelectReceive(ctx, std::vector<Channel<T>*>(channels));
}

}  // namespace agent
