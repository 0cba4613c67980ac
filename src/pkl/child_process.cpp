#include "pkl/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace agent::pkl {
namespace {

std::string ErrnoText(int err) { return std::strerror(err); }

// Milliseconds left until `deadline` for poll(), never negative.
int PollTimeout(Deadline deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return 0;
  return left.count() > 60'000 ? 60'000 : static_cast<int>(left.count());
}

// Waits for `events` on `fd`; false when the deadline passed first.
Result<bool> PollUntil(int fd, short events, Deadline deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, PollTimeout(deadline));
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return Err(Errorf("poll: {}", ErrnoText(errno)));
    if (n == 0 && std::chrono::steady_clock::now() >= deadline) return false;
  }
}

// Writing to a pipe whose reader has gone raises SIGPIPE, which would end the whole process.
// Blocks it on this thread for the duration of a write and discards one raised meanwhile.
class SigpipeGuard {
 public:
  SigpipeGuard() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
  }
  ~SigpipeGuard() {
    if (!was_pending_) {
      const timespec zero{0, 0};
      while (sigtimedwait(&pipe_, nullptr, &zero) < 0 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  SigpipeGuard(const SigpipeGuard&) = delete;
  SigpipeGuard& operator=(const SigpipeGuard&) = delete;

 private:
  sigset_t pipe_{};
  sigset_t old_{};
  bool was_pending_ = false;
};

struct SpawnAttributes {
  posix_spawnattr_t attr{};
  posix_spawn_file_actions_t actions{};
  SpawnAttributes() {
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_init(&actions);
  }
  ~SpawnAttributes() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
};

Result<std::pair<UniqueFd, UniqueFd>> MakePipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return Err(Errorf("create pipe: {}", ErrnoText(errno)));
  return std::pair{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

}  // namespace

const Error& ErrTimedOut() {
  static const Error kErr("timed out");
  return kErr;
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    Reset();
    fd_ = other.Release();
  }
  return *this;
}

void UniqueFd::Reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Result<ChildProcess> ChildProcess::Spawn(const std::vector<std::string>& argv) {
  if (argv.empty() || argv.front().empty()) return Err("empty command");
  AGENT_TRY_ASSIGN(auto input, MakePipe());
  AGENT_TRY_ASSIGN(auto output, MakePipe());

  SpawnAttributes sa;
  // Own process group, so that stopping the evaluator stops everything it started; default
  // signal handling and an empty mask, whatever this process has set up for itself.
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP}) sigaddset(&defaults, sig);
  posix_spawnattr_setflags(&sa.attr,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setpgroup(&sa.attr, 0);
  posix_spawnattr_setsigmask(&sa.attr, &none);
  posix_spawnattr_setsigdefault(&sa.attr, &defaults);
  posix_spawn_file_actions_adddup2(&sa.actions, input.first.get(), STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&sa.actions, output.second.get(), STDOUT_FILENO);

  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, args[0], &sa.actions, &sa.attr, args.data(), environ);
  if (rc != 0) return Err(ErrnoText(rc));

  UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  return ChildProcess(pid, std::move(pidfd), std::move(input.second), std::move(output.first));
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(other.pid_),
      reaped_(other.reaped_),
      status_(other.status_),
      pidfd_(std::move(other.pidfd_)),
      stdin_(std::move(other.stdin_)),
      stdout_(std::move(other.stdout_)) {
  other.pid_ = -1;
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0 && !reaped_) Finish(std::chrono::steady_clock::now());
}

const Error& ErrInputClosed() {
  static const Error err("broken pipe: the child closed its input");
  return err;
}

Status ChildProcess::Write(std::string_view data, Deadline deadline) {
  if (!stdin_) return Err("input already closed");
  SigpipeGuard guard;
  while (!data.empty()) {
    AGENT_TRY_ASSIGN(bool ready, PollUntil(stdin_.get(), POLLOUT, deadline));
    if (!ready) return Err(ErrTimedOut());
    const ssize_t n = ::write(stdin_.get(), data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      if (errno == EPIPE) return Err(ErrInputClosed());
      return Err(ErrnoText(errno));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<std::size_t> ChildProcess::Read(char* out, std::size_t size, Deadline deadline) {
  for (;;) {
    AGENT_TRY_ASSIGN(bool ready, PollUntil(stdout_.get(), POLLIN, deadline));
    if (!ready) return Err(ErrTimedOut());
    const ssize_t n = ::read(stdout_.get(), out, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR && errno != EAGAIN) return Err(ErrnoText(errno));
  }
}

bool ChildProcess::WaitExit(Deadline deadline) {
  if (!pidfd_) return false;
  auto ready = PollUntil(pidfd_.get(), POLLIN, deadline);
  return ready && *ready;
}

void ChildProcess::KillGroup() {
  // The group id is the child's pid; the group may hold processes the child started.
  ::kill(-pid_, SIGKILL);
  ::kill(pid_, SIGKILL);
}

int ChildProcess::Finish(Deadline deadline) {
  if (reaped_ || pid_ <= 0) return status_;
  stdin_.Reset();
  WaitExit(deadline);
  // Whether it exited or not, the group goes: anything the child left behind in it goes too.
  // Until the child is reaped its id cannot name another process group.
  KillGroup();
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  reaped_ = true;
  status_ = status;
  stdout_.Reset();
  return status_;
}

std::string DescribeWaitStatus(int status) {
  if (WIFEXITED(status)) return fmt::format("exit status {}", WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return fmt::format("killed by signal {}", WTERMSIG(status));
  return fmt::format("wait status {}", status);
}

}  // namespace agent::pkl
