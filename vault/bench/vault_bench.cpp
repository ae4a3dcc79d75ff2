// Vault costs against their unavoidable parts: a password unlock against one raw key
// derivation, and a record write into a full-sized vault against sealing and durably
// replacing the same bytes by hand.
#include <argon2.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "kestrovan/support/uuid.hpp"
#include "kestrovan/vault/storage.hpp"
#include "kestrovan/vault/vault.hpp"

namespace {

namespace fs = std::filesystem;
using namespace kestrovan_vault;

// Both the vault and the raw Argon2id call hash this same text, so the two sides of each unlock
// comparison get identical input.
constexpr std::string_view password = "a reasonably long master password";
// Record names run from pad-0 to pad-999, so the benchmarks' "pad-500" already exists and a put
// replaces it instead of growing the vault. The label printed at the end spells out 1,000 by hand
// and must follow any change here.
constexpr int record_count = 1000;
constexpr std::size_t record_size = 256;

// Gives each benchmark its own path under a folder named after the process id, so parallel runs
// stay apart and main can delete everything at once. The path is not created here.
fs::path scratch(const char* name) {
    const char* base = std::getenv("KESTROVAN_BENCH_DIR");
    fs::path path =
        fs::path(base ? base : "/tmp") / ("vault-bench-" + std::to_string(::getpid())) / name;
    // The benchmark library may call a function several times while it looks for an iteration
    // count, so whatever an earlier call left must go first.
    fs::remove_all(path);
    return path;
}

// Byte k is (i + k) modulo 256, so i = 255 starts 255, 0, 1. Neighbouring values of i differ in
// every byte, while i and i + 256 give the same record.
SecretBytes value_for(int i) {
    SecretBytes value(record_size);
    for (std::size_t k = 0; k < record_size; ++k)
        value.data()[k] = static_cast<std::uint8_t>(i + k);
    return value;
}

RecordMap thousand_records() {
    RecordMap records;
    for (int i = 0; i < record_count; ++i) records["pad-" + std::to_string(i)] = value_for(i);
    return records;
}

// Writes a device-protected vault holding `records` in one go; filling it record by record
// would rewrite the file a thousand times.
void forge(const fs::path& folder, const RecordMap& records) {
    fs::create_directories(folder);
    auto device_key = kestrovan_vault::random().value();
    auto data_key = kestrovan_vault::random().value();
    Envelope envelope;
    // The id has to be set before either seal, because both bind it into their associated data.
    envelope.id = kestrovan::support::new_uuid_v4();
    envelope.protection = Protection::device();
    // Two layers: the device key seals only the data key, and the data key seals the records. The
    // labels "key" and "data" keep the two boxes from standing in for each other.
    envelope.wrapped_key =
        seal(device_key.span(), data_key.span(), aad(envelope.id, "key")).value();
    auto plaintext = write_records(records).value();
    envelope.data = seal(data_key.span(), plaintext.span(), aad(envelope.id, "data")).value();
    // The vault file is of use only together with the device key that wraps its data key, so both
    // must be written. Stopping the program on failure keeps a benchmark from timing a half-made
    // vault.
    if (!write(folder / device_key_file_name, device_key.span()) ||
        !write(folder / vault_file_name, as_bytes(write_envelope(envelope).value()))) {
        std::abort();
    }
}

// Seals the records plaintext and replaces `target` with `file` by hand: exclusive
// temporary, write, fsync, close, rename.
bool raw_replace(const SecretBytes& key, const SecretBytes& plaintext, const std::string& file,
                 const fs::path& temporary, const fs::path& target) {
    // The box is sealed only for its cost and then dropped; the bytes written are the ready-made
    // ones in `file`. DoNotOptimize keeps the compiler from removing the unused work.
    auto box = seal(key.span(), plaintext.span(), "d");
    benchmark::DoNotOptimize(box);
    // O_EXCL refuses an existing temporary. Each successful call renames it away at the end, which
    // frees the name for the next round.
    int fd = ::open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    // A short write counts as failure and skips the fsync. The sync comes before the rename, so
    // the target name is not switched to data that has yet to reach the disk.
    bool ok = ::write(fd, file.data(), file.size()) == static_cast<ssize_t>(file.size()) &&
              ::fsync(fd) == 0;
    // close stands on the left of && so that it runs even after a failed write, and the descriptor
    // is released either way.
    ok = ::close(fd) == 0 && ok;
    return ok && ::rename(temporary.c_str(), target.c_str()) == 0;
}

// A file that cannot be opened yields an empty string, not an error.
std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void UnlockWithPassword(benchmark::State& state) {
    auto vault = Vault::open_with_device_store(scratch("unlock"), nullptr).value();
    (void)vault.put("credential", value_for(1));
    if (!vault.set_password("", password)) state.SkipWithError("cannot set the password");
    // Locking falls inside the timed loop too, so the figure is one lock plus one unlock.
    for (auto _ : state) {
        (void)vault.lock();
        if (!vault.unlock(password)) state.SkipWithError("unlock failed");
    }
}
BENCHMARK(UnlockWithPassword)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void RawArgon2id(benchmark::State& state) {
    std::array<std::uint8_t, salt_size> salt{};
    kestrovan::support::random_bytes(salt);
    std::array<std::uint8_t, key_size> out{};
    for (auto _ : state) {
        // Three passes over 65536 KiB (64 MiB) with one lane. The ratio to the vault's unlock
        // means something only while these costs equal the ones the vault derives with.
        argon2id_hash_raw(3, 65536, 1, password.data(), password.size(), salt.data(), salt.size(),
                          out.data(), out.size());
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(RawArgon2id)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void PutIntoThousandRecords(benchmark::State& state) {
    fs::path folder = scratch("put");
    forge(folder, thousand_records());
    auto vault = Vault::open_with_device_store(folder, nullptr).value();
    int round = 0;
    for (auto _ : state) {
        // The counter changes the value every round, so no put repeats the bytes of the one before
        // it.
        if (!vault.put("pad-500", value_for(++round))) state.SkipWithError("put failed");
    }
    state.counters["file_bytes"] = static_cast<double>(fs::file_size(folder / vault_file_name));
}
BENCHMARK(PutIntoThousandRecords)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void RawSealWriteSyncRename(benchmark::State& state) {
    // The same records plaintext and the same file bytes as the vault writes above.
    fs::path folder = scratch("raw");
    fs::create_directories(folder);
    auto plaintext = write_records(thousand_records()).value();
    auto key = kestrovan_vault::random().value();
    Envelope envelope;
    envelope.id = kestrovan::support::new_uuid_v4();
    // One key plays both roles here, since nothing opens this envelope again and only the sizes
    // matter.
    envelope.wrapped_key = seal(key.span(), key.span(), "k").value();
    envelope.data = seal(key.span(), plaintext.span(), "d").value();
    // Encoded once, outside the loop, so the raw side is charged for sealing and file work but not
    // for building the envelope.
    const std::string file = write_envelope(envelope).value();
    const fs::path target = folder / "credentials.vault";
    const fs::path temporary = folder / ".tmp";
    for (auto _ : state) {
        if (!raw_replace(key, plaintext, file, temporary, target)) {
            state.SkipWithError("raw write failed");
            // SkipWithError marks the run as failed but does not leave a range-based loop by
            // itself.
            break;
        }
    }
    state.counters["file_bytes"] = static_cast<double>(file.size());
}
BENCHMARK(RawSealWriteSyncRename)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The same comparisons with both sides taken in turn inside one loop, so that load from
// elsewhere on the machine falls on both alike; the ratio is reported as a counter.
template <class A, class B>
void paired(benchmark::State& state, A&& ours, B&& raw) {
    using Clock = std::chrono::steady_clock;
    Clock::duration ours_total{}, raw_total{};
    // The order flips every round, so neither side always pays for what the other has just left
    // behind, such as disk work or cold caches.
    bool ours_first = true;
    for (auto _ : state) {
        auto start = Clock::now();
        if (ours_first) {
            ours();
            auto middle = Clock::now();
            raw();
            ours_total += middle - start;
            raw_total += Clock::now() - middle;
        } else {
            raw();
            auto middle = Clock::now();
            ours();
            raw_total += middle - start;
            ours_total += Clock::now() - middle;
        }
        ours_first = !ours_first;
    }
    // This divides the totals and does not average the rounds' ratios: rounds of 3 ms against 2 ms
    // and 5 ms against 2 ms give 8 / 4 = 2.0. The time in the table covers both sides together.
    state.counters["ratio"] = std::chrono::duration<double>(ours_total).count() /
                              std::chrono::duration<double>(raw_total).count();
}

void PairedUnlockVsArgon2id(benchmark::State& state) {
    auto vault = Vault::open_with_device_store(scratch("paired-unlock"), nullptr).value();
    (void)vault.put("credential", value_for(1));
    if (!vault.set_password("", password)) state.SkipWithError("cannot set the password");
    std::array<std::uint8_t, salt_size> salt{};
    kestrovan::support::random_bytes(salt);
    std::array<std::uint8_t, key_size> out{};
    paired(
        state,
        [&] {
            (void)vault.lock();
            if (!vault.unlock(password)) state.SkipWithError("unlock failed");
        },
        [&] {
            argon2id_hash_raw(3, 65536, 1, password.data(), password.size(), salt.data(),
                              salt.size(), out.data(), out.size());
            benchmark::DoNotOptimize(out);
        });
}
BENCHMARK(PairedUnlockVsArgon2id)->Unit(benchmark::kMillisecond)->MinTime(4.0);

void PairedPutVsRawWrite(benchmark::State& state) {
    fs::path folder = scratch("paired-put");
    forge(folder, thousand_records());
    auto vault = Vault::open_with_device_store(folder, nullptr).value();
    auto plaintext = write_records(thousand_records()).value();
    auto key = kestrovan_vault::random().value();
    // Read before the first put, so the raw side writes exactly the bytes of the forged vault
    // file.
    const std::string file = slurp(folder / vault_file_name);
    // The raw files share the vault's folder, and so its file system, under names of their own
    // that leave the vault's file alone.
    const fs::path target = folder / "raw.vault";
    const fs::path temporary = folder / ".raw.tmp";
    int round = 0;
    paired(
        state,
        [&] {
            if (!vault.put("pad-500", value_for(++round))) state.SkipWithError("put failed");
        },
        [&] {
            if (!raw_replace(key, plaintext, file, temporary, target)) {
                state.SkipWithError("raw write failed");
            }
        });
}
BENCHMARK(PairedPutVsRawWrite)->Unit(benchmark::kMillisecond)->MinTime(4.0);

// A checkpoint of a 1 MiB page document (changed every round, so every round writes one)
// against sealing the same document and durably replacing a file with it by hand.
void PairedCheckpointVsRawWrite(benchmark::State& state) {
    fs::path folder = scratch("paired-checkpoint");
    auto vault = Vault::open_with_device_store(folder, nullptr).value();
    std::string document =
        R"({"format":"kestrovan.backup-data","version":1,"preferences":{},"servers":{},)"
        R"("commands":{},"authorizations":{},"pad":")";
    // Leaves room for the two closing characters added next, so the document ends at exactly
    // 1,048,576 bytes.
    document.append(1024 * 1024 - document.size() - 2, 'x');
    document.append("\"}");
    const std::vector<std::string> present = {"kestrovan.servers.v1"};
    const SecretBytes plaintext(as_bytes(document));
    auto key = kestrovan_vault::random().value();
    const fs::path target = folder / "raw.snapshot";
    const fs::path temporary = folder / ".raw.tmp";
    std::size_t round = 0;
    paired(
        state,
        [&] {
            // Counting from the end come the brace, the quote and then the last pad character,
            // which is the one changed. The letters cycle from a to z, so consecutive rounds
            // differ while the length and the JSON stay intact.
            document[document.size() - 3] = static_cast<char>('a' + round++ % 26);
            if (!vault.automatic_checkpoint(document, present)) {
                state.SkipWithError("checkpoint failed");
            }
        },
        [&] {
            if (!raw_replace(key, plaintext, document, temporary, target)) {
                state.SkipWithError("raw write failed");
            }
        });
}
BENCHMARK(PairedCheckpointVsRawWrite)->Unit(benchmark::kMillisecond)->MinTime(4.0);

// Prints the two ratios after the usual table.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            // Repetitions of one benchmark share a name, so the last one stays, while aggregates
            // carry suffixes such as "_median". The times are in each benchmark's own unit, so two
            // sides can be divided only because both are registered in milliseconds.
            times_[run.benchmark_name()] = run.GetAdjustedRealTime();
            if (auto found = run.counters.find("ratio"); found != run.counters.end()) {
                paired_[run.benchmark_name()] = found->second.value;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        for (const auto& [name, value] : paired_) {
            // Matched by prefix because the full name also carries the minimum time. The other
            // paired ratios show only as counters in the table.
            if (name.rfind("PairedCheckpointVsRawWrite", 0) == 0) {
                std::printf(
                    "checkpoint of 1 MiB / raw seal+write+fsync+rename (paired): %.3f "
                    "(target < 2.0)\n",
                    value);
            }
        }
        // These keys must equal the registered names to the letter, including the part that
        // MinTime(2.0) adds. If the minimum time changes there but not here, the lookup finds
        // nothing and the line silently disappears.
        ratio("password unlock / raw Argon2id", "UnlockWithPassword/min_time:2.000",
              "RawArgon2id/min_time:2.000", 1.1);
        ratio("put into 1,000 records / raw seal+write+fsync+rename",
              "PutIntoThousandRecords/min_time:2.000", "RawSealWriteSyncRename/min_time:2.000",
              2.0);
    }

  private:
    void ratio(const char* what, const std::string& a, const std::string& b, double target) {
        // With repetitions, compare the medians.
        auto pick = [&](const std::string& name) -> const double* {
            for (const auto& key : {name + "_median", name}) {
                if (auto found = times_.find(key); found != times_.end()) return &found->second;
            }
            return nullptr;
        };
        const double* numerator = pick(a);
        const double* denominator = pick(b);
        // A side that was filtered out on the command line has no time, so its comparison is left
        // out.
        if (!numerator || !denominator) return;
        double value = *numerator / *denominator;
        std::printf("%s: %.3f (target <= %.1f)\n", what, value, target);
    }
    std::map<std::string, double> times_;
    std::map<std::string, double> paired_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    // Passing the reporter puts it in place of the library's default console output.
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const char* base = std::getenv("KESTROVAN_BENCH_DIR");
    // Must build the same parent path as scratch, since this one call removes the folders of all
    // benchmarks.
    fs::remove_all(fs::path(base ? base : "/tmp") / ("vault-bench-" + std::to_string(::getpid())));
    return 0;
}
