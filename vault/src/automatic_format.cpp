// The checkpoint file's JSON: the compact writer whose body text the checksum covers, and
// the strict reader (exact keys, no repeats, "device" optional).
#include <limits>

#include "json_frames.hpp"
#include "json_write.hpp"
#include "kestrovan/vault/automatic.hpp"

namespace kestrovan_vault::automatic {
namespace {

using json_frames::BytesFrame;
using json_frames::Child;
using json_frames::Frame;
using json_frames::Scalar;

// Reads a flat array of strings, appending each in order. An empty array is accepted; a nested
// container or a value of another type is refused.
class StringsFrame : public Frame {
  public:
    explicit StringsFrame(std::vector<std::string>& out) : out_(out) {}
    bool is_object() const override { return false; }
    bool scalar(const Scalar& value) override {
        if (value.type != Scalar::Type::string) return false;
        out_.emplace_back(value.text);
        return true;
    }
    Child open(bool) override { return Child::refuse(); }
    bool close() override { return true; }

  private:
    std::vector<std::string>& out_;
};

// Fills a Body from its JSON object. key() records which name was read, and scalar() and open()
// then choose by its index in names_, so the case numbers and the order of names_ must change
// together.
class BodyFrame : public Frame {
  public:
    explicit BodyFrame(Body& out) : out_(out) {}
    bool is_object() const override { return true; }
    bool key(std::string_view name) override { return keys_.take(name); }
    bool scalar(const Scalar& value) override {
        switch (keys_.current()) {
            case 0:
                // The range is tested before narrowing; otherwise 4294967296 would be stored as
                // version 0.
                if (value.type != Scalar::Type::unsigned_integer ||
                    value.number > std::numeric_limits<std::uint32_t>::max()) {
                    return false;
                }
                out_.version = static_cast<std::uint32_t>(value.number);
                return true;
            case 1:
                if (value.type != Scalar::Type::unsigned_integer) return false;
                out_.created = value.number;
                return true;
            case 4:
                // An explicit null is accepted and leaves the device key unset, the same result as
                // omitting the name.
                return value.type == Scalar::Type::null;
            default:
                return false;
        }
    }
    // A false `object` means an array is opening, so byte lists and string lists refuse objects
    // and the envelope refuses arrays.
    Child open(bool object) override {
        switch (keys_.current()) {
            case 2:
                if (object) return Child::refuse();
                return Child::with(
                    std::make_unique<BytesFrame<std::vector<std::uint8_t>>>(out_.source));
            case 3:
                if (!object) return Child::refuse();
                return Child::with(json_frames::envelope_frame(out_.envelope));
            case 4:
                if (object) return Child::refuse();
                // The optional must hold a value before its contents can be handed to the frame by
                // reference. An empty array therefore still counts as a device key that is
                // present, with size zero.
                out_.device.emplace();
                return Child::with(std::make_unique<BytesFrame<SecretBytes>>(*out_.device));
            case 5:
                if (object) return Child::refuse();
                return Child::with(std::make_unique<StringsFrame>(out_.present));
            default:
                return Child::refuse();
        }
    }
    bool close() override { return keys_.complete(4); }  // "device" may be absent

  private:
    static constexpr std::string_view names_[] = {"version",  "created", "source",
                                                  "envelope", "device",  "present"};
    // Held by reference, so the Body has to outlive the frame and may be partly filled when
    // parsing fails.
    Body& out_;
    json_frames::Keys<6> keys_{names_};
};

class CheckpointFrame : public Frame {
  public:
    explicit CheckpointFrame(Parsed& out) : out_(out) {}
    bool is_object() const override { return true; }
    bool key(std::string_view name) override { return keys_.take(name); }
    // Both names hold containers, so a plain value is an error under either.
    bool scalar(const Scalar&) override { return false; }
    Child open(bool object) override {
        if (keys_.current() == 0) {
            if (!object) return Child::refuse();
            return Child::with(std::make_unique<BodyFrame>(out_.body));
        }
        if (object) return Child::refuse();
        return Child::with(std::make_unique<BytesFrame<std::vector<std::uint8_t>>>(out_.checksum));
    }
    bool close() override { return keys_.complete(); }

  private:
    static constexpr std::string_view names_[] = {"body", "checksum"};
    Parsed& out_;
    json_frames::Keys<2> keys_{names_};
};

}  // namespace

// Writes the exact text that the checksum covers, for write_checkpoint when saving and for verify
// when loading. Changing the key order, the spacing or the null for an absent device key would
// make existing checkpoints fail verify.
Result<SecretBytes> write_body(const Body& body) {
    using namespace json_write;
    auto envelope = write_envelope(body.envelope);
    if (!envelope) return fail(code::unavailable);
    SecretBytes out;
    // Allows four characters for each source byte and 72 for each present entry. A 32-byte source
    // with two entries reserves 128 + 256 + 144 = 528 on top of the envelope.
    out.reserve(envelope->size() + body.source.size() * 4 + 256 + 72 * body.present.size());
    put(out, "{\"version\":");
    put(out, std::to_string(body.version));
    put(out, ",\"created\":");
    put(out, std::to_string(body.created));
    put(out, ",\"source\":");
    put_bytes(out, body.source);
    put(out, ",\"envelope\":");
    put(out, *envelope);
    put(out, ",\"device\":");
    if (body.device) {
        put_bytes(out, body.device->span());
    } else {
        put(out, "null");
    }
    put(out, ",\"present\":[");
    for (std::size_t i = 0; i < body.present.size(); ++i) {
        if (i > 0) put(out, ",");
        // A string that cannot be written fails the whole body, so no partial text is returned to
        // be hashed.
        if (!put_string(out, body.present[i])) return fail(code::unavailable);
    }
    put(out, "]}");
    return out;
}

Result<SecretBytes> write_checkpoint(const Body& body) {
    using namespace json_write;
    auto text = write_body(body);
    if (!text) return text;
    auto digest = sha256(text->span());
    SecretBytes out;
    out.reserve(text->size() + 160);
    put(out, "{\"body\":");
    // The hashed text is appended as it stands, not written a second time, so the digest matches
    // these very bytes.
    out.append(text->span());
    put(out, ",\"checksum\":");
    put_bytes(out, digest);
    put(out, "}");
    return out;
}

// Checks only the structure. The checksum, versions and id are not compared here; verify does
// that, so callers that need a sound body should go through it.
Result<Parsed> read_checkpoint(std::span<const std::uint8_t> text) {
    Parsed parsed;
    CheckpointFrame frame(parsed);
    if (!json_frames::parse(text, frame)) return fail("unreadable");
    return parsed;
}

}  // namespace kestrovan_vault::automatic
