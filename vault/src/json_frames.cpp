/*
 * Connects nlohmann's SAX parser to the vault's frames, so that a text is checked and stored while
 * it is being read. The driver keeps a stack of open frames, sends each key and value to the top
 * one, and asks that frame what to do when a container opens inside it. A frame can refuse, which
 * ends the parse, have the container skipped, or supply a child frame that takes over until the
 * container closes.
 */
#include "json_frames.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <vector>

namespace kestrovan_vault::json_frames {
namespace {

using json = nlohmann::json;

class Driver : public nlohmann::json_sax<json> {
  public:
    explicit Driver(Frame& root) : root_(root) {}

    bool done() const { return started_ && stack_.empty() && skip_depth_ == 0; }

    bool null() override { return value(make(Scalar::Type::null)); }
    bool boolean(bool) override { return value(make(Scalar::Type::boolean)); }
    // The parser reports numbers with a minus sign here, so the non-negative case is "-0", which
    // counts as 0. Integers too large for 64 bits arrive as floating.
    bool number_integer(number_integer_t number) override {
        if (number >= 0)
            return value(make(Scalar::Type::unsigned_integer, static_cast<std::uint64_t>(number)));
        return value(make(Scalar::Type::negative));
    }
    bool number_unsigned(number_unsigned_t number) override {
        return value(make(Scalar::Type::unsigned_integer, number));
    }
    bool number_float(number_float_t, const string_t&) override {
        return value(make(Scalar::Type::floating));
    }
    // The scalar's text is a view of the parser's own buffer, so a frame that wants to keep it
    // must copy it during the call.
    bool string(string_t& text) override { return value(make(Scalar::Type::string, 0, text)); }
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override { return start(true); }
    bool key(string_t& name) override {
        // Keys inside a skipped container belong to no frame; passing them on would make the
        // parent take them for its own.
        if (skip_depth_ > 0) return true;
        return stack_.back().frame->key(name);
    }
    bool end_object() override { return end(); }
    bool start_array(std::size_t) override { return start(false); }
    bool end_array() override { return end(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

  private:
    static Scalar make(Scalar::Type type, std::uint64_t number = 0, std::string_view text = {}) {
        Scalar scalar;
        scalar.type = type;
        scalar.number = number;
        scalar.text = text;
        return scalar;
    }

    // owned is empty for the root, which belongs to the caller of parse(). Popping a level
    // destroys a child frame.
    struct Level {
        Frame* frame;
        std::unique_ptr<Frame> owned;
    };

    bool value(const Scalar& scalar) {
        if (skip_depth_ > 0) return true;
        if (stack_.empty()) return false;  // the top level must be a container
        return stack_.back().frame->scalar(scalar);
    }

    bool start(bool object) {
        // Inside a skipped container only the depth is counted: {"a":[1]} goes 1, 2, 1, 0, and at
        // 0 the parent frame receives events again.
        if (skip_depth_ > 0) {
            ++skip_depth_;
            return true;
        }
        if (stack_.empty()) {
            if (started_ || root_.is_object() != object) return false;
            started_ = true;
            stack_.push_back({&root_, nullptr});
            return true;
        }
        Child child = stack_.back().frame->open(object);
        switch (child.kind) {
            case Child::Kind::refuse:
                return false;
            case Child::Kind::skip:
                ++skip_depth_;
                return true;
            case Child::Kind::frame:
                // The parent chose a frame without regard to the bracket, so an array frame
                // offered for an object is refused here.
                if (child.frame->is_object() != object) return false;
                // Taken before the move; the pointer stays valid when the stack grows, since only
                // the unique_ptr moves and not the frame.
                Frame* frame = child.frame.get();
                stack_.push_back({frame, std::move(child.frame)});
                return true;
        }
        return false;
    }

    bool end() {
        if (skip_depth_ > 0) {
            --skip_depth_;
            return true;
        }
        // The frame judges its completeness before the pop destroys it; a false result stops the
        // parser.
        bool ok = stack_.back().frame->close();
        stack_.pop_back();
        return ok;
    }

    Frame& root_;
    std::vector<Level> stack_;
    int skip_depth_ = 0;
    bool started_ = false;
};

}  // namespace

bool parse(std::span<const std::uint8_t> text, Frame& root) {
    // nlohmann skips a leading byte-order mark; the vault's files never carry one.
    if (text.size() >= 3 && text[0] == 0xEF && text[1] == 0xBB && text[2] == 0xBF) return false;
    // The parser would take a NUL byte for the end of the text and never see what follows.
    if (std::find(text.begin(), text.end(), 0) != text.end()) return false;
    Driver driver(root);
    // An exception on the way, such as a failed allocation in a frame's buffer, counts as a text
    // that cannot be parsed.
    try {
        bool ok = json::sax_parse(text.begin(), text.end(), &driver, json::input_format_t::json,
                                  /*strict=*/true, /*ignore_comments=*/false);
        return ok && driver.done();
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace kestrovan_vault::json_frames
