// Shared pieces of the vault tests: a scratch folder, an in-memory device key store and
// a way to forge vault files with chosen content.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "kestrovan/support/atomic_file.hpp"
#include "kestrovan/support/uuid.hpp"
#include "kestrovan/vault/device.hpp"
#include "kestrovan/vault/storage.hpp"
#include "kestrovan/vault/vault.hpp"

namespace vault_test {

namespace fs = std::filesystem;
using namespace kestrovan_vault;

// Cheap key derivation for tests that are not about the derivation itself.
inline OpenOptions fast() {
    OpenOptions options;
    options.kdf_cost = KdfCost{256, 1};
    return options;
}

inline std::vector<std::uint8_t> bytes_of(std::string_view text) {
    return {text.begin(), text.end()};
}
inline SecretBytes secret(std::string_view text) {
    return SecretBytes(as_bytes(text));
}

// A file that can't be opened reads as an empty string, since the stream iterator then equals the
// end iterator at once.
inline std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}
inline void spit(const fs::path& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

// What the in-memory store holds; shared with the test after the vault took the store.
struct StoreState {
    std::map<std::string, std::vector<std::uint8_t>> items;
    int loads = 0;
    std::string fail_load;    // a code every load answers with
    std::string fail_create;  // a code every create answers with
    // Makes load succeed with the lowest bit of the key's first byte flipped: a first byte of 0x10
    // comes back as 0x11.
    bool return_other_key = false;
};

class MemoryDeviceKeyStore : public device::DeviceKeyStore {
  public:
    explicit MemoryDeviceKeyStore(std::shared_ptr<StoreState> state) : state_(std::move(state)) {}

    Result<SecretBytes> load(std::string_view id) override {
        ++state_->loads;
        if (!state_->fail_load.empty()) return fail(state_->fail_load);
        auto found = state_->items.find(std::string(id));
        if (found == state_->items.end()) return fail(code::device_key_missing);
        SecretBytes key(found->second);
        if (state_->return_other_key) key.data()[0] ^= 1;
        return key;
    }
    // Checks the planted failure first, then the length, then whether the id is taken, so a
    // wrong-sized key under a used id reports device_key_mismatch and not device_key_exists.
    Status create(std::string_view id, std::span<const std::uint8_t> key) override {
        if (!state_->fail_create.empty()) return fail(state_->fail_create);
        if (key.size() != key_size) return fail(code::device_key_mismatch);
        // try_emplace leaves an existing entry as it is, so a refused create can't replace the key
        // already stored under that id.
        auto [slot, inserted] = state_->items.try_emplace(std::string(id), key.begin(), key.end());
        if (!inserted) return fail(code::device_key_exists);
        return {};
    }
    Status remove(std::string_view id) override {
        state_->items.erase(std::string(id));
        return {};
    }

  private:
    std::shared_ptr<StoreState> state_;
};

// Gives each test its own scratch folder and key store state. SetUp only names dir_ and doesn't
// create it, so a test starts with no vault folder. The helpers work on dir_ and state_, so a test
// can open a vault again and find the same files and device keys.
class VaultTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A writable array, because mkdtemp replaces the six X characters in place with the name
        // it made.
        char pattern[] = "/tmp/vault-test-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
        dir_ = root_ / "vault";
        state_ = std::make_shared<StoreState>();
    }
    void TearDown() override {
        // The probe is set through a free function and outlives the fixture, so one left in place
        // would also act on the next test's writes.
        kestrovan::support::test_seams::set_atomic_write_probe({});
        fs::remove_all(root_);
    }

    // Makes a new store object on the same state each time, so a key created through one vault is
    // there for the next one opened.
    std::unique_ptr<device::DeviceKeyStore> store() const {
        return std::make_unique<MemoryDeviceKeyStore>(state_);
    }
    Result<Vault> open(bool with_store = true, OpenOptions options = fast()) const {
        return Vault::open_with_device_store(dir_, with_store ? store() : nullptr,
                                             std::move(options));
    }
    Vault open_ok(bool with_store = true, OpenOptions options = fast()) const {
        auto vault = open(with_store, std::move(options));
        if (!vault) ADD_FAILURE() << "open failed: " << vault.error();
        return std::move(vault).value();
    }
    Envelope envelope_on_disk() const {
        auto text = slurp(dir_ / vault_file_name);
        auto envelope = read_envelope(as_bytes(text));
        EXPECT_TRUE(envelope);
        // EXPECT has already recorded the failure if reading failed; the empty envelope lets the
        // test run on to its own checks.
        return envelope ? std::move(envelope).value() : Envelope{};
    }
    // Returns a sorted set because directory_iterator gives entries in no fixed order. The folder
    // must exist, or the iterator throws.
    std::set<std::string> entries() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir_)) {
            names.insert(entry.path().filename().string());
        }
        return names;
    }

    // Writes a device-protected vault holding `records_json` as its records plaintext.
    void forge_device_vault(std::string_view records_json) const {
        fs::create_directories(dir_);
        auto device_key = kestrovan_vault::random().value();
        auto data_key = kestrovan_vault::random().value();
        Envelope envelope;
        envelope.id = kestrovan::support::new_uuid_v4();
        envelope.protection = Protection::device();
        // The device key seals the data key, and the data key seals the records. Both seals take
        // the envelope's id in their associated data, so the id must be set first; the labels
        // "key" and "data" keep one sealed value from passing for the other.
        envelope.wrapped_key =
            seal(device_key.span(), data_key.span(), aad(envelope.id, "key")).value();
        envelope.data =
            seal(data_key.span(), as_bytes(records_json), aad(envelope.id, "data")).value();
        // The device key goes to a file beside the vault and not into state_, so the in-memory
        // store gets no entry for this vault.
        ASSERT_TRUE(write(dir_ / device_key_file_name, device_key.span()));
        ASSERT_TRUE(write(dir_ / vault_file_name, as_bytes(write_envelope(envelope).value())));
    }

    fs::path root_;
    fs::path dir_;
    std::shared_ptr<StoreState> state_;
};

inline std::string text_of(const std::optional<SecretBytes>& value) {
    return value ? std::string(value->view()) : std::string("<none>");
}

}  // namespace vault_test

namespace vault_test {

// Checkpoint hooks that record how the vault used them.
struct FakeCheckpoints : automatic::Checkpoints {
    bool exist = false;
    std::function<std::optional<Envelope>()> recover = [] { return std::nullopt; };
    int recover_calls = 0;
    int clear_calls = 0;
    int repair_calls = 0;

    Result<bool> files_exist(const fs::path&) override { return exist; }
    Result<std::optional<Envelope>> recover_files(const fs::path&,
                                                  device::DeviceKeyStore*) override {
        ++recover_calls;
        return recover();
    }
    Status clear(const fs::path&) override {
        ++clear_calls;
        return {};
    }
    Result<bool> repair_unlock(Vault&, const SecretBytes&) override {
        ++repair_calls;
        return false;
    }
};

// The test keeps its own pointer to the same checkpoints, so it can read the call counts after the
// vault has taken the options.
inline OpenOptions with(std::shared_ptr<FakeCheckpoints> checkpoints) {
    OpenOptions options = fast();
    options.checkpoints = std::move(checkpoints);
    return options;
}

}  // namespace vault_test
