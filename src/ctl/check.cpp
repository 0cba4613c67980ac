/*
 * Checks a configuration in stages: it is read, its settings are checked, its nodes are built over
 * a scratch database, and its remote servers are probed unless the run is offline. One Lines
 * object goes through the stages, carrying the secrets to hide and the count of failures that
 * decides the exit status. A configuration that cannot be read ends the run; later failures are
 * counted and the next stage still runs.
 */
#include "ctl/check.h"

#include <stdlib.h>

#include <cerrno>
#include <cstring>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/assembly.h"
#include "ctl/outcome.h"
#include "ctl/redact.h"
#include "ctl/remotes.h"
#include "runtime/check.h"
#include "transport/rest/request_gate.h"

namespace agent::ctl {
namespace {

namespace fs = std::filesystem;

/// Writes one line per thing looked at and counts the failures; hides every known secret.
class Lines {
 public:
  void Ok(std::string_view kind, std::string_view subject, std::string_view note = {}) {
    Write(kind, "ok", note.empty() ? std::string(subject) : fmt::format("{}: {}", subject, note));
  }
  void Fail(std::string_view kind, std::string_view subject, const Error& error) {
    ++failures_;
    Write(kind, "FAIL", fmt::format("{}: {}", subject, error.message()));
  }
  void Item(const runtime::CheckItem& item) {
    if (item.error) {
      Fail(item.kind, item.subject, *item.error);
    } else {
      Ok(item.kind, item.subject);
    }
  }
  void Skip(std::string_view kind, std::string_view subject) { Write(kind, "skip", subject); }

  void Hide(std::vector<std::string> secrets) { secrets_ = std::move(secrets); }
  int failures() const { return failures_; }

 private:
  void Write(std::string_view kind, std::string_view verdict, std::string_view text) {
    // Secrets are hidden in the finished line, so subjects, notes and error texts are covered
    // alike.
    const std::string line =
        HideSecrets(fmt::format("{:9} {:4}  {}\n", kind, verdict, text), secrets_);
    std::fwrite(line.data(), 1, line.size(), stdout);
    // Flushed line by line, so that results show while a slow stage is still running, even into a
    // pipe.
    std::fflush(stdout);
  }

  std::vector<std::string> secrets_;
  int failures_ = 0;
};

/// A directory of its own for the scratch database, removed with everything in it.
class ScratchDir {
 public:
  static Result<ScratchDir> Make() {
    std::string pattern = (fs::temp_directory_path() / "agentctl-check-XXXXXX").string();
    // mkdtemp replaces the X's in place, so pattern holds the real path afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) {
      return Err(Errorf("make a scratch directory under {}: {}", fs::temp_directory_path().string(),
                        std::strerror(errno)));
    }
    return ScratchDir(pattern);
  }
  // The source's path is emptied so that its destructor removes nothing; otherwise moving the
  // object into a Result would delete the directory.
  ScratchDir(ScratchDir&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  ScratchDir& operator=(ScratchDir&&) = delete;
  ~ScratchDir() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }

  const fs::path& path() const { return path_; }

 private:
  explicit ScratchDir(fs::path path) : path_(std::move(path)) {}
  fs::path path_;
};

/// Builds every node as the agent would, over a scratch database and with requests refused.
Status CheckNodes(const config::Root& root, Lines& lines) {
  // Declared before the database, hence destroyed after it: the directory goes last.
  AGENT_TRY_ASSIGN(auto scratch, ScratchDir::Make());
  AGENT_TRY_ASSIGN(auto db, repository::NewSQLiteDB((scratch.path() / "db.sqlite").string()));
  AGENT_TRY_ASSIGN(auto deps, app::NewRepositories(db));
  deps.purpose = runtime::Purpose::Check;
  const runtime::ComponentRegistry registry = app::NewRegistry(deps);

  // Has to exist before any node is built and stay until its refusals have been read below.
  const rest::RefuseRequests refuse;
  // The nodes' own log lines are not the check's report; their errors are.
  for (const auto& item : runtime::CheckPipelines(root, registry, log::Logger())) lines.Item(item);
  // A refused request counts as a failure even if the node that made it reported no error.
  for (const auto& request : refuse.Refused()) {
    lines.Fail(
        "node", "initialisation",
        Errorf("made a request during the check, which was refused and sent nothing: {}", request));
  }
  return {};
}

/// Reaches every remote server at once, so that the slowest bounds the wait.
void CheckRemotes(const config::Root& root, Lines& lines) {
  auto remotes = RemotesOf(root);
  // Sized before the threads start: each probe writes only its own slot, so no lock is needed and
  // no slot moves.
  std::vector<std::optional<Result<std::string>>> outcomes(remotes.size());
  {
    // The jthreads join at the end of this block, so every slot is filled before the loop below
    // reads it.
    std::vector<std::jthread> probes;
    for (std::size_t i = 0; i < remotes.size(); ++i) {
      // i is captured by value because the loop changes it while the probes run.
      probes.emplace_back([&, i] { outcomes[i] = remotes[i].probe(); });
    }
  }
  for (std::size_t i = 0; i < remotes.size(); ++i) {
    const auto& remote = remotes[i];
    const std::string subject =
        fmt::format("{} {} ({})", remote.product, remote.address, fmt::join(remote.users, ", "));
    if (*outcomes[i]) {
      lines.Ok("remote", subject, **outcomes[i]);
    } else {
      lines.Fail("remote", subject, outcomes[i]->error());
    }
  }
}

}  // namespace

int RunCheck(const CheckOptions& options) {
  Lines lines;
  auto root = app::ReadConfig(options.config);
  if (!root) {
    // The secrets to hide come from a configuration that was read, so here the message itself goes
    // through HideCredentialLines.
    lines.Fail("config", options.config, Error(HideCredentialLines(root.error().message())));
    return kExitProblem;
  }
  // Must come before any further line is written: Lines hides only the secrets it already has.
  lines.Hide(SecretsOf(*root));
  lines.Ok("config", options.config);
  for (const auto& item : runtime::CheckSettings(root->settings)) lines.Item(item);
  if (auto built = CheckNodes(*root, lines); !built) lines.Fail("check", "nodes", built.error());
  if (options.offline) {
    lines.Skip("remote", "every remote server (--offline)");
  } else {
    CheckRemotes(*root, lines);
  }
  if (lines.failures() > 0) {
    std::printf("%d problem(s) found.\n", lines.failures());
    return kExitProblem;
  }
  std::printf("No problem found.\n");
  return kExitOk;
}

}  // namespace agent::ctl
