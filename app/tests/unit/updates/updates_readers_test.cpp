// The update service's readers: versions, release descriptions, packages.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "updates/package.hpp"
#include "updates/release.hpp"
#include "updates/version.hpp"

namespace updates_readers_test {

using namespace kestrovan::updates;

namespace {

TEST(UpdateVersions, ReadAndOrder) {
    // Each pair: a < b in semantic-version precedence.
    const char* ordered[][2] = {
        {"1.0.0", "2.0.0"},
        {"2.0.0", "2.1.0"},
        {"2.1.0", "2.1.1"},
        {"1.2.0", "10.0.0"},
        {"1.0.0-alpha", "1.0.0"},
        {"1.0.0-alpha", "1.0.0-alpha.1"},
        {"1.0.0-alpha.1", "1.0.0-alpha.beta"},
        {"1.0.0-beta.2", "1.0.0-beta.11"},
        {"1.0.0-rc.1", "1.0.0"},
        {"v0.9.9", "1.0.0"},
    };
    for (auto& [a, b] : ordered) {
        // A leading v is accepted, as the last pair shows. Numeric parts compare as numbers, so
        // 1.2.0 is below 10.0.0 and beta.2 below beta.11, where a comparison of text would say the
        // opposite.
        auto low = parse_semver(a), high = parse_semver(b);
        ASSERT_TRUE(low && high) << a << " " << b;
        EXPECT_LT(*low, *high) << a << " < " << b;
    }
    // Build metadata after the plus sign takes no part in the comparison.
    EXPECT_EQ(*parse_semver("1.2.3+7"), *parse_semver("1.2.3+8"));
    // The refused texts cover missing and surplus parts, leading zeros in the core and in a
    // numeric pre-release part, empty identifiers, leading space and a number too large for 64
    // bits.
    for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1.2.3-", "1.2.3-a..b",
                            "1.2.3+", "1.2.3-01", " 1.2.3", "1.2.99999999999999999999"})
        EXPECT_FALSE(parse_semver(bad)) << bad;

    struct Case {
        const char* text;
        bool plain;
    } plain[] = {{"1.2.0", true},           {"10.0.0", true},        {"4294967295.0.0", true},
                 {"4294967296.0.0", false}, {"1.2.3-beta.1", false}, {"1.2.3+7", false}};
    // A plain release has no pre-release or build part, and each number fits in 32 bits:
    // 4294967295 is the largest that does. The larger one still has to parse, because the result
    // is dereferenced without a check.
    for (const auto& c : plain) EXPECT_EQ(plain_release(*parse_semver(c.text)), c.plain) << c.text;
}

TEST(UpdateReleases, ReadStrictly) {
    // The unknown key is ignored, and the v is stripped from the version text.
    auto ok = read_release(R"({"version":"v1.4.0","notes":"n","pub_date":"2026-12-01T00:00:00Z",
        "url":"https://example.test/p.tar","signature":"c2ln","other":1})");
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(ok->version_text, "1.4.0");
    EXPECT_EQ(ok->url, "https://example.test/p.tar");

    // Without a version key, the name key supplies the version.
    auto named = read_release(R"({"name":"1.4.0","url":"https://e.test/a","signature":"s"})");
    ASSERT_TRUE(named);

    // Two entries fit x86_64 Linux. The key that also names the package kind wins over the plain
    // one, and the entry for the other architecture must not be picked.
    auto platforms = read_release(R"({"version":"1.4.0","platforms":{
        "linux-x86_64":{"url":"https://e.test/plain","signature":"s"},
        "linux-x86_64-tar":{"url":"https://e.test/kind","signature":"s"},
        "linux-aarch64-tar":{"url":"https://e.test/arm","signature":"s"}}})");
    ASSERT_TRUE(platforms);
#if defined(__x86_64__)
    // On other architectures the test checks only that the description is read.
    EXPECT_EQ(platforms->url, "https://e.test/kind");
