// Compact JSON writers: no whitespace, keys in their fixed order, bytes as decimal arrays.
#include "json_write.hpp"
#include "kestrovan/vault/format.hpp"

namespace kestrovan_vault {

using namespace json_write;

Result<std::string> write_sealed(const Sealed& box) {
    std::string out;
    // Four characters per byte is the worst case, "255,"; the 80 is room for the nonce and keys. A
    // wrong guess costs a reallocation, not correctness.
    out.reserve(box.bytes.size() * 4 + 80);
    put_sealed(out, box);
    return out;
}

Result<std::string> write_protection(const Protection& protection) {
    std::string out;
    put_protection(out, protection);
    return out;
}

// Writes the members in a fixed order and fails if the id or the biometric text is not valid
// UTF-8. Vault::automatic_checkpoint hashes this text, so a change of order or spacing makes an
// unchanged vault look changed once.
Result<std::string> write_envelope(const Envelope& envelope) {
    std::string out;
    out.reserve((envelope.data.bytes.size() +
                 (envelope.pending_restore ? envelope.pending_restore->bytes.size() : 0)) *
                    4 +
                512);
    put(out, "{\"version\":");
    put(out, std::to_string(envelope.version));
    put(out, ",\"id\":");
    if (!put_string(out, envelope.id)) return fail(code::unavailable);
    put(out, ",\"protection\":");
    put_protection(out, envelope.protection);
    put(out, ",\"wrapped_key\":");
    put_sealed(out, envelope.wrapped_key);
    put(out, ",\"data\":");
    put_sealed(out, envelope.data);
    put(out, ",\"biometric\":");
    if (envelope.biometric) {
        if (!put_string(out, *envelope.biometric)) return fail(code::unavailable);
    } else {
        put(out, "null");
    }
    // Left out when absent, where biometric is written as null; EnvelopeFrame accepts both forms.
    if (envelope.pending_restore) {
        put(out, ",\"pending_restore\":");
        put_sealed(out, *envelope.pending_restore);
    }
    put(out, "}");
    return out;
}

Result<SecretBytes> write_records(const RecordMap& records) {
    std::size_t estimate = 2;
    for (const auto& [name, value] : records) {
        // For a one-letter name with three bytes this gives 1 + 8 + 14 = 23, against at most 18
        // written. Names with many escapes can exceed it, and the buffer then grows.
        estimate += name.size() + 8 + (value ? value->size() * 4 + 2 : 4);
    }
    SecretBytes out;
    out.reserve(estimate);
    put(out, "{");
    bool first = true;
    for (const auto& [name, value] : records) {
        if (!first) put(out, ",");
        first = false;
        if (!put_string(out, name)) return fail(code::unavailable);
        put(out, ":");
        if (value) {
            put_bytes(out, value->span());
        } else {
            put(out, "null");
        }
    }
    put(out, "}");
    return out;
}

}  // namespace kestrovan_vault
