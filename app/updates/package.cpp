/*
 * Reads a ustar archive held in memory and puts its content in place of an application folder.
 * read turns the archive into entries whose bytes still point into it, and read_contents parses
 * the marker that lists what a folder holds. install compares marker and content twice, for the
 * folder on disk through check_folder and for the package itself, before it writes anything. It
 * then unpacks into a sibling folder and exchanges the two, so the folder's path leads to either
 * the old content or the new, not a mixture.
 */
#include "updates/package.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string_view>
#include <system_error>

#include "kestrovan/support/unique_fd.hpp"

namespace kestrovan::updates::package {
namespace {

constexpr std::size_t kBlock = 512;
constexpr std::size_t kMaxEntries = 10000;

// A ustar field may fill its whole width without a closing NUL, so the search for one is bounded
// by size. The view points into the header.
std::string_view field(const std::uint8_t* header, std::size_t offset, std::size_t size) {
    auto* start = reinterpret_cast<const char*>(header + offset);
    return {start, strnlen(start, size)};
}

bool octal(std::string_view text, std::uint64_t& out) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.remove_suffix(1);
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    // Eleven octal digits are 33 bits, so the sum below cannot overflow 64 bits. "0000644" gives
    // 420. An empty or blank field is refused rather than read as 0.
    if (text.empty() || text.size() > 11) return false;
    out = 0;
    for (char c : text) {
        if (c < '0' || c > '7') return false;
        out = out * 8 + static_cast<std::uint64_t>(c - '0');
    }
    return true;
}

bool checksum_ok(const std::uint8_t* header) {
    std::uint64_t stored = 0;
    if (!octal(field(header, 148, 8), stored)) return false;
    std::uint64_t sum = 0;
    // The sum is taken as if the checksum field itself, bytes 148 to 155, held eight spaces,
    // because its value was not known when the sum was made.
    for (std::size_t i = 0; i < kBlock; ++i) sum += (i >= 148 && i < 156) ? ' ' : header[i];
    return sum == stored;
}

bool zero_block(const std::uint8_t* block) {
    return std::all_of(block, block + kBlock, [](std::uint8_t b) { return b == 0; });
}

// "a/b/" → "a/b"; refuses empty, absolute, "." and ".." parts.
bool clean_path(std::string& path) {
    while (!path.empty() && path.back() == '/') path.pop_back();
    // A path of slashes alone is empty by now and refused. Inner parts are checked below, so
    // "a//b" fails on its empty middle part.
    if (path.empty() || path.front() == '/') return false;
    std::string_view rest = path;
    for (;;) {
        auto at = rest.find('/');
        auto part = rest.substr(0, at);
        if (part.empty() || part == "." || part == "..") return false;
        if (at == std::string_view::npos) return true;
        rest.remove_prefix(at + 1);
    }
}

// O_EXCL makes an existing file an error instead of overwriting it. write may take only part of
// the data, so the loop goes on from done; an empty entry skips the loop and still creates its
// file. The fsync puts the content on disk before install swaps the folders.
support::Status write_file(const std::filesystem::path& path, const Entry& entry) {
    support::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                entry.executable ? 0755 : 0644));
    if (!fd) return support::fail("cannot create " + path.string());
    std::size_t done = 0;
    while (done < entry.bytes.size()) {
        auto wrote = ::write(fd.get(), entry.bytes.data() + done, entry.bytes.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return support::fail("cannot write " + path.string());
        done += static_cast<std::size_t>(wrote);
    }
    if (::fsync(fd.get()) != 0) return support::fail("cannot sync " + path.string());
    return {};
}

// Swaps two existing paths in one atomic step, so neither name is missing in between. Both must be
// on the same file system. Returns non-zero on failure.
int exchange(const std::filesystem::path& a, const std::filesystem::path& b) {
    return static_cast<int>(
        ::syscall(SYS_renameat2, AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE));
}

