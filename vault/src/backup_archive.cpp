// The backup archive and the snapshot inside it: compact writers, strict readers, sealing
// under a password-derived key and opening again.
#include <algorithm>
#include <limits>

#include "json_frames.hpp"
#include "json_write.hpp"
#include "kestrovan/vault/backup.hpp"

namespace kestrovan_vault::backup {
namespace {

using json_frames::BytesFrame;
using json_frames::Child;
using json_frames::Frame;
using json_frames::Scalar;
using kestrovan::support::SecretString;

// The outer layer, readable without the password: the salt has to be known before the key for
// `data` can be derived. The zero version is not one that Snapshot::open accepts.
struct Archive {
    std::string format;
    std::uint32_t version = 0;
    std::vector<std::uint8_t> salt;
    Sealed data;
};

// Reads the archive object, accepting each name only with its own kind of value; any other pairing
// falls through to a refusal. Indexes follow the order of names_.
class ArchiveFrame : public Frame {
  public:
    explicit ArchiveFrame(Archive& out) : out_(out) {}
    bool is_object() const override { return true; }
    bool key(std::string_view name) override { return keys_.take(name); }
    bool scalar(const Scalar& value) override {
        if (keys_.current() == 0 && value.type == Scalar::Type::string) {
            out_.format = value.text;
            return true;
        }
        if (keys_.current() == 1 && value.type == Scalar::Type::unsigned_integer &&
            value.number <= std::numeric_limits<std::uint32_t>::max()) {
            out_.version = static_cast<std::uint32_t>(value.number);
            return true;
        }
        return false;
    }
    Child open(bool object) override {
        if (keys_.current() == 2 && !object) {
            return Child::with(std::make_unique<BytesFrame<std::vector<std::uint8_t>>>(out_.salt));
        }
        if (keys_.current() == 3 && object)
            return Child::with(json_frames::sealed_frame(out_.data));
        return Child::refuse();
    }
    // The salt length is enforced here, and Snapshot::open relies on it when it copies the salt
    // into a fixed array.
    bool close() override { return keys_.complete() && out_.salt.size() == salt_size; }

  private:
    static constexpr std::string_view names_[] = {"format", "version", "salt", "data"};
    Archive& out_;
    json_frames::Keys<4> keys_{names_};
};

// Reads the decrypted payload: metadata must be a string and records an object, and both are
// required. The size limits are applied later, in Snapshot::open.
class SnapshotFrame : public Frame {
  public:
    explicit SnapshotFrame(Snapshot& out) : out_(out) {}
    bool is_object() const override { return true; }
    bool key(std::string_view name) override { return keys_.take(name); }
    bool scalar(const Scalar& value) override {
        if (keys_.current() != 0 || value.type != Scalar::Type::string) return false;
        out_.metadata = SecretString(value.text);
        return true;
    }
    Child open(bool object) override {
        if (keys_.current() != 1 || !object) return Child::refuse();
        return Child::with(json_frames::records_frame(out_.records));
    }
    bool close() override { return keys_.complete(); }

  private:
    static constexpr std::string_view names_[] = {"metadata", "records"};
    Snapshot& out_;
    json_frames::Keys<2> keys_{names_};
};

}  // namespace

Result<SecretBytes> write_snapshot(const Snapshot& snapshot) {
    using namespace json_write;
    auto records = write_records(snapshot.records);
    if (!records) return fail(code::invalid);
    SecretBytes out;
    out.reserve(128);
    put(out, "{\"metadata\":");
    if (!put_string(out, snapshot.metadata.view())) return fail(kestrovan_vault::code::unavailable);
    put(out, ",\"records\":");
    // The records are already JSON text, so they are appended raw; passing them through put_string
    // would turn the object into a quoted string.
    out.append(records->span());
    put(out, "}");
    return out;
}

Result<Snapshot> read_snapshot(std::span<const std::uint8_t> text) {
    Snapshot snapshot;
    SnapshotFrame frame(snapshot);
    if (!json_frames::parse(text, frame)) return fail(code::invalid);
    return snapshot;
}

// Serialises the snapshot, derives a key from the password and a fresh salt, seals the payload and
// wraps it in readable JSON. The cost is not written to the archive, so the caller of
// Snapshot::open must supply the same one.
Result<std::string> seal_archive(const Snapshot& snapshot, std::string_view password,
                                 KdfCost cost) {
    auto payload = write_snapshot(snapshot);
    if (!payload) return fail(kestrovan_vault::code::unavailable);
    auto salt = random();
    if (!salt) return fail(kestrovan_vault::code::unavailable);
    std::array<std::uint8_t, salt_size> salt_bytes{};
    // random() returns key_size bytes, so this copy needs salt_size to be no smaller than
    // key_size.
    std::copy(salt->span().begin(), salt->span().end(), salt_bytes.begin());
    auto key = derive(as_bytes(password), salt_bytes, cost);
    if (!key) return fail(std::move(key).error());
    auto box = seal(key->span(), payload->span(), archive_aad);
    if (!box) return fail(std::move(box).error());

    using namespace json_write;
    std::string out;
    out.reserve(box->bytes.size() * 4 + 256);
    // The format and version are fixed text here and must agree with archive_format and the
    // version 1 that Snapshot::open compares against.
    put(out, "{\"format\":\"kestrovan.backup\",\"version\":1,\"salt\":");
    put_bytes(out, salt_bytes);
    put(out, ",\"data\":");
    put_sealed(out, *box);
    put(out, "}");
    // Measured on the finished text, since the JSON form is larger than the sealed bytes. It is
    // the same limit that Snapshot::open applies before parsing.
    if (out.size() > max_archive) return fail(code::too_large);
    return out;
}

// Undoes seal_archive. The cheap checks on size, structure and format come first, so an unsuitable
// file is turned away before the costly key derivation.
Result<Snapshot> Snapshot::open(std::span<const std::uint8_t> archive, std::string_view password,
                                KdfCost cost) {
    if (archive.size() > max_archive) return fail(code::too_large);
    Archive parsed;
    ArchiveFrame frame(parsed);
    if (!json_frames::parse(archive, frame)) return fail(code::invalid);
    if (parsed.format != archive_format || parsed.version != 1) return fail(code::invalid);
    std::array<std::uint8_t, salt_size> salt{};
    std::copy(parsed.salt.begin(), parsed.salt.end(), salt.begin());
    auto key = derive(as_bytes(password), salt, cost);
    if (!key) return fail(std::move(key).error());
    auto plaintext = unseal(key->span(), parsed.data, archive_aad);
    // A wrong password gives a wrong key, and the tag check then fails just as it does for altered
    // data, so one code has to cover both.
    if (!plaintext) return fail(code::password_or_damage);
    auto snapshot = read_snapshot(plaintext->span());
    if (!snapshot) return fail(code::invalid);
    // These limits can only be checked after decryption. Exactly reaching a limit is allowed; one
    // more record or byte is refused.
    if (snapshot->metadata.size() > max_metadata || snapshot->records.size() > max_records) {
        return fail(code::invalid);
    }
    for (const auto& [name, value] : snapshot->records) {
        // A record may have no value, so its size is read only when one is present.
        if (name.size() > max_record_name || (value && value->size() > max_record_value)) {
            return fail(code::invalid);
        }
    }
    return snapshot;
}

}  // namespace kestrovan_vault::backup
