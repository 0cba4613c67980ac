/*
 * Evaluates a Pkl module by starting the pkl command as a child process and exchanging MessagePack
 * messages with it over pipes. EvaluateModule builds and spawns the command, then Converse goes
 * through a fixed order: create an evaluator, evaluate the module, close the evaluator. Session
 * writes the requests and picks the matching answers out of the child's output, all under one
 * deadline. Afterwards the child is finished and reaped, and its wait status goes into the error
 * text if it went away early.
 */
#include "pkl/evaluator.h"

#include <fmt/ranges.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include "pkl/child_process.h"
#include "pkl/protocol.h"

namespace agent::pkl {
namespace {

// Each evaluation starts a child of its own, so fixed ids cannot clash with those of another
// evaluation.
constexpr std::int64_t kCreateRequestId = 1;
constexpr std::int64_t kEvaluateRequestId = 2;
constexpr std::size_t kReadChunk = 64 * 1024;
// Time the evaluator gets to exit on its own once its input is closed.
constexpr auto kExitGrace = std::chrono::seconds(5);

// Bounds for values read from the evaluator: a misbehaving child cannot make us allocate
// without limit or nest without end.
msgpack::unpack_limit StreamLimits() {
  // 1 << 24 is 16,777,216 entries per array or map, and 1 << 28 is 268,435,456 bytes per string,
  // binary or extension value; nesting stops at 512 levels.
  constexpr std::size_t kItems = 1u << 24;
  constexpr std::size_t kBytes = 1u << 28;
  return msgpack::unpack_limit(kItems, kItems, kBytes, kBytes, kBytes, 512);
}

const Error& ErrEndOfOutput() {
  static const Error kErr("the evaluator closed its output");
  return kErr;
}

// One conversation with a started evaluator.
class Session {
 public:
  Session(ChildProcess& child, Deadline deadline) : child_(child), deadline_(deadline) {}

  Status Send(const std::string& message) { return child_.Write(message, deadline_); }

  // The next message with `code` and `requestId`; log messages and anything else are skipped.
  Result<ProtocolMessage> Await(std::int64_t code, std::int64_t requestId) {
    for (;;) {
      // Kept in a member because the unpacked object's memory belongs to its handle. The next
      // value replaces it, so take what is needed from one answer before awaiting another.
      AGENT_TRY_ASSIGN(held_, NextValue());
      AGENT_TRY_ASSIGN(ProtocolMessage msg, ParseProtocolMessage(held_.get()));
      if (msg.code == code && msg.IntField("requestId") == requestId) return msg;
    }
  }

 private:
  Result<msgpack::object_handle> NextValue() {
    msgpack::object_handle handle;
    for (;;) {
      try {
        // One read can bring several messages or part of one. Buffered messages are used up first,
        // so a complete one never waits for more output.
        if (unpacker_.next(handle)) return handle;
      } catch (const std::exception& e) {
        return Err(Errorf("malformed message from the evaluator: {}", e.what()));
      }
      // The space must be reserved before buffer() is asked for, since reserving can move the
      // buffer; buffer_consumed then tells the unpacker how many bytes really arrived.
      unpacker_.reserve_buffer(kReadChunk);
      AGENT_TRY_ASSIGN(std::size_t n,
                       child_.Read(unpacker_.buffer(), unpacker_.buffer_capacity(), deadline_));
      if (n == 0) return Err(ErrEndOfOutput());
      unpacker_.buffer_consumed(n);
    }
  }

  ChildProcess& child_;
  Deadline deadline_;
  msgpack::unpacker unpacker_{nullptr, nullptr, kReadChunk, StreamLimits()};
  msgpack::object_handle held_;
};

// What "env:" resources read: the agent's own environment, which the evaluator process also
// inherits.
Environment ProcessEnvironment() {
  Environment env;
  for (char** entry = environ; *entry != nullptr; ++entry) env.emplace_back(*entry);
  return env;
}

// Creates an evaluator, evaluates `uri` and closes the evaluator; `exited` tells whether the
// failure was the child going away.
Result<std::string> Converse(ChildProcess& child, const std::string& uri,
                             const std::vector<std::string>& modulePaths, Deadline deadline,
                             bool& exited) {
  Session session(child, deadline);
  // For failed sends and waits only. An error that the evaluator reports in an answer is returned
  // directly and leaves exited false, since the child is still talking.
  auto fail = [&](const Error& e) {
    // The child may be gone before it reads what we write, or after: both mean it ended.
    exited = e.Is(ErrEndOfOutput()) || e.Is(ErrInputClosed());
    return Err(e);
  };

  if (auto s =
          session.Send(EncodeCreateEvaluator(kCreateRequestId, modulePaths, ProcessEnvironment()));
      !s) {
    return fail(s.error());
  }
  auto created = session.Await(kCreateEvaluatorResponse, kCreateRequestId);
  if (!created) return fail(created.error());
  if (auto text = created->StringField("error")) return Err(Errorf("create evaluator: {}", *text));
  const auto evaluatorId = created->IntField("evaluatorId");
  if (!evaluatorId) return Err("create evaluator: the answer has no evaluator id");

  if (auto s = session.Send(EncodeEvaluate(kEvaluateRequestId, *evaluatorId, uri)); !s) {
    return fail(s.error());
  }
  auto evaluated = session.Await(kEvaluateResponse, kEvaluateRequestId);
  if (!evaluated) return fail(evaluated.error());
  // Closing is a courtesy: the evaluator goes with its process anyway.
  (void)session.Send(EncodeCloseEvaluator(*evaluatorId));

  if (auto text = evaluated->StringField("error")) return Err(Error(*text));
  const msgpack::object* result = evaluated->Field("result");
  if (result == nullptr || result->type != msgpack::type::BIN) {
    return Err("the evaluator's answer has neither a result nor an error");
  }
  // Copied out because the bytes belong to the session, which ends with this function.
  return std::string(result->via.bin.ptr, result->via.bin.size);
}

// Unset and empty give the same result, and EvaluatorCommand then falls back to plain "pkl".
std::string PklExecFromEnvironment() {
  const char* value = std::getenv("PKL_EXEC");
  return value ? value : "";
}

}  // namespace

// Splits on whitespace with no quoting, so a path containing a space becomes two words. "java -jar
// pkl.jar --server" gives java, -jar, pkl.jar, server: the flag, nine characters with its leading
// space, is cut out and the subcommand is added at the end.
std::vector<std::string> EvaluatorCommand(std::string_view pklExec) {
  std::string text(pklExec);
  if (auto at = text.find(" --server"); at != std::string::npos) text.erase(at, 9);
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string word; in >> word;) words.push_back(std::move(word));
  if (words.empty()) words.push_back("pkl");
  words.push_back("server");
  return words;
}

