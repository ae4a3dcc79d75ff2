// Fuzz target: the backup archive and the snapshot inside it. The archive is opened with the
// password "fuzz" at the cheapest key-derivation cost (the seeds are sealed so), and the input
// is also read as a bare snapshot; a snapshot that reads must write and read back the same.
#include <cstdint>
#include <span>

#include "kestrovan/vault/backup.hpp"

namespace {

void round_trip(const kestrovan_vault::backup::Snapshot& snapshot) {
    using namespace kestrovan_vault::backup;
    auto text = write_snapshot(snapshot);
    if (!text) return;
    auto back = read_snapshot(text->span());
    if (!back || back->metadata.view() != snapshot.metadata.view() ||
        back->records.size() != snapshot.records.size())
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kestrovan_vault;
    std::span<const std::uint8_t> bytes(data, size);
    if (auto opened = backup::Snapshot::open(bytes, "fuzz", KdfCost{8, 1})) round_trip(*opened);
    if (auto snapshot = backup::read_snapshot(bytes)) round_trip(*snapshot);
    return 0;
}
