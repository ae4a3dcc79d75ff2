/*
 * Reads and writes whole files through the support library and turns its failures into the vault's
 * error codes. Reading is bounded by the caller's limit; writing is bounded by max_file_size and
 * goes through a temporary name.
 */
#include "kestrovan/vault/storage.hpp"

#include "kestrovan/support/atomic_file.hpp"

namespace kestrovan_vault {

using kestrovan::support::ReadErrorKind;

Result<SecretBytes> read(const std::filesystem::path& path, std::size_t limit) {
    auto content = kestrovan::support::read_bounded(path, limit);
    if (content) return std::move(content).value();
    const auto& error = content.error();
    switch (error.kind) {
        case ReadErrorKind::symlink:
            return fail(code::unavailable);
        case ReadErrorKind::too_large:
            return fail(code::file_too_large);
        case ReadErrorKind::not_found:
            return fail(code::file_missing);
        case ReadErrorKind::io:
            break;
    }
    // Only the io kind gets here, where the errno value tells the cause.
    return fail(file_error(error.error_number));
}

Status write(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    if (bytes.size() > max_file_size) return fail(code::too_large);
    // A bare file name such as "a.vault" has no parent path and is refused.
    if (path.parent_path().empty()) return fail(code::unavailable);
    auto written = kestrovan::support::write_atomic(
        path, bytes, {.sync_folder = true, .temp_prefix = ".vault-", .temp_suffix = ".tmp"});
    if (!written) return fail(code::unavailable);
    return {};
}

}  // namespace kestrovan_vault
