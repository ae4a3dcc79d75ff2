// Strict readers of the vault's JSON records.
#include <limits>

#include "json_frames.hpp"
#include "kestrovan/vault/format.hpp"

namespace kestrovan_vault {
namespace {

using json_frames::BytesFrame;
using json_frames::Child;
using json_frames::Frame;
using json_frames::Scalar;

// Takes a whole number that fits 32 bits: 4294967295 passes, 4294967296 does not. The type has to
// be tested too, because the driver leaves number at 0 for other types, and -1 or null would
// otherwise read as 0.
bool read_u32(const Scalar& value, std::uint32_t& out) {
    if (value.type != Scalar::Type::unsigned_integer ||
        value.number > std::numeric_limits<std::uint32_t>::max()) {
        return false;
    }
    out = static_cast<std::uint32_t>(value.number);
    return true;
}

// Collects a fixed-size byte array.
template <std::size_t N>
struct FixedBuffer {
    // Filled in place from the front, so after a short or overlong array it holds partial data;
    // ask complete() before using it.
    std::array<std::uint8_t, N>& out;
    std::size_t count = 0;
    bool overflow = false;
    void push_back(std::uint8_t byte) {
        // A byte past the end is dropped but still counted. With N = 4, a fifth byte leaves the
        // array alone, sets overflow and brings count to 5, so complete() is false.
        if (count < N) {
            out[count] = byte;
        } else {
            overflow = true;
        }
        ++count;
    }
    bool complete() const { return count == N && !overflow; }
};

// Reads a nonce and a byte array straight into the given Sealed, in either key order. key() notes
// which member comes next, open() hands its array to a BytesFrame, and close() requires both
// members and a nonce of exactly nonce_size bytes. An empty "bytes" array is accepted.
class SealedFrame : public Frame {
  public:
    explicit SealedFrame(Sealed& out) : out_(out) {}
    bool is_object() const override { return true; }
    bool key(std::string_view name) override {
        if (name == "nonce") {
            current_ = Key::nonce;
        } else if (name == "bytes") {
            current_ = Key::bytes;
        } else {
            return false;
        }
        // Binds to the flag of the key just chosen, so a repeated key fails here, before its array
        // could be added to the bytes already collected.
        bool& seen = current_ == Key::nonce ? seen_nonce_ : seen_bytes_;
        if (seen) return false;
        seen = true;
        return true;
    }
    bool scalar(const Scalar&) override { return false; }
    Child open(bool object) override {
        if (object) return Child::refuse();
        if (current_ == Key::nonce) {
            return Child::with(std::make_unique<BytesFrame<FixedBuffer<nonce_size>>>(nonce_));
        }
        return Child::with(std::make_unique<BytesFrame<std::vector<std::uint8_t>>>(out_.bytes));
    }
    bool close() override { return seen_nonce_ && seen_bytes_ && nonce_.complete(); }

  private:
    enum class Key { nonce, bytes };
    Sealed& out_;
    // Refers to out_.nonce, so out_ must stay declared above it: members are initialised in the
    // order of declaration.
    FixedBuffer<nonce_size> nonce_{out_.nonce};
    Key current_ = Key::nonce;
    bool seen_nonce_ = false;
    bool seen_bytes_ = false;
};

// A salt is checked only once the kind is known, so a bad one is noted, not refused.
class SaltFrame : public Frame {
  public:
    SaltFrame(FixedBuffer<salt_size>& out, bool& valid) : out_(out), valid_(valid) {}
    bool is_object() const override { return false; }
    bool scalar(const Scalar& value) override {
        if (value.is_byte()) {
            out_.push_back(static_cast<std::uint8_t>(value.number));
        } else {
            valid_ = false;
        }
        return true;
    }
    Child open(bool) override {
        valid_ = false;
        // The nested container is passed over whole, so parsing goes on to the rest of the salt
        // and the verdict is left to ProtectionFrame::close().
        return Child::skip();
    }
    bool close() override { return true; }