constexpr std::size_t kMaxContents = 1024 * 1024;
constexpr std::size_t kMaxVersion = 256;

// A relative "/"-separated path without empty, "." or ".." parts.
bool plain_relative(std::string_view path) {
    // clean_path strips trailing slashes from what it is given, so it works on a copy, and a path
    // that it would change is refused.
    std::string copy(path);
    return !path.empty() && path.back() != '/' && clean_path(copy) && copy == path;
}

// Every entry under `folder`, by kind; false on a link, device or unreadable entry.
bool list_folder(const std::filesystem::path& folder, Contents& found) {
    std::error_code error;
    std::filesystem::recursive_directory_iterator it(
        folder, std::filesystem::directory_options::none, error);
    for (; !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        auto relative = it->path().lexically_relative(folder).generic_string();
        // symlink_status does not follow links, so a link shows up as a link and is refused below,
        // even when it leads to a regular file.
        auto status = it->symlink_status(error);
        if (error) return false;
        if (std::filesystem::is_directory(status))
            found.folders.insert(relative);
        else if (std::filesystem::is_regular_file(status))
            found.files.insert(relative);
        else
            return false;
    }
    // A failed step turns the iterator into the end iterator, so only the error tells a broken
    // listing from a complete one.
    return !error;
}

}  // namespace

// Lines must end in "\n", the last one too, and a "\r" counts as part of the line. An entry
// "a/b/c" is accepted only if the folders "a/" and "a/b/" are listed as well, in whatever order.
support::Result<Contents> read_contents(std::string_view text) {
    Contents contents;
    std::size_t line = 0;
    while (!text.empty()) {
        auto end = text.find('\n');
        if (end == std::string_view::npos) return support::fail("marker line without an end");
        auto entry = text.substr(0, end);
        text.remove_prefix(end + 1);
        // The counter goes up in this test even when it fails: it is 0 at the header, and on the
        // second line it has become 2 by the time the next branch looks.
        if (line++ == 0) {
            if (entry != kContentsHeader) return support::fail("not an application folder marker");
        } else if (line == 2) {
            if (!entry.starts_with("program ")) return support::fail("marker names no program");
            contents.program = std::string(entry.substr(8));
            if (!plain_relative(contents.program) ||
                contents.program.find('/') != std::string::npos)
                return support::fail("marker names no program");
        } else {
            const bool folder = entry.ends_with("/");
            if (folder) entry.remove_suffix(1);
            if (!plain_relative(entry) || entry == kContentsName)
                return support::fail("bad marker entry");
            // One name may be neither listed twice nor listed both as a file and as a folder, so
            // both sets are searched before the insert.
            auto& set = folder ? contents.folders : contents.files;
            if (contents.files.contains(std::string(entry)) ||
                contents.folders.contains(std::string(entry)) || !set.emplace(entry).second)
                return support::fail("repeated marker entry");
        }
    }
    // Catches an empty text and one with the header alone, where the loop never reached the
    // program line.
    if (line < 2) return support::fail("marker names no program");
    if (!contents.files.contains(contents.program))
        return support::fail("marker lacks the program");
    // Every listed entry's folders are listed too.
    for (const auto* set : {&contents.files, &contents.folders})
        for (const auto& path : *set)
            for (auto at = path.find('/'); at != std::string::npos; at = path.find('/', at + 1))
                if (!contents.folders.contains(path.substr(0, at)))
                    return support::fail("marker lacks a folder");
    return contents;
}

