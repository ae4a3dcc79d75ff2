// The bridge socket: its folder, its limits and its answers, over real Unix sockets.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <chrono>
#include <filesystem>
#include <thread>

#include "codex/bridge/folder.hpp"
#include "codex/bridge/line_reader.hpp"
#include "codex/bridge/protocol.hpp"
#include "codex/bridge/socket.hpp"
#include "codex/bridge/unix_socket.hpp"
#include "codex/codex.hpp"
#include "kestrovan/support/runtime.hpp"
#include "kestrovan/support/uuid.hpp"

using namespace kestrovan;
using namespace kestrovan::codex;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Exercises the bridge at three levels: live sockets opened in a throwaway folder and driven by
// plain client connections, the rules for the folder and the hash that names it, and the JSON-RPC
// answers of respond, called with no socket between. The socket tests give start a tiny line
// handler in place of the protocol, so what a client reads back shows only what the socket layer
// let through. Tests that write to disk build on fresh_folder and remove the folder at their end,
// after resetting the bridge.
fs::path fresh_folder() {
    auto folder = fs::temp_directory_path() / ("bridge-" + support::new_uuid_v4().substr(0, 8));
    fs::create_directory(folder);
    return folder;
}

// Sends `request` on a new connection and reads until the application closes it.
std::string round_trip(const std::string& path, const std::string& request) {
    auto fd = connect_unix(path);
    EXPECT_TRUE(fd);
    write_all(fd.get(), request);
    std::string reply;
    char buffer[4096];
    // A read error ends the loop just as a close does, so an empty result means only that no byte
    // arrived.
    for (ssize_t n; (n = ::read(fd.get(), buffer, sizeof buffer)) > 0;) reply.append(buffer, n);
    return reply;
}

}  // namespace

TEST(BridgeSocket, NinthConnectionIsClosedAtOnceWithoutBytes) {
    auto folder = fresh_folder();
    std::string path = (folder / "mcp.sock").string();
    // The result wraps a pointer: `(*socket)->` reaches the bridge, while `socket->reset()` at the
    // end destroys it.
    auto socket = BridgeSocket::open(path);
    ASSERT_TRUE(socket);
    (*socket)->start([](const std::string& line) { return std::optional(line); });
    std::vector<support::UniqueFd> silent;
    // Kept in the vector so that the connections stay open and go on filling the limit.
    for (int i = 0; i < kConnectionLimit; ++i) silent.push_back(connect_unix(path));
    // The eight are being served (their threads wait for a line) before the ninth arrives.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Connecting still succeeds over the limit; the refusal shows only in the first read.
    auto ninth = connect_unix(path);
    ASSERT_TRUE(ninth);
    // Without a timeout the read would block forever if the bridge kept this connection open.
    set_timeouts(ninth.get(), 3, 3);
    char byte;
    // Only an orderly close gives 0: a reply byte would give 1, a timeout or a reset -1.
    EXPECT_EQ(::read(ninth.get(), &byte, 1), 0) << "closed with nothing written";
    // The first eight are still served normally.
    write_all(silent[0].get(), "echo\n");
    LineReader reader(silent[0].get(), kLineLimit);
    EXPECT_EQ(reader.next(), "echo\n");
    // Closing the clients first gives the serving threads an end of stream, instead of leaving
    // them waiting for a line at teardown.
    silent.clear();
    socket->reset();
    fs::remove_all(folder);
}

TEST(BridgeSocket, LineLimitAndBusyAndStaleSockets) {
    auto folder = fresh_folder();
    std::string path = (folder / "mcp.sock").string();
    // A leftover socket file that nobody serves is replaced.
    {
        // Destroyed at the closing brace, so nobody listens on the path when it is opened again;
        // `second` below meets a live bridge instead.
        auto stale = BridgeSocket::open(path);
        ASSERT_TRUE(stale);
    }
    auto socket = BridgeSocket::open(path);
    ASSERT_TRUE(socket);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask drops the file type bits. With 0600 only the owner may connect.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    (*socket)->start(
        [](const std::string& line) { return std::optional(std::to_string(line.size()) + "\n"); });
    auto second = BridgeSocket::open(path);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), "codex-bridge-busy");
    // The limit counts the line end: 524287 letters and the newline make 524288 bytes, which still
    // reach the handler. One letter more, in the next check, gets no reply at all.
    EXPECT_EQ(round_trip(path, std::string(kLineLimit - 1, 'x') + "\n"), "524288\n");
    EXPECT_EQ(round_trip(path, std::string(kLineLimit, 'x') + "\n"), "");
    // The byte 0xff never occurs in UTF-8. Had the line reached the handler, the answer would be
    // "2\n".
    EXPECT_EQ(round_trip(path, "\xff\n"), "") << "not UTF-8";
    socket->reset();
    fs::remove_all(folder);
}

TEST(BridgeSocket, FolderIsTheUsersAloneOrRefused) {
    auto base = fresh_folder();
    fs::path home = base;
    fs::path folder = base / "mcp";
    // Nothing exists at this path yet, so success includes creating the folder, with mode 0700
    // from the start.
    ASSERT_TRUE(prepare_folder(folder, home));
    struct stat st {};
    ::lstat(folder.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ::chmod(folder.c_str(), 0755);
    EXPECT_FALSE(prepare_folder(folder, home));
    ::lstat(folder.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0755u) << "never repaired";
    fs::path target = base / "target";
    fs::create_directory(target);
    ::chmod(target.c_str(), 0700);
    // The target has the right owner and mode, which leaves the link itself as the reason for the
    // refusal.
    fs::create_directory_symlink(target, base / "link");
    auto refused = prepare_folder(base / "link", home);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "codex-bridge-error");
    EXPECT_TRUE(fs::is_symlink(base / "link"));
    // Owned by another user: root's folder seen from a test user, or the other way round.
    if (::getuid() != 0) {
        EXPECT_FALSE(prepare_folder(folder, "/"));
    }
    fs::remove_all(base);
}