#endif

    // Apart from missing or wrongly typed fields, ambiguity is refused: a repeated key, which many
    // JSON readers settle silently by keeping one value, and version together with name even when
    // they agree. Text after the closing brace is refused too.
    const char* refused[] = {
        R"({"version":"1.4.0","version":"1.5.0","url":"https://e.test/a","signature":"s"})",
        R"({"version":"1.4.0","name":"1.4.0","url":"https://e.test/a","signature":"s"})",
        R"({"url":"https://e.test/a","signature":"s"})",
        R"({"version":"1.4","url":"https://e.test/a","signature":"s"})",
        R"({"version":1,"url":"https://e.test/a","signature":"s"})",
        R"({"version":"1.4.0","signature":"s"})",
        R"({"version":"1.4.0","url":"https://e.test/a"})",
        R"({"version":"1.4.0","url":"https://e.test/a","signature":"s","notes":7})",
        R"({"version":"1.4.0","platforms":{"windows-x86_64":{"url":"https://e.test/a","signature":"s"}}})",
        R"({"version":"1.4.0","platforms":[]})",
        R"(["version"])",
        R"({"version":"1.4.0","url":"https://e.test/a","signature":"s"} x)",
    };
    for (const char* text : refused) EXPECT_FALSE(read_release(text)) << text;

    // The notes alone are as long as the limit, so the surrounding JSON takes the whole
    // description over it.
    std::string large = R"({"version":"1.4.0","url":"https://e.test/a","signature":"s","notes":")" +
                        std::string(kDescriptionLimit, 'x') + "\"}";
    EXPECT_FALSE(read_release(large));
}

TEST(UpdateReleases, DownloadAddresses) {
    struct Case {
        const char* url;
        bool accepted;
    } cases[] = {{"https://example.test/p.tar", true},   {"http://example.test/p.tar", false},
                 {"https://user@example.test/p", false}, {"https://u:pw@example.test/p", false},
                 {"file:///etc/passwd", false},          {"not a url", false},
                 {"HTTPS://EXAMPLE.TEST/p", true}};
    // The scheme is compared without regard to case, and an address with a user name is refused
    // even over https.
    for (const auto& c : cases) EXPECT_EQ(acceptable_download_url(c.url), c.accepted) << c.url;
}

// A minimal ustar writer for the fixtures below.
struct Tar {
    // Holds whole 512-byte blocks after each add, so the next header starts on a block boundary.
    std::vector<std::uint8_t> bytes;
    // Appends one header and its padded body. The type is '0' for a file, '1' for a hard link, '2'
    // for a symbolic link, '3' for a device and '5' for a folder. Names longer than 100 bytes are
    // cut, and the mode must supply at least seven characters because that many are copied.
    void add(const std::string& name, const std::string& body, char type = '0',
             const char* mode = "0000755", const char* magic = "ustar") {
        // The zero fill terminates the name and mode and leaves the fields not written here empty.
        std::uint8_t header[512] = {};
        std::memcpy(header, name.data(), std::min<std::size_t>(name.size(), 100));
        std::memcpy(header + 100, mode, 7);
        // Eleven octal digits and a terminator fill the field: a body of 10 bytes is written as
        // 00000000012.
        std::snprintf(reinterpret_cast<char*>(header + 124), 12, "%011o",
                      static_cast<unsigned>(body.size()));
        header[156] = static_cast<std::uint8_t>(type);
        // The terminator is copied as well and belongs to the magic. The longer text in the GNU
        // case puts a space where that zero byte should be, and this difference remains after the
        // two version bytes are overwritten below.
        std::memcpy(header + 257, magic, std::strlen(magic) + 1);
        header[263] = '0';
        header[264] = '0';
        // The checksum is defined over the header with its own field read as eight spaces, so this
        // comes after the other fields are written and before the sum is taken.
        std::memset(header + 148, ' ', 8);
        unsigned sum = 0;
        for (auto b : header) sum += b;
        // Writes six digits and a terminator, and the eighth byte keeps its space.
        std::snprintf(reinterpret_cast<char*>(header + 148), 8, "%06o", sum);
        bytes.insert(bytes.end(), header, header + 512);
        bytes.insert(bytes.end(), body.begin(), body.end());
        // Rounds up to a full block: a header with a 10-byte body makes 522 bytes, padded to 1024.
        // An empty body adds nothing, as the size is already a multiple of 512.
        bytes.resize((bytes.size() + 511) / 512 * 512, 0);
    }
    std::vector<std::uint8_t> finish() {
        // Works on a copy, so the same archive can be finished several times and damaged
        // differently each time.
        auto out = bytes;
        // Two zero blocks mark the end of a tar archive.
        out.resize(out.size() + 1024, 0);
        return out;
    }
};