  private:
    FixedBuffer<salt_size>& out_;
    bool& valid_;
};

// Reads a protection record whose rules depend on its kind, which may come after the salt. The
// frame therefore only notes what it meets and close() judges it: a device or system record may
// carry unknown keys or a bad salt, while a password record must hold "kind", one good salt and
// nothing else.
class ProtectionFrame : public Frame {
  public:
    explicit ProtectionFrame(Protection& out) : out_(out) {}
    bool is_object() const override { return true; }
    bool key(std::string_view name) override {
        if (name == "kind") {
            // scalar() sets kind_ or fails, and open() refuses a container under this key, so a
            // second "kind" always finds the first one here.
            if (kind_.has_value()) return false;
            current_ = Key::kind;
        } else if (name == "salt") {
            current_ = Key::salt;
            ++salt_count_;
        } else {
            current_ = Key::other;
            other_keys_ = true;
        }
        return true;
    }
    bool scalar(const Scalar& value) override {
        switch (current_) {
            case Key::kind:
                if (value.type != Scalar::Type::string) return false;
                if (value.text == "device") {
                    kind_ = ProtectionKind::device;
                } else if (value.text == "system") {
                    kind_ = ProtectionKind::system;
                } else if (value.text == "password") {
                    kind_ = ProtectionKind::password;
                } else {
                    return false;
                }
                return true;
            case Key::salt:
                // A plain value such as null or "abc" is no salt, but that matters only if the
                // kind turns out to be password.
                salt_valid_ = false;
                return true;
            default:
                return true;
        }
    }
    Child open(bool object) override {
        if (current_ == Key::kind) return Child::refuse();
        if (current_ == Key::salt) {
            // A repeated salt array is collected from the start again; salt_count_ remembers that
            // there was more than one.
            salt_.count = 0;
            salt_.overflow = false;
            if (!object) return Child::with(std::make_unique<SaltFrame>(salt_, salt_valid_));
            salt_valid_ = false;
        }
        return Child::skip();
    }
    bool close() override {
        if (!kind_) return false;
        if (*kind_ != ProtectionKind::password) {
            // Any salt that was read is dropped, so what follows from a device or system record
            // does not depend on it.
            out_ = {*kind_, {}};
            return true;
        }
        if (other_keys_ || salt_count_ != 1 || !salt_valid_ || !salt_.complete()) return false;
        out_ = Protection::password(salt_bytes_);
        return true;
    }

  private:
    enum class Key { none, kind, salt, other };
    Protection& out_;
    Key current_ = Key::none;
    std::optional<ProtectionKind> kind_;
    std::array<std::uint8_t, salt_size> salt_bytes_{};
    // Collects into the frame's own array, declared just above because this refers to it. The
    // caller's Protection is not touched until close() has accepted the record.
    FixedBuffer<salt_size> salt_{salt_bytes_};
    bool salt_valid_ = true;
    int salt_count_ = 0;
    bool other_keys_ = false;
};

// Reads the vault's envelope. key() turns a name into current_, then scalar() or open() accepts
// just the shape that member may have, nested records going to frames that write directly into the
// envelope. The version is stored as read and not compared with a supported one.
class EnvelopeFrame : public Frame {
  public:
    explicit EnvelopeFrame(Envelope& out) : out_(out) {}
    bool is_object() const override { return true; }
    bool key(std::string_view name) override {
        static constexpr std::string_view names[] = {
            "version", "id", "protection", "wrapped_key", "data", "biometric", "pending_restore"};
        // The index serves as position in names, slot in seen_ and value of Key, so the three must
        // keep the same order: "wrapped_key" is 3 in each. A new key also needs the 7 here and the
        // size of seen_ raised.
        for (int i = 0; i < 7; ++i) {
            if (name == names[i]) {
                if (seen_[i]) return false;
                seen_[i] = true;
                current_ = static_cast<Key>(i);
                return true;
            }
        }
        return false;
    }
    bool scalar(const Scalar& value) override {
        switch (current_) {
            case Key::version:
                return read_u32(value, out_.version);
            case Key::id:
                if (value.type != Scalar::Type::string) return false;
                out_.id = value.text;
                return true;
            case Key::biometric:
                // null leaves the optional empty, the same result as a missing key.
                if (value.type == Scalar::Type::null) return true;
                if (value.type != Scalar::Type::string) return false;
                out_.biometric = std::string(value.text);
                return true;
            case Key::pending_restore:
                // A present restore is an object and arrives through open(); as a scalar only
                // null, meaning none, is accepted.
                return value.type == Scalar::Type::null;
            default:
                return false;
        }
    }
    Child open(bool object) override {
        if (!object) return Child::refuse();
        switch (current_) {
            case Key::protection:
                return Child::with(std::make_unique<ProtectionFrame>(out_.protection));
            case Key::wrapped_key:
                return Child::with(std::make_unique<SealedFrame>(out_.wrapped_key));
            case Key::data:
                return Child::with(std::make_unique<SealedFrame>(out_.data));
            case Key::pending_restore:
                // The optional must hold a Sealed before the frame can take a reference to it.
                out_.pending_restore.emplace();
                return Child::with(std::make_unique<SealedFrame>(*out_.pending_restore));
            default:
                return Child::refuse();
        }
    }
    bool close() override {
        // The first five keys are required; "biometric" (5) and "pending_restore" (6) may be
        // missing.
        for (int i = 0; i < 5; ++i) {
            if (!seen_[i]) return false;
        }
        return true;
    }

