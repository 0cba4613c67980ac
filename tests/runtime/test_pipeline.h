/*
 * Provides a generator, a transform and sinks whose behaviour a test sets through configuration or
 * through the record values themselves. Values flow from the generator through transforms to a
 * sink, and for envelopes an acknowledgement flows back. A shared recorder notes the generator's
 * and the sinks' steps, lets a test wait for a condition and can hold the sinks at a gate. Node
 * builders and a registry tie configuration to these components by source name, and a captured
 * console gives access to the log lines.
 */
#pragma once

// Small real components and configuration builders for driving the runtime in tests.

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "config/root.h"
#include "json/value.h"
#include "message/delivery.h"
#include "runtime/component.h"
#include "runtime/component_registry.h"
#include "runtime/payload.h"

namespace agent::runtime::testing {

using Records = std::vector<json::Value>;

struct TestInput : config::GeneratorCfg {
  /// Values to emit in order; envelopes wait for their acknowledgement.
  std::vector<Payload> values;
  // Applies to the whole input: the entries of `values` are then sent as they are and must be
  // envelopes or data fit for message::Send, while numbered records are sent as batches of one.
  bool envelopes = false;
  /// Keep emitting numbered records until the context ends.
  bool endless = false;
  /// With `endless` envelopes: before each one, derive a short-lived child context of the
  /// pipelines' context, as every repository call of a real generator does.
  bool busy = false;
  // Makes Init return an error before the generator has stored any configuration.
  bool fail_init = false;
  std::string_view TypeName() const override { return "test.Input"; }
};

struct TestTransform : config::TransformCfg {
  bool fail_init = false;
  std::string_view TypeName() const override { return "test.Transform"; }
};

struct TestSink : config::SinkCfg {
  bool fail_init = false;
  std::string_view TypeName() const override { return "test.Sink"; }
};

/// What the test components saw, shared by all of them; safe to use from any thread.
class Recorder {
 public:
  void Sunk(const std::string& sink, Payload value) {
    Update([&] { sunk_[sink].push_back(std::move(value)); });
  }
  void Emitted(const std::string& input) {
    Update([&] { ++emitted_[input]; });
  }
  // Called before a send, while Emitted follows it. A generator blocked on its third value
  // therefore shows 3 attempts and 2 emitted.
  void Attempting(const std::string& input) {
    Update([&] { ++attempts_[input]; });
  }
  void Acked(const std::string& input, Status status) {
    Update([&] { acks_[input].push_back(std::move(status)); });
  }

  // Returns a copy, so the caller can inspect it while sinks go on recording. An unknown name
  // gives an empty list, because the map lookup creates the entry.
  std::vector<Payload> SunkBy(const std::string& sink) {
    std::lock_guard lock(mu_);
    return sunk_[sink];
  }
  int EmittedBy(const std::string& input) {
    std::lock_guard lock(mu_);
    return emitted_[input];
  }
  std::vector<Status> AcksOf(const std::string& input) {
    std::lock_guard lock(mu_);
    return acks_[input];
  }

  /// Waits up to a generous deadline for `done` to hold; `done` runs under the lock and reads
  /// the counts through the *Locked accessors.
  bool WaitUntil(const std::function<bool(Recorder&)>& done) {
    // False means that the 20 seconds ran out. `done` must not call SunkBy, EmittedBy or AcksOf:
    // they lock mu_ again, and it is not recursive.
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(20), [&] { return done(*this); });
  }
  std::size_t SunkCountLocked(const std::string& sink) { return sunk_[sink].size(); }
  int EmittedLocked(const std::string& input) { return emitted_[input]; }
  int AttemptsLocked(const std::string& input) { return attempts_[input]; }
  std::size_t AcksLocked(const std::string& input) { return acks_[input].size(); }