TEST(UpdatePackages, ReadsFilesAndFoldersOnly) {
    Tar good;
    good.add("kestrovan", "#!/bin/sh\n");
    good.add("share/", "", '5');
    good.add("share/readme", "text", '0', "0000644");
    auto entries = package::read(good.finish());
    ASSERT_TRUE(entries) << entries.error();
    ASSERT_EQ(entries->size(), 3u);
    // The executable flag follows the mode: 0000755 sets it and 0000644 does not.
    EXPECT_TRUE((*entries)[0].executable);
    EXPECT_TRUE((*entries)[1].folder);
    EXPECT_FALSE((*entries)[2].executable);

    struct Case {
        const char* why;
        std::function<void(Tar&)> build;
    } refused[] = {
        {"symbolic link", [](Tar& t) { t.add("link", "", '2'); }},
        {"hard link", [](Tar& t) { t.add("link", "", '1'); }},
        {"device", [](Tar& t) { t.add("dev", "", '3'); }},
        {"absolute", [](Tar& t) { t.add("/etc/passwd", "x"); }},
        {"climbing", [](Tar& t) { t.add("a/../../x", "x"); }},
        {"dot part", [](Tar& t) { t.add("./x", "x"); }},
        {"repeated",
         [](Tar& t) {
             // Both entries are valid alone, so only the repeated name can cause the refusal.
             t.add("x", "1");
             t.add("x", "2");
         }},
        {"gnu magic", [](Tar& t) { t.add("x", "1", '0', "0000644", "ustar  "); }},
        {"nothing", [](Tar&) {}},
    };
    for (auto& c : refused) {
        Tar tar;
        c.build(tar);
        EXPECT_FALSE(package::read(tar.finish())) << c.why;
    }

    auto truncated = good.finish();
    // 600 bytes leave the first header whole and only 88 bytes of the block that holds its body.
    truncated.resize(600);
    EXPECT_FALSE(package::read(truncated));
    auto flipped = good.finish();
    // Byte 10 lies in the name field behind the terminator of the nine-letter name, so the name
    // still reads the same and the checksum shows the change.
    flipped[10] ^= 1;  // checksum no longer matches
    EXPECT_FALSE(package::read(flipped));
    auto trailing = good.finish();
    // Sets the last byte of the closing zero blocks, which have to be zero throughout.
    trailing.back() = 1;
    EXPECT_FALSE(package::read(trailing));
}

// The two lines each marker starts with: the format and the program's name. The entries follow,
// one to a line, with folders ending in a slash.
constexpr const char* kMarkerHead = "kestrovan application folder 1\nprogram kestrovan\n";

// Every file and folder under `root` with its content ("<folder>" for folders).
std::map<std::string, std::string> tree_of(const std::filesystem::path& root) {
    std::map<std::string, std::string> tree;
    for (auto it = std::filesystem::recursive_directory_iterator(root);
         it != std::filesystem::recursive_directory_iterator(); ++it) {
        auto name = it->path().lexically_relative(root).string();
        // Links are tested first because is_directory follows them and would report a link to a
        // folder as a folder. The iterator does not descend into linked folders by default, so a
        // link to /etc is recorded and not walked.
        if (it->is_symlink()) {
            tree[name] = "-> " + std::filesystem::read_symlink(it->path()).string();
        } else if (it->is_directory()) {
            tree[name] = "<folder>";
        } else {
            std::ifstream in(it->path(), std::ios::binary);
            tree[name] = std::string((std::istreambuf_iterator<char>(in)), {});
        }
    }
    return tree;
}

