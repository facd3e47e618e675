// What an operation of the batch tool that can fail gives back: success, or the reason it failed
// ("No such file or directory"), for the caller to put into its message. Ignoring one is a build
// error, so that no failure goes unsaid.
#pragma once

#include <string>
#include <utility>

namespace batch {

class [[nodiscard]] TResult {
public:
    TResult() = default; // success
    static TResult Failure(std::string reason) { return TResult(std::move(reason)); }

    bool Ok() const { return !failed_; }
    explicit operator bool() const { return !failed_; }
    // Empty on success.
    const std::string& Reason() const { return reason_; }

private:
    explicit TResult(std::string reason) : reason_(std::move(reason)), failed_(true) {}

    std::string reason_;
    bool failed_ = false;
};

} // namespace batch
