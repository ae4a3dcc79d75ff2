// A streaming reader for the vault's JSON: each open object or array is handled by a
// frame that checks its own keys and values as they arrive, so byte arrays go straight
// into their buffers without a document tree in between.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "kestrovan/vault/format.hpp"

namespace kestrovan_vault::json_frames {

struct Scalar {
    enum class Type { null, boolean, negative, unsigned_integer, floating, string };
    Type type = Type::null;
    std::uint64_t number = 0;  // for unsigned_integer
    std::string_view text;     // for string

    bool is_byte() const { return type == Type::unsigned_integer && number <= 255; }
};

class Frame;

// What a frame answers when a container opens inside it.
struct Child {
    enum class Kind { refuse, skip, frame } kind = Kind::refuse;
    std::unique_ptr<Frame> frame;
    static Child refuse() { return {}; }
    static Child skip() { return {Kind::skip, nullptr}; }
    static Child with(std::unique_ptr<Frame> frame) { return {Kind::frame, std::move(frame)}; }
};

class Frame {
  public:
    virtual ~Frame() = default;
    virtual bool is_object() const = 0;
    // Objects only: the key of the value that comes next.
    virtual bool key(std::string_view) { return false; }
    virtual bool scalar(const Scalar& value) = 0;
    virtual Child open(bool object) = 0;
    // The container ended: the frame checks that it is complete.
    virtual bool close() = 0;
};

// The fixed keys of one object frame: each may come once, in any order.
template <std::size_t N>
class Keys {
  public:
    explicit constexpr Keys(const std::string_view (&names)[N]) {
        for (std::size_t i = 0; i < N; ++i) names_[i] = names[i];
    }
    // Makes `name` the current key; false for an unknown or repeated one.
    bool take(std::string_view name) {
        for (std::size_t i = 0; i < N; ++i) {
            if (name != names_[i]) continue;
            if (seen_[i]) return false;
            seen_[i] = true;
            current_ = i;
            return true;
        }
        return false;
    }
    std::size_t current() const { return current_; }
    // Every key was seen, but for the one at `optional` (N for none).
    bool complete(std::size_t optional = N) const {
        for (std::size_t i = 0; i < N; ++i) {
            if (i != optional && !seen_[i]) return false;
        }
        return true;
    }

  private:
    std::string_view names_[N];
    bool seen_[N] = {};
    std::size_t current_ = 0;
};

// Frames of the vault's own records, for readers of files that embed them.
std::unique_ptr<Frame> envelope_frame(Envelope& out);
std::unique_ptr<Frame> sealed_frame(Sealed& out);
std::unique_ptr<Frame> records_frame(RecordMap& out);

// Parses `text` strictly with `root` as the frame of the top-level container.
bool parse(std::span<const std::uint8_t> text, Frame& root);

// Collects an array of integers 0..255 into any buffer with push_back.
template <class Buffer>
class BytesFrame : public Frame {
  public:
    explicit BytesFrame(Buffer& out) : out_(out) {}
    bool is_object() const override { return false; }
    bool scalar(const Scalar& value) override {
        if (!value.is_byte()) return false;
        out_.push_back(static_cast<std::uint8_t>(value.number));
        return true;
    }
    Child open(bool) override { return Child::refuse(); }
    bool close() override { return true; }

  private:
    Buffer& out_;
};

}  // namespace kestrovan_vault::json_frames
