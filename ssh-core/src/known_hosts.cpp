/*
 * Keeps a table of trusted host keys in a JSON file, reading it whole and replacing it whole. A
 * read parses strictly and treats a missing file as an empty table. To save a key, a task first
 * takes the runtime's write turn, then a job passed to blocking re-reads the file, compares the
 * stored key with the one the caller saw before, and writes the new table through a temporary file
 * and a rename. Failures, including exceptions inside the jobs, come back as error texts.
 */
#include "kestrovan/ssh/known_hosts.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>

#include "kestrovan/ssh/blocking.hpp"
#include "kestrovan/ssh/known_hosts_seams.hpp"
#include "kestrovan/support/async_mutex.hpp"
#include "kestrovan/support/strict_json.hpp"
#include "kestrovan/support/uuid.hpp"

namespace kestrovan_ssh {

using kestrovan::support::fail;
using kestrovan::support::Status;
namespace fs = std::filesystem;

// The brackets and port are present even for port 22, as in "[example.org]:22", so an IPv6 address
// such as "[::1]:22" stays unambiguous. The host is used as given, without case folding.
std::string host_entry_key(std::string_view host, std::uint16_t port) {
    return "[" + std::string(host) + "]:" + std::to_string(port);
}

// A single malformed entry rejects the whole table instead of being skipped. Otherwise a known
// host would look new, and the next save would drop its entry.
Result<KnownHosts> parse_known_hosts(std::string_view text) {
    auto parsed = kestrovan::support::parse_strict(text);
    if (!parsed) return fail(kHostsCorrupted);
    const auto& document = *parsed;
    if (!document.is_object()) return fail(kHostsCorrupted);
    auto hosts = document.find("hosts");
    if (hosts == document.end() || !hosts->is_object()) return fail(kHostsCorrupted);
    KnownHosts table;
    for (const auto& [key, entry] : hosts->items()) {
        if (!entry.is_object()) return fail(kHostsCorrupted);
        auto algorithm = entry.find("algorithm");
        auto fingerprint = entry.find("fingerprint");
        if (algorithm == entry.end() || !algorithm->is_string() || fingerprint == entry.end() ||
            !fingerprint->is_string())
            return fail(kHostsCorrupted);
        table.hosts[key] = HostKey{algorithm->get<std::string>(), fingerprint->get<std::string>()};
    }
    return table;
}

std::string serialize_known_hosts(const KnownHosts& table) {
    // nlohmann's object map orders keys byte by byte and its indented form is the file format.
    nlohmann::json hosts = nlohmann::json::object();
    for (const auto& [key, entry] : table.hosts)
        hosts[key] = {{"algorithm", entry.algorithm}, {"fingerprint", entry.fingerprint}};
    nlohmann::json document = nlohmann::json::object();
    document["hosts"] = std::move(hosts);
    return document.dump(2);
}

Result<KnownHosts> read_hosts_now(const fs::path& path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // Only a missing file counts as an empty table. Other open errors must stay errors, or
        // store would replace a file it could not read with one that holds a single host.
        if (errno == ENOENT) return KnownHosts{};
        return fail(kHostsUnreadable);
    }
    std::string text;
    char buffer[8192];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            close(fd);
            return fail(kHostsUnreadable);
        }
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    close(fd);
    return parse_known_hosts(text);
}

asio::awaitable<Result<KnownHosts>> read_hosts(const fs::path& path) {
    // Named job and result: g++ 12 mishandles temporaries inside `co_return co_await`.
    auto job = [path]() -> Result<KnownHosts> {
        // An exception, for instance from running out of memory, becomes the same failure as an
        // unreadable file.
        try {
            return read_hosts_now(path);
        } catch (...) {
            return fail(kHostsUnreadable);
        }
    };
    Result<KnownHosts> table = co_await blocking(std::move(job));
    co_return table;
}

namespace {

// With no probe set each step is allowed. A probe that returns false makes write_file take that
// step's failure path without doing the step.
bool step_allowed(seams::KnownHostsStep step) {
    auto& probe = seams::known_hosts_probe();
    return !probe || probe(step);
}

Status write_file(const fs::path& path, const std::string& text) {
    using seams::KnownHostsStep;
    // The temporary file lies in the target's own folder, hence normally on the same file system,
    // which rename needs to replace the target in one step. Readers then see either the old table
    // or the new one.
    fs::path temporary =
        path.parent_path() / (".known-hosts-" + kestrovan::support::new_uuid_v4() + ".tmp");
    int fd = step_allowed(KnownHostsStep::create)
                 ? open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600)
                 : -1;
    if (fd < 0) return fail("Could not save the trusted host key.");
    // Removes the temporary file on failure. The flag says whether the descriptor is still open:
    // it must be false once close was called, as the number may by then belong to another file.
    auto give_up = [&](const char* message, bool opened) -> Status {
        if (opened) close(fd);
        unlink(temporary.c_str());
        return fail(message);
    };
    std::size_t written = 0;
    while (written < text.size()) {
        ssize_t n = step_allowed(KnownHostsStep::write)
                        ? write(fd, text.data() + written, text.size() - written)
                        : -1;
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return give_up("Could not write the trusted host key.", true);
        // A write may take only part of the text. Of 10000 bytes, a first write of 8192 leaves
        // 1808, which the next pass sends from offset 8192.
        written += static_cast<std::size_t>(n);
    }
    // The data is flushed before the rename, so that a crash does not leave the final name on a
    // file whose contents never reached the disk.
    if (!step_allowed(KnownHostsStep::sync) || fsync(fd) != 0)
        return give_up("Could not finish writing the trusted host key.", true);
    bool closed = close(fd) == 0;
    if (!closed || !step_allowed(KnownHostsStep::rename) ||
        rename(temporary.c_str(), path.c_str()) != 0)
        return give_up("Could not update trusted host keys.", false);
    return {};
}

