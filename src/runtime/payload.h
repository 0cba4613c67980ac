#pragma once

#include <memory>
#include <string>
#include <type_traits>
#include <typeindex>
#include <utility>

#include "base/error.h"
#include "domain/errors.h"
#include "runtime/render_json.h"
#include "runtime/type_name.h"

namespace agent::runtime {

class Acknowledgeable;

namespace detail {

/// The type-erased part of a Payload: one value of a concrete type.
class Holder {
 public:
  virtual ~Holder() = default;
  /// A deep copy of the payload.
  virtual std::unique_ptr<Holder> Clone() const = 0;
  virtual std::type_index Type() const = 0;
  virtual std::string TypeName() const = 0;
  virtual const void* Raw() const = 0;
  virtual void* RawMutable() = 0;
  virtual const Acknowledgeable* AsAcknowledgeable() const = 0;
  /// Appends the payload as JSON; false when its type has no rendering.
  virtual bool AppendJSON(std::string& out) const = 0;
};

/// Unqualified, so that renderings declared next to a payload type are found by ADL.
template <JSONRenderable T>
void RenderPayload(std::string& out, const T& value) {
  RenderJSON(out, value);
}

template <class T>
concept DeepCopyable = requires(const T& value) {
  { value.DeepCopy() } -> std::same_as<T>;
};

template <class T>
class TypedHolder final : public Holder {
 public:
  explicit TypedHolder(T value) : value_(std::move(value)) {}

  std::unique_ptr<Holder> Clone() const override {
    // A type that holds shared parts (an envelope holding its batch) says how to copy deeply;
    // for plain records and containers the copy constructor already does.
    if constexpr (DeepCopyable<T>) {
      return std::make_unique<TypedHolder>(value_.DeepCopy());
    } else {
      return std::make_unique<TypedHolder>(value_);
    }
  }
  std::type_index Type() const override { return typeid(T); }
  std::string TypeName() const override { return runtime::TypeName<T>(); }
  const void* Raw() const override { return &value_; }
  void* RawMutable() override { return &value_; }
  const Acknowledgeable* AsAcknowledgeable() const override {
    if constexpr (std::is_base_of_v<Acknowledgeable, T>) {
      return &value_;
    } else {
      return nullptr;
    }
  }
  bool AppendJSON(std::string& out) const override {
    if constexpr (JSONRenderable<T>) {
      RenderPayload(out, value_);
      return true;
    } else {
      return false;
    }
  }

 private:
  T value_;
};

}  // namespace detail

/// What travels through the pipeline queues: a value of any type, an error, or nothing. Named
/// apart from json::Value, the record value that a payload often holds (a batch of records).
///
/// Copying a Payload shares the value it holds, like passing a reference; `Clone` makes an
/// independent deep copy. Read access never copies. Write access (`Mutable`) copies first when
/// the value is shared, so a consumer can never change what another holder of the same value
/// sees.
class Payload {
 public:
  /// The absent value.
  Payload() = default;

  template <class T>
  requires(!std::is_same_v<std::decay_t<T>, Payload>) static Payload Make(T&& payload) {
    using Stored = std::decay_t<T>;
    return Payload(std::make_shared<detail::TypedHolder<Stored>>(std::forward<T>(payload)));
  }
  /// An error value: what a transform returns for a value it cannot handle.
  static Payload FromError(Error error) { return Make(std::move(error)); }

  bool IsNil() const { return holder_ == nullptr; }
  explicit operator bool() const { return !IsNil(); }

  /// The payload as a T, or nullptr when absent or of another type.
  template <class T>
  const T* Get() const {
    if (!Is<T>()) return nullptr;
    return static_cast<const T*>(holder_->Raw());
  }
  /// Shares the payload as a T, keeping it alive independently of this Payload.
  template <class T>
  std::shared_ptr<const T> Share() const {
    const T* raw = Get<T>();
    return raw ? std::shared_ptr<const T>(holder_, raw) : nullptr;
  }
  /// The payload as a writable T, deep-copied first when another Payload shares it.
  template <class T>
  T* Mutable() {
    if (!Is<T>()) return nullptr;
    if (holder_.use_count() > 1) holder_ = holder_->Clone();
    return static_cast<T*>(holder_->RawMutable());
  }
  template <class T>
  bool Is() const {
    return holder_ && holder_->Type() == typeid(T);
  }

  const Error* AsError() const { return Get<Error>(); }
  /// The payload seen as an acknowledgeable value (an envelope), or nullptr.
  const Acknowledgeable* AsAcknowledgeable() const {
    return holder_ ? holder_->AsAcknowledgeable() : nullptr;
  }

  /// The payload's type name, "<nil>" when absent.
  std::string TypeName() const {
    return holder_ ? holder_->TypeName() : std::string(domain::kNilTypeName);
  }

  /// An independent deep copy; the absent value stays absent.
  Payload Clone() const { return holder_ ? Payload(holder_->Clone()) : Payload(); }

  /// Appends the payload as JSON ("null" when absent); false when its type has no rendering.
  bool AppendJSON(std::string& out) const;

 private:
  explicit Payload(std::shared_ptr<detail::Holder> holder) : holder_(std::move(holder)) {}

  std::shared_ptr<detail::Holder> holder_;
};

}  // namespace agent::runtime