  /// Sinks wait at the gate while it is closed.
  void CloseGate() {
    Update([&] { gate_open_ = false; });
  }
  void OpenGate() {
    Update([&] { gate_open_ = true; });
  }
  void PassGate() {
    // There is no deadline here: a sink stays blocked until OpenGate, so a test that closes the
    // gate has to open it before the sink can finish.
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return gate_open_; });
  }

 private:
  // Every change to the recorded state goes through here, so none can miss its wake-up.
  template <class F>
  void Update(F change) {
    {
      std::lock_guard lock(mu_);
      change();
    }
    // Wakes all waiters, since WaitUntil and PassGate share cv_ with different conditions; waking
    // just one could pick a thread whose condition still fails. The lock is already released, so
    // woken threads need not wait for it.
    cv_.notify_all();
  }

  // Guards all the fields below; the *Locked accessors rely on the caller holding it.
  std::mutex mu_;
  std::condition_variable cv_;
  bool gate_open_ = true;
  std::map<std::string, std::vector<Payload>> sunk_;
  std::map<std::string, int> emitted_;
  std::map<std::string, int> attempts_;
  std::map<std::string, std::vector<Status>> acks_;
};

/// The first record of a plain record value or of a batch, in an envelope or not.
inline json::Value FirstRecord(const Payload& value) {
  // Looks inside an envelope first, then tries a single record and then a batch. Anything else,
  // including an empty batch, gives a default value.
  const auto* envelope = value.AsAcknowledgeable();
  const Payload& payload = envelope ? envelope->Data() : value;
  if (const auto* record = payload.Get<json::Value>()) return *record;
  if (const auto* records = payload.Get<Records>(); records && !records->empty()) {
    return records->front();
  }
  return json::Value();
}

inline Payload Plain(json::Value record) { return Payload::Make(std::move(record)); }
// Records is the type RecordingSink accepts from an envelope, so a record sent in one has to be
// wrapped like this.
inline Payload Batch(json::Value record) { return Payload::Make(Records{std::move(record)}); }

// Emits the configured values in order, then numbered records if asked, and reports each step to
// the recorder under the input's name.
class ListGenerator final : public GeneratorComponent {
 public:
  explicit ListGenerator(std::shared_ptr<Recorder> recorder) : recorder_(std::move(recorder)) {}

  Status Init(const config::GeneratorCfg& config) override {
    AGENT_TRY_ASSIGN(const auto* own, config::Cast<TestInput>(config));
    if (own->fail_init) return Err("bad input config");
    // Generate needs the settings later, so they are copied rather than kept as a reference to the
    // argument.
    config_ = *own;
    Log().Info("init");
    return {};
  }

  // The listed values are sent without checking the context; only the endless part tests it
  // between records. The final wait keeps an input with few values alive until its context ends,
  // instead of finishing early.
  void Generate(const Context& ctx, Queue& out) override {
    for (const auto& value : config_.values) Emit(ctx, out, value);
    for (int i = 0; config_.endless && !ctx.Done(); ++i) {
      // Up to ten child contexts per record, each waiting at most about 20 microseconds, to put
      // load on the parent context's bookkeeping.
      for (int call = 0; config_.busy && call < 10 && !ctx.Done(); ++call) BusyCall(ctx);
      Emit(ctx, out, config_.envelopes ? Batch(json::Value(i)) : Plain(json::Value(i)));
    }
    ctx.Wait();
  }

 private:
  // For an envelope the acknowledgement is recorded before the emission, so a test that sees the
  // emitted count rise can already read the status.
  void Emit(const Context& ctx, Queue& out, const Payload& value) {
    recorder_->Attempting(config_.name);
    if (config_.envelopes) {
      recorder_->Acked(config_.name, message::Send(ctx, value, out, success_, error_));
    } else {
      out.Send(value);
    }
    recorder_->Emitted(config_.name);
  }

  /// What a repository call does with the context: a child with a time limit, on which a wait
  /// for a connection registers its wake-up.
  void BusyCall(const Context& ctx) {
    auto [call, cancel] = WithTimeout(ctx, std::chrono::seconds(30));
    // The callback takes busy_mu_ before notifying. Otherwise it could fire between the waiter's
    // check of Done and its going to sleep, and the wake-up would be lost.
    auto wake = call.OnDone([this] {
      std::lock_guard lock(busy_mu_);
      busy_cv_.notify_all();
    });
    // Declared last and so released first, which lets a callback blocked on busy_mu_ proceed
    // before `wake` and `call` are destroyed.
    std::unique_lock lock(busy_mu_);
    busy_cv_.wait_for(lock, std::chrono::microseconds(20), [&] { return call.Done(); });
  }

