// A command's refusal with what the page may show beside its code. The code stays the
// error text the page compares; the detail travels as "detail" next to it.
#pragma once

#include <string>
#include <utility>

#include "arguments.hpp"

namespace kestrovan::dispatch {

struct Refusal {
    std::string error;
    Value detail;  // null: the code alone

    Refusal(std::string code, Value beside = nullptr)
        : error(std::move(code)), detail(std::move(beside)) {}
    Refusal(const char* code) : error(code) {}
};

// For commands that refuse with a detail.
using DetailedReply = Result<Value, Refusal>;

// A plain reply as one that could have carried a detail.
inline DetailedReply detailed(Result<Value> reply) {
    if (reply) return std::move(*reply);
    return support::fail(std::move(reply).error());
}

// The code alone, for callers that read only the code.
inline Result<Value> code_only(DetailedReply reply) {
    if (reply) return std::move(*reply);
    return support::fail(std::move(reply).error().error);
}

}  // namespace kestrovan::dispatch
