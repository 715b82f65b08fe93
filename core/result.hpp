#pragma once
// The one result type of the engine: a value, or an error made of a kind,
// a French message with its stable name, and, where the system gave one,
// its error code.
// No exception crosses the engine's interface.
#include <cassert>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "core/error_texts.hpp"

namespace mlr {

// Stopped: the caller asked the work to stop; not a fault of the medium or the disk.
enum class ErrorKind { NotFound, PermissionDenied, InvalidInput, InvalidData, Other, Stopped };

struct Error {
    ErrorKind kind = ErrorKind::Other;
    std::string message;
    int code = 0;  // errno where the system reported the failure, else 0
    // The message's name in error_texts.hpp, empty for words it does not list
    // (the system's for a rare code, a library's); for a message that wraps
    // another text, that text and its name.
    std::string_view id{};
    std::string reason{};
    std::string_view reason_id{};
    // A read of the source failed (the medium, a file being copied); an error
    // without it came from the writing side.
    bool from_source = false;

    static Error make(ErrorKind kind, std::string message) { return {kind, std::move(message), 0}; }
    static Error make(ErrorKind kind, const ErrorText& text) {
        return {kind, std::string(text.french), 0, text.id};
    }
    // `text` around another error's message, whose name is kept beside it.
    static Error wrap(ErrorKind kind, const ErrorText& text, const Error& inner);
    // `text` around words of another's (a library's), kept as they stand.
    static Error wrap(ErrorKind kind, const ErrorText& text, std::string_view words);
    // The system's own error: its code, the kind that follows from it, its text.
    static Error from_errno(int code);
    static Error stopped() { return make(ErrorKind::Stopped, error_text::stopped); }
    bool operator==(const Error&) const = default;
};

// `e`, told as a failure to read the source.
inline Error source_error(Error e) {
    e.from_source = true;
    return e;
}

// The system's text of an error code, in French for the common ones.
std::string system_error_text(int code);

template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : v_(std::move(value)) {}
    Result(Error error) : v_(std::move(error)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { check(); return std::get<0>(v_); }
    const T& value() const& { check(); return std::get<0>(v_); }
    T&& value() && { check(); return std::get<0>(std::move(v_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const Error& error() const {
        if (ok()) std::abort();
        return std::get<1>(v_);
    }

private:
    void check() const {
        if (!ok()) std::abort();  // reading the value of a failure is a broken invariant
    }
    std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : err_(std::move(error)), failed_(true) {}

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const Error& error() const {
        if (!failed_) std::abort();
        return err_;
    }

private:
    Error err_;
    bool failed_ = false;
};

using Status = Result<void>;

// What a call that writes files or gathers a list gives back: the work it
// finished, always, and why it stopped early when it did. It reads like a
// Result (ok(), error(), value()), except that value() holds what was done
// on a failure too: files already written are never lost from the list.
template <class T>
class [[nodiscard]] Partial {
public:
    Partial(T done) : done_(std::move(done)) {}
    Partial(T done, Error why) : done_(std::move(done)), why_(std::move(why)) {}

    bool ok() const { return !why_.has_value(); }
    explicit operator bool() const { return ok(); }

    T& value() & { return done_; }
    const T& value() const& { return done_; }
    T&& value() && { return std::move(done_); }
    T& operator*() & { return done_; }
    const T& operator*() const& { return done_; }
    T* operator->() { return &done_; }
    const T* operator->() const { return &done_; }

    const Error& error() const {
        if (!why_) std::abort();
        return *why_;
    }

private:
    T done_;
    std::optional<Error> why_;
};

}  // namespace mlr