  std::shared_ptr<Recorder> recorder_;
  TestInput config_;
  std::mutex busy_mu_;
  std::condition_variable busy_cv_;
  // Both answer queues can be reused because Emit handles one envelope at a time.
  message::QueuePtr success_ = std::make_shared<Queue>(1);
  message::QueuePtr error_ = std::make_shared<Queue>(1);
};

/// A transform that hands every value on unchanged except those `refuse` turns into an error.
class CheckingTransform final : public TransformComponent {
 public:
  explicit CheckingTransform(std::function<std::optional<Error>(const json::Value&)> refuse)
      : refuse_(std::move(refuse)) {}

  Status Init(const config::TransformCfg& config) override {
    AGENT_TRY_ASSIGN(const auto* own, config::Cast<TestTransform>(config));
    if (own->fail_init) return Err("bad transform config");
    return {};
  }
  Payload Transform(Payload value) override {
    // `refuse_` sees only the first record, yet a refusal replaces the whole value, envelope
    // included, with an error payload. An exception from `refuse_` is not caught here and reaches
    // the caller.
    if (auto refused = refuse_(FirstRecord(value))) return Payload::FromError(*refused);
    if (const auto* envelope = value.AsAcknowledgeable()) {
      // Rebuilds the envelope around the same data, as a transform that changes the data would.
      return envelope->UpdateData(envelope->Data());
    }
    return value;
  }

 private:
  std::function<std::optional<Error>(const json::Value&)> refuse_;
};

// Records what arrives and answers envelopes. The first record steers it: "fail" refuses an
// envelope, and "boom" throws if the sink was built to do so.
class RecordingSink final : public SinkComponent {
 public:
  RecordingSink(std::shared_ptr<Recorder> recorder, bool throws)
      : recorder_(std::move(recorder)), throws_(throws) {}

  Status Init(const config::SinkCfg& config) override {
    AGENT_TRY_ASSIGN(const auto* own, config::Cast<TestSink>(config));
    if (own->fail_init) return Err("bad sink config");
    name_ = own->name;
    return {};
  }
  Status Sink(Payload value) override {
    // Comes first, so nothing is recorded or acknowledged while the gate is closed.
    recorder_->PassGate();
    const json::Value first = FirstRecord(value);
    if (throws_ && first == json::Value("boom")) throw std::runtime_error("sink blew up");
    // Follows the throw, so a "boom" that throws is never recorded, and precedes the
    // acknowledgement, so a value is already visible in SunkBy when its sender gets the answer.
    recorder_->Sunk(name_, value);
    if (!value.Is<message::Message>()) return {};
    AGENT_TRY_ASSIGN(auto delivery, message::Accept<Records>(value, Log()));
    // The refusal travels back through the delivery alone; Sink itself still returns success.
    if (first == json::Value("fail")) {
      std::move(delivery).Fail(Errorf("refused by {}", name_));
    } else {
      std::move(delivery).Done();
    }
    return {};
  }

 private:
  std::shared_ptr<Recorder> recorder_;
  bool throws_ = false;
  std::string name_;
};

// Adds the test components to the built-in ones. The factories hold the recorder by shared
// pointer, so it lives at least as long as the registry.
inline ComponentRegistry NewTestRegistry(const std::shared_ptr<Recorder>& recorder) {
  ComponentRegistry registry = NewRegistryWithBuiltins();
  registry.RegisterGenerator("list", [recorder]() -> Result<std::unique_ptr<GeneratorComponent>> {
    return std::make_unique<ListGenerator>(recorder);
  });
  registry.RegisterTransform("odd_fails", []() -> Result<std::unique_ptr<TransformComponent>> {
    return std::make_unique<CheckingTransform>([](const json::Value& v) -> std::optional<Error> {
      const double* n = v.AsNumber();
      // Values that are not numbers pass. Fractions are cut off, so 2.5 counts as 2 and passes.
      // Comparing with 0 rather than 1 also catches negative odd numbers: -3 % 2 is -1.
      if (n && static_cast<long>(*n) % 2 != 0) return Errorf("odd {}", *n);
      return std::nullopt;
    });
  });
  registry.RegisterTransform("throws", []() -> Result<std::unique_ptr<TransformComponent>> {
    return std::make_unique<CheckingTransform>([](const json::Value& v) -> std::optional<Error> {
      if (v == json::Value("boom")) throw std::runtime_error("transform blew up");
      return std::nullopt;
    });
  });
  registry.RegisterSink("record", [recorder]() -> Result<std::unique_ptr<SinkComponent>> {
    return std::make_unique<RecordingSink>(recorder, false);
  });
  // The same sink as "record", except that a first record of "boom" makes it throw.
  registry.RegisterSink("throws", [recorder]() -> Result<std::unique_ptr<SinkComponent>> {
    return std::make_unique<RecordingSink>(recorder, true);
  });
  return registry;
}