Result<std::string> EvaluateModule(const std::filesystem::path& file,
                                   const EvaluatorOptions& options) {
  // Taken before the spawn, so the child's start-up time counts against the timeout.
  const Deadline deadline = std::chrono::steady_clock::now() + options.timeout;
  // An option that is set wins over the environment variable even when it is empty.
  const auto command =
      EvaluatorCommand(options.pklExec ? *options.pklExec : PklExecFromEnvironment());
  const std::string shown = fmt::format("{}", fmt::join(command, " "));

  auto child = ChildProcess::Spawn(command);
  if (!child) {
    return Err(Error::WithCause(
        fmt::format("start pkl evaluator \"{}\" (set PKL_EXEC to the pkl command): {}", shown,
                    child.error().message()),
        child.error()));
  }

  std::error_code ec;
  const auto absolute = std::filesystem::absolute(file, ec);
  // Returning from here on without calling Finish is allowed: the child's destructor kills its
  // group and reaps it.
  if (ec) return Err(Errorf("resolve {}: {}", file.string(), ec.message()));
  std::vector<std::string> modulePaths;
  if (!options.schemaDir.empty()) modulePaths.push_back(options.schemaDir.string());

  bool exited = false;
  auto result = Converse(*child, FileUri(absolute), modulePaths, deadline, exited);
  if (result) {
    // A new deadline, separate from the conversation's, so a slow evaluation still leaves the
    // child its full grace period. Finish closes its input first, which is the signal to exit.
    child->Finish(std::chrono::steady_clock::now() + kExitGrace);
    return result;
  }
  // A deadline of now gives no grace: the group is killed at once. Finish must come before the
  // messages below, which need the status.
  const int status = child->Finish(std::chrono::steady_clock::now());
  const Error& cause = result.error();
  if (cause.Is(ErrTimedOut())) {
    return Err(Error::WithCause(
        fmt::format("pkl evaluator \"{}\" gave no answer within {} ms; it was stopped", shown,
                    options.timeout.count()),
        cause));
  }
  if (exited) {
    return Err(Error::WithCause(fmt::format("pkl evaluator \"{}\" ended without answering ({})",
                                            shown, DescribeWaitStatus(status)),
                                cause));
  }
  return Err(cause);
}

std::string FileUri(const std::filesystem::path& absolutePath) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri = "file://";
  for (unsigned char c : absolutePath.string()) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '/' || c == '-' || c == '.' || c == '_' || c == '~';
    if (keep) {
      uri.push_back(static_cast<char>(c));
    } else {
      uri.push_back('%');
      uri.push_back(kHex[c >> 4]);
      uri.push_back(kHex[c & 0xF]);
    }
  }
  return uri;
}

// A directory counts only if it holds pipeline.pkl, and the first match wins. For /usr/bin/agent
// the candidates are /pkl and then /usr/share/agent/pkl. A candidate that cannot be examined is
// passed over like a missing one, because the error code is ignored.
std::optional<std::filesystem::path> FindSchemaDir(const std::filesystem::path& executable) {
  const auto dir = executable.parent_path();
  for (const auto& candidate :
       {dir / ".." / ".." / "pkl", dir / ".." / "share" / "agent" / "pkl"}) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(candidate / "pipeline.pkl", ec)) {
      return std::filesystem::weakly_canonical(candidate, ec);
    }
  }
  return std::nullopt;
}

Result<std::filesystem::path> CurrentExecutable() {
  std::error_code ec;
  // Linux keeps this link to the running binary, so the result does not depend on argv[0] or the
  // working directory.
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return Err(Errorf("find own executable: {}", ec.message()));
  return path;
}

}  // namespace agent::pkl