// A scratch folder holding "app", an application folder of "kestrovan" (content "old").
std::filesystem::path scratch_app_folder() {
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char base[] = "/tmp/kestrovan-install-XXXXXX";
    // A fatal ASSERT can be used only in functions returning void, so a function that returns a
    // path has to use EXPECT.
    EXPECT_TRUE(::mkdtemp(base));
    std::filesystem::path root = base, folder = root / "app";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "kestrovan") << "old";
    // The marker lists the program but not itself.
    std::ofstream(folder / package::kContentsName) << kMarkerHead << "kestrovan\n";
    return root;
}

TEST(UpdatePackages, InstallSwapsTheFolderOrLeavesIt) {
    const std::filesystem::path root = scratch_app_folder(), folder = root / "app";

    Tar without_program;
    without_program.add("other", "x");
    // This package has neither a marker nor the program, and the installed copy has to survive the
    // refusal.
    EXPECT_FALSE(package::install(without_program.finish(), folder, "kestrovan"));
    EXPECT_TRUE(std::filesystem::exists(folder / "kestrovan"));

    Tar update;
    // The list names each entry of the package other than the marker, including the folder lib/ in
    // a line of its own.
    update.add(package::kContentsName, std::string(kMarkerHead) + "kestrovan\nlib/\nlib/part\n",
               '0', "0000644");
    update.add("kestrovan", "new");
    update.add("lib/", "", '5');
    update.add("lib/part", "p", '0', "0000644");
    ASSERT_TRUE(package::install(update.finish(), folder, "kestrovan"));
    std::ifstream in(folder / "kestrovan");
    std::string body((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(body, "new");
    EXPECT_TRUE(std::filesystem::exists(folder / "lib/part"));
    // Nothing is left beside it: neither the staging nor the old copy.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root), {}), 1);
    // The new folder is an application folder again: the next update can land.
    EXPECT_TRUE(package::check_folder(folder, "kestrovan"));
    std::filesystem::remove_all(root);
}

// A program run from a folder that is not an application folder of ours (a build tree,
// ~/.local/bin, /usr/bin) never has that folder replaced: nothing in it changes.
TEST(UpdatePackages, OnlyAnApplicationFolderOfThisProgramIsReplaced) {
    Tar update;
    update.add(package::kContentsName, std::string(kMarkerHead) + "kestrovan\n", '0', "0000644");
    update.add("kestrovan", "new");
    // The package itself is well formed and made for this program, so a refusal below has to come
    // from the state of the target folder.
    const auto package_bytes = update.finish();

    const std::string listed = std::string(kMarkerHead) + "kestrovan\n";
    struct Case {
        const char* why;
        std::function<void(const std::filesystem::path&)> make;
    } cases[] = {
        {"no marker", [](const auto&) {}},
        {"another program's marker",
         [](const auto& f) {
             // The program file is even listed here, but the marker is for another program, and
             // that decides.
             std::ofstream(f / package::kContentsName)
                 << "kestrovan application folder 1\nprogram other\nother\nkestrovan\n";
         }},
        {"another file beside the program",
         [&](const auto& f) {
             std::ofstream(f / package::kContentsName) << listed;
             std::ofstream(f / "other-tool") << "someone else's";
         }},
        {"a folder the marker does not list",
         [&](const auto& f) {
             std::ofstream(f / package::kContentsName) << listed;
             // An empty folder is enough for a refusal: replacing the application folder would
             // remove something the marker does not account for.
             std::filesystem::create_directories(f / "CMakeFiles");
         }},
        {"a link beside the program",
         [&](const auto& f) {
             // The marker here is valid and complete for the program, so the unlisted link is the
             // only thing wrong.
             std::ofstream(f / package::kContentsName) << listed;
             std::filesystem::create_symlink("/etc", f / "etc");
         }},
        {"a listed entry that is missing",
         [&](const auto& f) { std::ofstream(f / package::kContentsName) << listed << "gone\n"; }},
        {"a marker that is not ours",
         [](const auto& f) { std::ofstream(f / package::kContentsName) << "kestrovan\n"; }},
        {"a marker that is a link",
         [&](const auto& f) {
             std::ofstream(f / "real") << listed;
             std::filesystem::create_symlink(f / "real", f / package::kContentsName);
         }},
    };
    for (const auto& c : cases) {
        char base[] = "/tmp/kestrovan-install-XXXXXX";
        ASSERT_TRUE(::mkdtemp(base));
        std::filesystem::path root = base, folder = root / "bin";
        std::filesystem::create_directories(folder);
        { std::ofstream(folder / "kestrovan") << "old"; }
        c.make(folder);
        // Taken after the case has set up its folder, so that later differences can come only from
        // the two calls below.
        const auto before = tree_of(root);
        EXPECT_FALSE(package::check_folder(folder, "kestrovan")) << c.why;
        EXPECT_FALSE(package::install(package_bytes, folder, "kestrovan")) << c.why;
        // The comparison covers the scratch root and not just the folder, so a staging folder or
        // old copy left beside it would show as well.
        EXPECT_EQ(tree_of(root), before) << c.why;
        std::filesystem::remove_all(root);
    }
}

TEST(UpdatePackages, APackageMustBeAnApplicationFolderOfTheSameProgram) {
    const std::filesystem::path root = scratch_app_folder(), folder = root / "app";
    // The installed folder is valid here, so the refusals come from the package. One snapshot
    // serves all the cases because none of them may change anything.
    const auto before = tree_of(root);
    struct Case {
        const char* why;
        std::string marker;  // empty: none in the package
    } cases[] = {
        {"no marker", ""},
        {"another program", "kestrovan application folder 1\nprogram other\nother\n"},
        {"a file it does not list", std::string(kMarkerHead)},
        {"a file it lists but lacks", std::string(kMarkerHead) + "kestrovan\nmore\n"},
    };
    for (const auto& c : cases) {
        Tar update;
        // An empty text means the marker entry is left out altogether, not added as an empty file.
        if (!c.marker.empty()) update.add(package::kContentsName, c.marker, '0', "0000644");
        update.add("kestrovan", "new");
        update.add("extra", "x", '0', "0000644");
        EXPECT_FALSE(package::install(update.finish(), folder, "kestrovan")) << c.why;
        // Even with the program present in the package, a refused install must leave the old
        // content in place and nothing beside it.
        EXPECT_EQ(tree_of(root), before) << c.why;
    }
    std::filesystem::remove_all(root);
}

TEST(UpdatePackages, ReadsAnApplicationFolderMarker) {
    auto good = package::read_contents(std::string(kMarkerHead) +
                                       "kestrovan\nweb-process/\nweb-process/module.so\n");
    ASSERT_TRUE(good) << good.error();
    EXPECT_EQ(good->program, "kestrovan");
    // The trailing slash only tells folders from files in the text. It is dropped from the stored
    // name, and the two kinds are kept in separate sets.
    EXPECT_EQ(good->files, (std::set<std::string>{"kestrovan", "web-process/module.so"}));
    EXPECT_EQ(good->folders, (std::set<std::string>{"web-process"}));
    // In the last case the folder and the file are both listed properly, so the slash in the
    // program's name is what gets it refused: the program has to lie directly in the application
    // folder.
    for (std::string bad : {
             std::string(""),
             std::string("kestrovan application folder 2\nprogram kestrovan\nkestrovan\n"),
             std::string(kMarkerHead),                                      // program not listed
             std::string(kMarkerHead) + "kestrovan",                        // no final line end
             std::string(kMarkerHead) + "kestrovan\nkestrovan\n",           // repeated
             std::string(kMarkerHead) + "kestrovan\nkestrovan/\n",          // file and folder
             std::string(kMarkerHead) + "kestrovan\nlib/x\n",               // folder not listed
             std::string(kMarkerHead) + "kestrovan\n../x\n",                // climbing
             std::string(kMarkerHead) + "kestrovan\n/etc/passwd\n",         // absolute
             std::string(kMarkerHead) + "kestrovan\n\n",                    // empty entry
             std::string(kMarkerHead) + "kestrovan\nkestrovan.contents\n",  // itself
             std::string("kestrovan application folder 1\nprogram a/b\na/\na/b\n"),
         })
        EXPECT_FALSE(package::read_contents(bad)) << bad;
}

}  // namespace

}  // namespace updates_readers_test