inline std::shared_ptr<TestInput> Input(std::string name, std::vector<Payload> values = {}) {
  auto node = std::make_shared<TestInput>();
  node->name = std::move(name);
  // Must match the name under which NewTestRegistry registers ListGenerator.
  node->sourceName = "list";
  node->values = std::move(values);
  return node;
}

// `source` picks the registered transform, such as "odd_fails" or "throws"; `inputs` names the
// nodes it reads from.
inline std::shared_ptr<TestTransform> Transform(std::string name, std::string source,
                                                std::vector<std::string> inputs) {
  auto node = std::make_shared<TestTransform>();
  node->name = std::move(name);
  node->sourceName = std::move(source);
  node->inputs = std::move(inputs);
  return node;
}

inline std::shared_ptr<TestSink> Sink(std::string name, std::string source,
                                      std::vector<std::string> inputs) {
  auto node = std::make_shared<TestSink>();
  node->name = std::move(name);
  node->sourceName = std::move(source);
  node->inputs = std::move(inputs);
  return node;
}

/// Debug logs as JSON lines, no delay at shutdown.
inline config::Settings TestSettings() {
  config::Settings settings;
  settings.logger.logLevel = "debug";
  settings.logger.logFormat = "json";
  settings.gracefulShutdownDelay = config::Duration{0, "s"};
  return settings;
}

/// A temporary file the runtime logger writes to; its lines can be read back.
class CapturedConsole {
 public:
  // The file has no lasting name and is removed when closed. tmpfile may return null, which the
  // destructor allows for.
  CapturedConsole() : file_(std::tmpfile()) {}
  ~CapturedConsole() {
    if (file_) std::fclose(file_);
  }
  CapturedConsole(const CapturedConsole&) = delete;
  CapturedConsole& operator=(const CapturedConsole&) = delete;

  std::FILE* File() { return file_; }
  /// Every line written so far.
  std::vector<std::string> Lines() {
    // A stream used for both writing and reading needs a flush or a reposition before it switches
    // from one to the other.
    std::fflush(file_);
    std::rewind(file_);
    std::vector<std::string> lines;
    std::string line;
    // `c` is an int so that EOF stays distinct from every byte value. Text after the last line
    // break is left out, so a half-written line is not returned.
    for (int c = std::fgetc(file_); c != EOF; c = std::fgetc(file_)) {
      if (c == '\n') {
        lines.push_back(std::move(line));
        // A moved-from string has an unspecified value, so it is emptied before the next line is
        // collected.
        line.clear();
      } else {
        line.push_back(static_cast<char>(c));
      }
    }
    // Goes back to the end, so that later log output is appended instead of overwriting what was
    // just read.
    std::fseek(file_, 0, SEEK_END);
    return lines;
  }
  /// Whether a line holds every one of `parts`.
  bool Contains(const std::vector<std::string>& parts) {
    // All parts must occur in the same line, in whatever order; parts spread over several lines do
    // not count. Each call reads the file afresh, so it can be repeated while the log grows.
    for (const auto& line : Lines()) {
      bool all = true;
      for (const auto& part : parts) all = all && line.find(part) != std::string::npos;
      if (all) return true;
    }
    return false;
  }

 private:
  std::FILE* file_ = nullptr;
};

}  // namespace agent::runtime::testing