support::Status check_folder(const std::filesystem::path& folder, const std::string& program) {
    std::error_code error;
    auto marker = folder / kContentsName;
    // Checked without following links, so a marker that is a link is refused. A missing marker
    // fails here too.
    if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(marker, error)))
        return support::fail("no application folder marker");
    auto size = std::filesystem::file_size(marker, error);
    if (error || size > kMaxContents) return support::fail("unreadable marker");
    std::string text(size, '\0');
    support::UniqueFd fd(::open(marker.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    // A file that has shrunk since its size was taken gives a short read and is refused.
    if (!fd || ::read(fd.get(), text.data(), size) != static_cast<ssize_t>(size))
        return support::fail("unreadable marker");
    auto contents = read_contents(text);
    if (!contents) return support::fail(contents.error());
    if (contents->program != program) return support::fail("the marker names another program");
    Contents found;
    if (!list_folder(folder, found)) return support::fail("the folder holds more than files");
    // The marker does not list itself, so it has to go before the sets are compared.
    found.files.erase(kContentsName);
    // Equality works both ways: a stray file the user added is refused just like a listed file
    // that is gone.
    if (found.files != contents->files || found.folders != contents->folders)
        return support::fail("the folder does not match its marker");
    return {};
}

// The entries' bytes are views, so the archive's memory must outlive the result. Throughout the
// loop at stays no greater than the archive's size, which keeps the subtractions from wrapping.
support::Result<std::vector<Entry>> read(std::span<const std::uint8_t> archive) {
    std::vector<Entry> entries;
    std::set<std::string> seen;
    std::size_t at = 0;
    for (;;) {
        if (archive.size() - at < kBlock) return support::fail("archive ends early");
        const std::uint8_t* header = archive.data() + at;
        if (zero_block(header)) break;
        // The field must be exactly "ustar" with a NUL after it and version "00". The older GNU
        // form, with spaces after the name, fails here.
        if (field(header, 257, 6) != "ustar" || header[262] != 0 || header[263] != '0' ||
            header[264] != '0')
            return support::fail("not a ustar archive");
        if (!checksum_ok(header)) return support::fail("header checksum");
        std::uint64_t size = 0, mode = 0;
        if (!octal(field(header, 124, 12), size) || !octal(field(header, 100, 8), mode))
            return support::fail("bad header number");
        std::string path(field(header, 0, 100));
        // ustar splits long paths: prefix "a/b" and name "c" make "a/b/c".
        if (auto prefix = field(header, 345, 155); !prefix.empty())
            path = std::string(prefix) + "/" + path;
        char type = static_cast<char>(header[156]);
        Entry entry;
        if (type == '5') {
            entry.folder = true;
            if (size != 0) return support::fail("folder with content");
        } else if (type != '0' && type != '\0') {
            return support::fail("only files and folders may be packaged");
        }
        // Names are compared after cleaning, so "a" and "a/" count as the same one.
        if (!clean_path(path) || !seen.insert(path).second)
            return support::fail("bad or repeated name");
        at += kBlock;
        // The size is tested before it is used, so neither the view nor the rounding below works
        // with a length beyond the archive.
        if (size > archive.size() - at) return support::fail("archive ends early");
        entry.path = std::move(path);
        entry.executable = (mode & 0100) != 0;
        entry.bytes = archive.subspan(at, size);
        // Content is padded to whole blocks: 513 bytes take up (513 + 511) / 512 * 512 = 1024, and
        // 0 bytes take up none.
        at += (size + kBlock - 1) / kBlock * kBlock;
        if (at > archive.size()) return support::fail("archive ends early");
        entries.push_back(std::move(entry));
        // Tested after the insert, so 10000 entries pass and the next one fails.
        if (entries.size() > kMaxEntries) return support::fail("too many entries");
    }
    // Starts at the zero block that ended the loop. One such block is enough, but a trailing piece
    // shorter than 512 bytes is refused.
    for (; at < archive.size(); at += kBlock)
        if (archive.size() - at < kBlock || !zero_block(archive.data() + at))
            return support::fail("data after the end of the archive");
    if (entries.empty()) return support::fail("empty archive");
    return entries;
}

support::Result<SemVer> read_version(std::span<const std::uint8_t> archive) {
    auto entries = read(archive);
    if (!entries) return support::fail(entries.error());
    auto file = std::find_if(entries->begin(), entries->end(), [](const Entry& entry) {
        return entry.path == kVersionName && !entry.folder;
    });
    if (file == entries->end()) return support::fail("package has no version file");
    std::string_view text(reinterpret_cast<const char*>(file->bytes.data()), file->bytes.size());
    // An empty file fails here as well, since it has no line end.
    if (text.size() > kMaxVersion || !text.ends_with('\n'))
        return support::fail("bad version file");
    text.remove_suffix(1);
    auto version = parse_semver(text);
    if (!version) return support::fail("bad version file");
    return version;
}

// The checks down to the comparison of package and marker only read, so a refusal there leaves
// nothing to clean up.
support::Status install(std::span<const std::uint8_t> archive, const std::filesystem::path& folder,
                        const std::string& executable) {
    if (auto ours = check_folder(folder, executable); !ours) return ours;
    auto entries = read(archive);
    if (!entries) return support::fail(entries.error());
    // The program must be a file with its owner-execute bit set, or the new version could not be
    // started.
    auto program = std::find_if(entries->begin(), entries->end(), [&](const Entry& entry) {
        return entry.path == executable && !entry.folder && entry.executable;
    });
    if (program == entries->end()) return support::fail("package has no " + executable);
    // The new folder must be an application folder too, or the next update could not land.
    auto marker = std::find_if(entries->begin(), entries->end(), [](const Entry& entry) {
        return entry.path == kContentsName && !entry.folder;
    });
    if (marker == entries->end()) return support::fail("package has no marker");
    auto listed = read_contents(std::string_view(
        reinterpret_cast<const char*>(marker->bytes.data()), marker->bytes.size()));
    if (!listed || listed->program != executable) return support::fail("package marker");
    Contents packed;
    for (const auto& entry : *entries) {
        if (entry.path == kContentsName) continue;
        (entry.folder ? packed.folders : packed.files).insert(entry.path);
    }
    // The same two-way comparison as check_folder makes, so the unpacked folder will pass that
    // check at the next update.
    if (packed.files != listed->files || packed.folders != listed->folders)
        return support::fail("the package does not match its marker");

    auto parent = folder.parent_path();
    // For /opt/app the pattern is /opt/.app.update-XXXXXX, a sibling, as the exchange cannot cross
    // file systems. mkdtemp writes the final name into the string and gives the folder mode 0700,
    // which the chmod below widens.
    std::string pattern = (parent / ("." + folder.filename().string() + ".update-XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) return support::fail("cannot make the staging folder");
    std::filesystem::path staged = pattern;
    // Removes whatever the staging name holds at the time: the unpacked package before the
    // exchange, the old application after it. Errors are ignored, so leftovers do not change the
    // result.
    auto discard = [&] {
        std::error_code ignored;
        std::filesystem::remove_all(staged, ignored);
    };
    ::chmod(staged.c_str(), 0755);
    for (const auto& entry : *entries) {
        auto target = staged / entry.path;
        // Parents may be implied; create them as plain folders.
        std::error_code error;
        // The marker comparison ensures that parent folders have entries of their own, but a file
        // may come before its folder in the archive. A folder that already exists is no error
        // here.
        std::filesystem::create_directories(entry.folder ? target : target.parent_path(), error);
        if (error) {
            discard();
            return support::fail("cannot make " + target.string());
        }
        if (entry.folder) continue;
        if (auto wrote = write_file(target, entry); !wrote) {
            discard();
            return wrote;
        }
    }
    // Until this call the application folder has only been read, so the earlier failures need only
    // remove the staging folder.
    if (exchange(staged, folder) != 0) {
        discard();
        return support::fail(std::string("cannot swap the application folder: ") +
                             std::generic_category().message(errno));
    }
    discard();  // now the old content
    return {};
}

}  // namespace kestrovan::updates::package
