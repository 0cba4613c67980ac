#include "cmd/signals.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace agent::cmd {
namespace {

int g_pipe[2] = {-1, -1};

/// What the destructor writes to end the watching thread; no signal has this number.
constexpr unsigned char kQuit = 0;

extern "C" void OnStopSignal(int signo) {
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(signo);
  [[maybe_unused]] auto n = ::write(g_pipe[1], &byte, 1);
  errno = saved;
}

/// The next byte of the pipe; -1 when the pipe is gone.
int NextByte() {
  while (true) {
    // Wait in poll before reading: ThreadSanitizer delivers signals to a thread only inside calls
    // it knows to block, and poll is one of them while read is not.
    pollfd readable{.fd = g_pipe[0], .events = POLLIN, .revents = 0};
    if (::poll(&readable, 1, -1) < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    unsigned char byte = kQuit;
    const auto n = ::read(g_pipe[0], &byte, 1);
    if (n == 1) return byte;
    if (n < 0 && errno == EINTR) continue;
    return -1;
  }
}

}  // namespace

StopSignals::StopSignals(std::chrono::nanoseconds bound) : bound_(bound) {
  std::tie(received_, receive_) = WithCancel(Context());
  // Without the pipe the watching thread finds it gone, and the agent stops at once.
  if (::pipe2(g_pipe, O_CLOEXEC) == 0) {
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
  }
  watcher_ = std::thread([this] { Watch(); });
}

StopSignals::~StopSignals() {
  ::signal(SIGINT, SIG_DFL);
  ::signal(SIGTERM, SIG_DFL);
  [[maybe_unused]] auto n = ::write(g_pipe[1], &kQuit, 1);
  watcher_.join();
  ::close(g_pipe[0]);
  ::close(g_pipe[1]);
  g_pipe[0] = g_pipe[1] = -1;
}

void StopSignals::Watch() {
  const int byte = NextByte();
  if (byte == kQuit) return;
  signal_ = byte < 0 ? SIGTERM : byte;  // the pipe is gone: behave as if asked to stop
  stop_ = WithTimeout(Context(), bound_).first;
  receive_();
  // Later signals are read and dropped, so that none blocks a full pipe's writer.
  while (NextByte() > 0) {
  }
}

}  // namespace agent::cmd
