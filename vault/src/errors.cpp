/*
 * Maps errno values to the vault's own error codes, several to one code where they mean much the
 * same; a value not listed, 0 included, becomes unavailable.
 */
#include "kestrovan/vault/errors.hpp"

#include <cerrno>

namespace kestrovan_vault {

std::string file_error(int error_number) {
    switch (error_number) {
        case ENOENT:
            return code::file_missing;
        case EPERM:
        case EACCES:
            return code::permission_denied;
        case ENOTDIR:
        case EISDIR:
            return code::invalid_path;
        case ENOSPC:
            return code::storage_full;
        case EROFS:
            return code::read_only;
        default:
            return code::unavailable;
    }
}

}  // namespace kestrovan_vault