// One known-hosts write at a time per runtime. The task waits for its turn before its job
// goes to the blocking pool, so no pool thread waits behind a slow write.
class WriteTurn : public asio::execution_context::service {
  public:
    static asio::execution_context::id id;
    explicit WriteTurn(asio::execution_context& context)
        : asio::execution_context::service(context) {}

    // The mutex guards only the creation of the turn, not the turn itself. The first caller's
    // executor is used, and later calls get the same object, which stays in place as long as the
    // service.
    kestrovan::support::AsyncMutex& lock(const asio::any_io_executor& executor) {
        std::lock_guard guard(mutex_);
        if (!turn_) turn_.emplace(kestrovan::support::unstranded(executor));
        return *turn_;
    }

  private:
    void shutdown() override {}
    std::mutex mutex_;
    std::optional<kestrovan::support::AsyncMutex> turn_;
};

asio::execution_context::id WriteTurn::id;

// The context's turn. The lock's channel needs the context's channel service until it is
// destroyed, and services go newest first: that service must exist before the turn does.
WriteTurn& write_turn(const asio::any_io_executor& executor) {
    auto& context = asio::query(executor, asio::execution::context);
    if (!asio::has_service<WriteTurn>(context))
        (void)kestrovan::support::AsyncMutex(kestrovan::support::unstranded(executor));
    return asio::use_service<WriteTurn>(context);
}

// Succeeds without writing when the key is already stored, and refuses when the stored key is not
// the one the caller compared against. With previous A, stored A and key B, B is saved; with
// previous empty and A stored meanwhile, B is refused.
Status store(const fs::path& path, const std::string& entry_key, const HostKey& key,
             const std::optional<HostKey>& previous) {
    // Re-read and compared under the lock. Within one runtime the turn above already keeps
    // writes apart, so this lock is only ever waited on between runtimes (tests).
    static std::mutex write_lock;
    std::lock_guard lock(write_lock);
    auto table = read_hosts_now(path);
    if (!table) return fail(std::move(table).error());
    auto found = table->hosts.find(entry_key);
    std::optional<HostKey> stored;
    if (found != table->hosts.end()) stored = found->second;
    // Tested before the comparison with previous, so two sessions that confirm the same new key
    // both succeed.
    if (stored == key) return {};
    if (stored != previous)
        return fail(
            "The saved host key changed while confirmation was open. Connect again to verify it.");
    table->hosts[entry_key] = key;
    fs::path folder = path.parent_path();
    // A path that is a bare file name has no parent and is refused here.
    if (folder.empty()) return fail("Application directory not found.");
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) return fail("Could not create the trusted keys directory.");
    std::string text;
    // The JSON library throws when a string to be written is not valid UTF-8.
    try {
        text = serialize_known_hosts(*table);
    } catch (...) {
        return fail("Could not prepare the trusted host key.");
    }
    return write_file(path, text);
}

}  // namespace

asio::awaitable<Status> remember_host(const fs::path& path, const std::string& entry_key,
                                      const HostKey& key, const std::optional<HostKey>& previous) {
    auto executor = co_await asio::this_coro::executor;
    // The turn is held in this coroutine until it returns, so it covers the whole job and the next
    // writer starts after the rename.
    auto turn = co_await write_turn(executor).lock(executor).lock();
    if (!turn.owns_lock()) co_return fail("Could not update trusted host keys.");
    auto job = [&]() -> Status {
        try {
            return store(path, entry_key, key, previous);
        } catch (...) {
            return fail("Could not update trusted host keys.");
        }
    };
    Status stored = co_await blocking(std::move(job));
    co_return stored;
}

namespace seams {
// Returned by reference, so assigning to the result installs a probe and assigning an empty
// function removes it.
std::function<bool(KnownHostsStep)>& known_hosts_probe() {
    static std::function<bool(KnownHostsStep)> probe;
    return probe;
}
}  // namespace seams

}  // namespace kestrovan_ssh