TEST(BridgeSocket, FolderNameHashesTheDataFolderAndHome) {
    // No components means no text and a counter still at 0, written out as eight bytes.
    EXPECT_EQ(path_hash_bytes(""), std::string(8, '\0'));
    // "/a/./bc": components "a" and "bc"; counter ror2(ror2(0 + 1) + 2).
    std::string bytes = path_hash_bytes("/a/./bc/");
    // In numbers: 1 rotated right by 2 is 2^62; adding 2 and rotating again gives
    // 0x9000000000000000.
    std::uint64_t k = std::rotr(std::rotr(std::uint64_t(1), 2) + 2, 2);
    std::string expected = "abc";
    // Low byte first, so "abc" is followed by seven zero bytes and then 0x90.
    for (int i = 0; i < 8; ++i) expected += static_cast<char>((k >> (8 * i)) & 0xff);
    EXPECT_EQ(bytes, expected);
    EXPECT_EQ(path_hash_bytes("/a/./bc"), path_hash_bytes("/a/bc"));
    // Both paths contribute the text "abc"; only the counter, built from the component lengths,
    // tells them apart. For "/ab/c" it ends in 0x60 rather than 0x90.
    EXPECT_NE(path_hash_bytes("/ab/c"), path_hash_bytes("/a/bc"));
    EXPECT_EQ(hashed_data_folder("/h/.local/share/com.orlenz.kestrovan"),
              "/h/.local/share/com.orlenz.kestrovan.prototype");
    EXPECT_EQ(hashed_data_folder("/h/x/other"), "/h/x/other");
    EXPECT_EQ(socket_folder(0xabc), "/tmp/kestrovan-mcp-abc");
    // SipHash-1-3 with a zero key, as Python's own hash of bytes with PYTHONHASHSEED=0.
    std::string input =
        path_hash_bytes("/d/com.orlenz.kestrovan.prototype") + path_hash_bytes("/home/u");
    // The bytes include zeros, which a command-line argument cannot carry, so they travel as hex.
    std::string hex;
    for (unsigned char c : input) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", c);
        hex += two;
    }
    // Python's hash is signed; the modulo maps it to the unsigned value, so -5 becomes
    // 18446744073709551611.
    std::string command =
        "PYTHONHASHSEED=0 python3 -c 'import sys; print(hash(bytes.fromhex(sys.argv[1])) % "
        "2**64)' " +
        hex;
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_TRUE(pipe);
    char line[64] = {};
    ASSERT_TRUE(std::fgets(line, sizeof line, pipe));
    ::pclose(pipe);
    EXPECT_EQ(std::to_string(folder_hash("/d/com.orlenz.kestrovan.prototype", "/home/u")) + "\n",
              line);
}

TEST(BridgeRequests, AnswersTheProtocolAndGuardsToolCalls) {
    support::Runtime runtime{1};
    App app(runtime);
    struct Case {
        std::string line;
        // nullopt means that nothing is to be written back, as for a call without an id.
        std::optional<std::string> reply;
    };
    // Replies are compared as text, so key order counts: nlohmann::json sorts object keys, which
    // puts "error" before "id" and "jsonrpc".
    for (
        const auto& c : std::vector<Case>{
            {"{\n", R"({"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"})"
                    "\n"},
            {R"({"id":7,"method":"resources/list"})"
             "\n",
             R"({"error":{"code":-32601,"message":"Method not found"},"id":7,"jsonrpc":"2.0"})"
             "\n"},
            {R"({"id":"p","method":"ping"})"
             "\n",
             R"({"id":"p","jsonrpc":"2.0","result":{}})"
             "\n"},
            {R"({"method":"tools/call","params":{"name":"send_input"}})"
             "\n",
             std::nullopt},
            {R"([1,2])"
             "\n",
             std::nullopt},
            // The vault guard refuses before anything else is looked at...
            {R"({"id":1,"method":"tools/call","params":{"name":"list_tools","arguments":{}}})"
             "\n",
             R"({"id":1,"jsonrpc":"2.0","result":{"content":[{"text":"vault-unavailable","type":"text"}],"isError":true}})"
             "\n"},
            // ...but a malformed meta-tool call is refused first.
            {R"({"id":2,"method":"tools/call","params":{"name":"kestrovan","arguments":{}}})"
             "\n",
             R"({"id":2,"jsonrpc":"2.0","result":{"content":[{"text":"codex-invalid-request","type":"text"}],"isError":true}})"
             "\n"},
        }) {
        EXPECT_EQ(respond(app, c.line), c.reply) << c.line;
    }
    auto list = json::parse(*respond(app, R"({"id":3,"method":"tools/list"})"
                                          "\n"));
    // The count is pinned: adding or removing a tool means changing it here. Listing needs no open
    // vault, unlike calling.
    EXPECT_EQ(list["result"]["tools"].size(), 18u);
    EXPECT_FALSE(list["result"].contains("version"));
}
