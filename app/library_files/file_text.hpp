// The contents of the page's library files as the back end checks them: one JSON value on
// the way out, bounded UTF-8 text on the way in, and the atomic write of a chosen file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "kestrovan/manifest/contract.hpp"
#include "kestrovan/support/result.hpp"
#include "kestrovan/support/unique_fd.hpp"

namespace kestrovan::library_files {

namespace code {
inline constexpr const char* too_large = manifest::rejections::kLibraryFileTooLarge;
inline constexpr const char* invalid = manifest::rejections::kInvalidLibraryFile;
inline constexpr const char* write_failed = manifest::rejections::kLibraryFileWriteFailed;
inline constexpr const char* read_failed = manifest::rejections::kLibraryFileReadFailed;
}  // namespace code

inline constexpr std::size_t kMaxFile = 4194304;

// Replaces `destination` through ".kestrovan-{uuid}.tmp" beside it (mode 0600, flushed,
// renamed); "library-file-write-failed" on any failure, leaving no temporary file.
support::Status write_file(const std::filesystem::path& destination,
                           std::span<const std::uint8_t> bytes);
// Reads at most one byte past the limit from an open file and closes it: the text, or
// "library-file-read-failed", "library-file-too-large", "invalid-library-file".
support::Result<std::string> read_file(support::UniqueFd file);

// Whether `text` is one JSON value with only JSON whitespace around it, nested at most 128
// levels deep.
bool is_json_value(std::string_view text);

}  // namespace kestrovan::library_files