  private:
    enum class Key { version, id, protection, wrapped_key, data, biometric, pending_restore };
    Envelope& out_;
    bool seen_[7] = {};
    Key current_ = Key::version;
};

// Picks out the top-level "version" and passes over everything else, so the number can be read
// even from a record whose other members have a shape the strict frames would refuse. A "version"
// inside a skipped object does not count, as the driver reports no keys from there.
class VersionFrame : public Frame {
  public:
    explicit VersionFrame(FormatVersion& out) : out_(out) {}
    bool is_object() const override { return true; }
    bool key(std::string_view name) override {
        is_version_ = name == "version";
        if (is_version_) {
            if (seen_) return false;
            seen_ = true;
        }
        return true;
    }
    bool scalar(const Scalar& value) override {
        return !is_version_ || read_u32(value, out_.version);
    }
    Child open(bool) override { return is_version_ ? Child::refuse() : Child::skip(); }
    bool close() override { return seen_; }

  private:
    FormatVersion& out_;
    bool is_version_ = false;
    bool seen_ = false;
};

// Reads an object of named records, each null or a byte array. The two are kept apart:
// {"a":null,"b":[]} gives "a" no value and "b" an empty one.
class RecordsFrame : public Frame {
  public:
    explicit RecordsFrame(RecordMap& out) : out_(out) {}
    bool is_object() const override { return true; }
    bool key(std::string_view name) override {
        // A repeated name: the later value wins.
        current_ = &out_[std::string(name)];
        return true;
    }
    bool scalar(const Scalar& value) override {
        if (value.type != Scalar::Type::null) return false;
        current_->reset();
        return true;
    }
    Child open(bool object) override {
        if (object) return Child::refuse();
        // Starts an empty buffer even when the name already had a value, so a repeated name
        // replaces the earlier bytes instead of adding to them.
        current_->emplace();
        return Child::with(std::make_unique<BytesFrame<SecretBytes>>(**current_));
    }
    bool close() override { return true; }

  private:
    RecordMap& out_;
    // Points into the map and is set anew by each key(). No other name can be inserted while the
    // value is being read, because its array must close before the next key arrives.
    std::optional<SecretBytes>* current_ = nullptr;
};

// Runs one root frame over the whole text. The frame writes into value as it goes, so a failure
// may leave it half filled; it is then discarded and the caller gets just "unreadable", whatever
// the cause.
template <class Value, class RootFrame>
Result<Value> read_with(std::span<const std::uint8_t> text) {
    Value value{};
    RootFrame frame(value);
    if (!json_frames::parse(text, frame)) return fail("unreadable");
    return value;
}

}  // namespace

namespace json_frames {
std::unique_ptr<Frame> envelope_frame(Envelope& out) {
    return std::make_unique<EnvelopeFrame>(out);
}
std::unique_ptr<Frame> sealed_frame(Sealed& out) {
    return std::make_unique<SealedFrame>(out);
}
std::unique_ptr<Frame> records_frame(RecordMap& out) {
    return std::make_unique<RecordsFrame>(out);
}
}  // namespace json_frames

Result<Envelope> read_envelope(std::span<const std::uint8_t> text) {
    return read_with<Envelope, EnvelopeFrame>(text);
}

Result<Sealed> read_sealed(std::span<const std::uint8_t> text) {
    return read_with<Sealed, SealedFrame>(text);
}

Result<Protection> read_protection(std::span<const std::uint8_t> text) {
    return read_with<Protection, ProtectionFrame>(text);
}

Result<RecordMap> read_records(std::span<const std::uint8_t> text) {
    return read_with<RecordMap, RecordsFrame>(text);
}

Result<FormatVersion> read_format_version(std::span<const std::uint8_t> text) {
    return read_with<FormatVersion, VersionFrame>(text);
}

}  // namespace kestrovan_vault
