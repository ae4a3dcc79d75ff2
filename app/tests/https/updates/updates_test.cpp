// The update service against a local HTTPS server with a test certificate authority, and
// packages signed with the minisign tool.
#include <gtest/gtest.h>
#include <signal.h>
#include <sodium.h>
#include <sys/wait.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "core/restarting.hpp"
#include "fixtures/vault_security.hpp"
#include "updates/minisign.hpp"
#include "updates/relaunch.hpp"
#include "updates/state.hpp"
#include "updates/updates.hpp"

using namespace kestrovan;
namespace fs = std::filesystem;

namespace {

// Drives the update service through a check, a download, the early refusals of an install and the
// relaunch. The suite makes certificates, signing keys and a forked HTTPS server once; SetUp then
// gives each fixture test a new App with the service registered, and a test writes routes.json to
// choose the server's answers. A check records the offered release, which a download then fetches,
// verifies and holds in memory. Tests judge the outcome by the returned status and the published
// snapshot, and reach into the service's inner state where those do not suffice. The relaunch test
// uses neither server nor App.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& path, const std::string& text) {
    // The temporary stream closes at the end of the statement, so the text is flushed before
    // another process is asked to read the file.
    std::ofstream(path, std::ios::binary) << text;
}

std::string base64(const std::string& text) {
    // The length macro counts the terminating zero: "abc" encodes to 4 characters but needs 5. The
    // resize below cuts the string back to the text alone.
    std::string out(sodium_base64_ENCODED_LEN(text.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(text.data()),
                      text.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(std::strlen(out.c_str()));
    return out;
}

void run(const std::string& command) {
    // A failure leaves only this helper, not its caller. Commands pass through the shell with
    // their paths unquoted, so those paths must hold no spaces or shell characters.
    ASSERT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command;
}

// The server, its certificate authority and two signing keys, made once for the suite.
class UpdateServer : public ::testing::Test {
  protected:
    static inline fs::path dir;
    // 0 means there is no child to stop, either because none was started or because it ended early
    // and was already reaped.
    static inline pid_t server = 0;
    // Stays 0 until the server has announced its port, which is what SetUp checks.
    static inline int port = 0;

    static void SetUpTestSuite() {
        // A writable array, because mkdtemp puts the name it chose in place of the X's.
        char name[] = "/tmp/kestrovan-updates-XXXXXX";
        ASSERT_TRUE(::mkdtemp(name));
        dir = name;
        auto d = dir.string();
        run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj "
            "/CN=test-ca -keyout " +
            d + "/ca.key -out " + d + "/ca.pem");
        run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=127.0.0.1 "
            "-keyout " +
            d + "/server.key -out " + d + "/server.csr");
        // origin() addresses the server by IP, and a certificate check matches an IP against an IP
        // entry among the alternative names, not against a DNS one.
        write_file(dir / "san.ext", "subjectAltName=IP:127.0.0.1,DNS:localhost\n");
        run("openssl x509 -req -in " + d + "/server.csr -CA " + d + "/ca.pem -CAkey " + d +
            "/ca.key -CAcreateserial -days 2 -extfile " + d + "/san.ext -out " + d + "/server.pem");
        // -W creates keys without a password, so that signing later never stops at a prompt.
        // Settings carry only the "good" key; "other" makes signatures that are valid but foreign.
        run("minisign -G -W -p " + d + "/good.pub -s " + d + "/good.key");
        run("minisign -G -W -p " + d + "/other.pub -s " + d + "/other.key");
        write_file(dir / "routes.json", "{}");
        server = ::fork();
        // execlp returns only when it fails. _exit then ends the child at once; otherwise a second
        // copy of the test program would carry on with the suite.
        if (server == 0) {
            ::execlp("python3", "python3", KESTROVAN_UPDATE_SERVER, (d + "/server.pem").c_str(),
                     (d + "/server.key").c_str(), (d + "/routes.json").c_str(),
                     (d + "/port").c_str(), nullptr);
            ::_exit(127);
        }
        // The server writes its port once it listens; Python's start alone can take seconds
        // on a loaded machine. Without a port every test fails in SetUp: a failure here
        // would have GoogleTest skip them instead.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!fs::exists(dir / "port") && std::chrono::steady_clock::now() < deadline) {
            // Ends the wait early when the server has died. This call also reaps it, so the pid is
            // cleared: the system may give the number to another process before teardown sends its
            // signal.
            if (::waitpid(server, nullptr, WNOHANG) == server) {
                server = 0;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (fs::exists(dir / "port")) port = std::stoi(read_file(dir / "port"));
    }

    static void TearDownTestSuite() {
        // The test also covers a failed fork: with -1, kill would signal every process this user
        // may signal.
        if (server > 0) {
            ::kill(server, SIGTERM);
            ::waitpid(server, nullptr, 0);
        }
        fs::remove_all(dir);
    }

    void SetUp() override {
        ASSERT_GT(port, 0);
        updates::Settings settings;
        settings.origin = origin();
        // The setting is the whole public key file in base64, its comment line included, not just
        // the key line.
        settings.public_key = base64(read_file(dir / "good.pub"));
        settings.ca_file = (dir / "ca.pem").string();
        // Each test registers the service anew, so revisions start at 0 and no release or package
        // carries over from the test before.
        updates::manage(app, settings);
        app.manage(fixtures::unopened_security());
        // Read from the service rather than written here, because the feed's path ends in the
        // running version and a route under another path would not match.
        version = updates::snapshot(app)->version;
    }

    std::string origin() const { return "https://127.0.0.1:" + std::to_string(port); }
    std::string feed() const { return "/releases/admin/kestrovan/stable/linux/x86_64/" + version; }
    // The signature file of `file` under `key`, as the description carries it.
    static std::string signature(const fs::path& file, const std::string& key = "good") {
        // The key is part of the name, so signing one package with both keys leaves two files,
        // such as package.tar.good.minisig and package.tar.other.minisig.
        auto sig = file.string() + "." + key + ".minisig";
        run("minisign -S -s " + (dir / (key + ".key")).string() + " -m " + file.string() + " -x " +
            sig + " -t kestrovan-test");
        return base64(read_file(sig));
    }
    // An application folder of "kestrovan" with `weight` bytes of payload as a ustar package;
    // its version file holds `carried`, and there is none without it.
    static fs::path package(const std::string& name, std::optional<std::string> carried,
                            std::size_t weight = 300000) {
        auto folder = dir / (name + ".folder");
        fs::create_directories(folder);
        write_file(folder / "kestrovan", "#!/bin/sh\n");
        fs::permissions(folder / "kestrovan", fs::perms::owner_all, fs::perm_options::add);
        write_file(folder / "payload", std::string(weight, 'p'));
        // Two lists grow side by side: `listed` goes into the contents file, `names` to tar. The
        // contents file is packed too, and first, but does not list itself.
        std::string listed = "kestrovan\npayload\n", names = "kestrovan.contents kestrovan payload";
        if (carried) {
            write_file(folder / "kestrovan.version", *carried);
            listed += "kestrovan.version\n";
            names += " kestrovan.version";
        }
        write_file(folder / "kestrovan.contents",
                   "kestrovan application folder 1\nprogram kestrovan\n" + listed);
        auto archive = dir / (name + ".tar");
        // -C makes the members relative to the folder, so the archive holds "payload" and not a
        // path under /tmp.
        run("tar --format=ustar -C " + folder.string() + " -cf " + archive.string() + " " + names);
        return archive;
    }
    static void routes(const nlohmann::json& table) {
        // Replaces the whole table. A test that needs both the feed and the package must pass both
        // routes in one call.
        write_file(dir / "routes.json", table.dump());
    }

    nlohmann::json release(const std::string& ver, const std::string& url,
                           const std::string& sig) const {
        return {{"version", ver}, {"url", url}, {"signature", sig}};
    }

    template <class A>
    auto wait(A task) {
        // Blocks the test thread while the runtime's threads do the work; get() also rethrows
        // whatever the task threw. The task has to be moved in, since an awaitable cannot be
        // copied.
        return asio::co_spawn(runtime.executor(), std::move(task), asio::use_future).get();
    }
    support::Status check(bool manual = true) { return wait(updates::check(app, manual)); }
    support::Status download() { return wait(updates::download(app)); }
    updates::Status status() { return *updates::snapshot(app); }
    bool holds_package() {
        // with() returns a result that can fail once the state has become unusable; the outer `*`
        // relies on it being usable here.
        return *app.state<updates::Updates>().inner.with(
            [](updates::Inner& s) { return s.bytes.has_value(); });
    }

    // Declared before `app`, which is built on it: members are destroyed in reverse order, so the
    // App goes first.
    support::Runtime runtime{2, 2};
    App app{runtime};
    std::string version;
};

TEST_F(UpdateServer, ChecksFindNewerReleasesOnly) {
    struct Case {
        const char* what;
        nlohmann::json route;
        // Two codes divide the failures. "update-check-failed" covers answers that could not be
        // fetched or read as a release, "update-response" a readable release that is not
        // acceptable: a pre-release, a plain http address, or one with a user in it.
        std::string phase, error;
        std::optional<std::string> target;
    } cases[] = {
        {"no release (204)", {{"status", 204}}, "current", "", std::nullopt},
        {"newer",
         {{"body", release("999.0.0", origin() + "/p", "s").dump()}},
         "available",
         "",
         "999.0.0"},
        {"newer, asking for JSON",
         {{"body", release("999.0.0", origin() + "/p", "s").dump()},
          {"accept", "application/json"}},
         "available",
         "",
         "999.0.0"},
        {"newer, non-authoritative (203)",
         {{"status", 203}, {"body", release("999.0.0", origin() + "/p", "s").dump()}},
         "available",
         "",
         "999.0.0"},
        {"older",
         {{"body", release("0.0.1", origin() + "/p", "s").dump()}},
         "current",
         "",
         std::nullopt},
        {"redirect",
         {{"status", 302}, {"location", origin() + "/elsewhere"}},
         "error",
         "update-check-failed",
         std::nullopt},
        {"server error", {{"status", 500}}, "error", "update-check-failed", std::nullopt},
        {"malformed", {{"body", "{\"version\":"}}, "error", "update-check-failed", std::nullopt},
        {"not a version",
         {{"body", release("soon", origin() + "/p", "s").dump()}},
         "error",
         "update-check-failed",
         std::nullopt},
        {"oversized",
         {{"body", std::string(70000, ' ')}},
         "error",
         "update-check-failed",
         std::nullopt},
        {"pre-release",
         {{"body", release("999.0.0-beta.1", origin() + "/p", "s").dump()}},
         "error",
         "update-response",
         std::nullopt},
        {"plain http",
         {{"body", release("999.0.0", "http://127.0.0.1/p", "s").dump()}},
         "error",
         "update-response",
         std::nullopt},
        {"user in address",
         {{"body", release("999.0.0", "https://u:p@127.0.0.1/p", "s").dump()}},
         "error",
         "update-response",
         std::nullopt},
    };
    // All cases share one App, so their order matters: "older" follows three checks that found
    // 999.0.0, and its empty target shows that a later check clears the earlier find.
    for (const auto& c : cases) {
        routes({{feed(), c.route}});
        auto answer = check();
        EXPECT_EQ(answer ? "" : answer.error(), c.error) << c.what;
        auto now = status();
        EXPECT_EQ(now.phase, c.phase) << c.what;
        if (c.error.empty()) {
            EXPECT_EQ(now.target_version, c.target) << c.what;
        }
    }
}

TEST_F(UpdateServer, KeySettingsAreCheckedBeforeTheNetwork) {
    // A blank key counts as missing, while text that is no usable key is a configuration error.
    for (auto [key, code] : {std::pair{"  ", "update-key-missing"},
                             std::pair{"bm90IGEga2V5", "update-configuration"}}) {
        // A separate App, since the one from SetUp already has a working key.
        support::Runtime fresh{1, 1};
        App other{fresh};
        updates::Settings settings;
        settings.origin = origin();
        settings.public_key = key;
        updates::manage(other, settings);
        // Hides the file's shell helper of the same name inside this loop.
        auto run = [&](bool manual) {
            return asio::co_spawn(fresh.executor(), updates::check(other, manual), asio::use_future)
                .get();
        };
        // Without a key an automatic check has nothing to check against: it stays quiet.
        if (std::string_view(code) == "update-key-missing") {
            ASSERT_TRUE(run(false));
            EXPECT_EQ(updates::snapshot(other)->phase, "idle");
            EXPECT_EQ(updates::snapshot(other)->revision, 0u);
        }
        auto answer = run(true);
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), code);
        EXPECT_EQ(updates::snapshot(other)->phase, "error");
        EXPECT_EQ(updates::snapshot(other)->revision, 2u);  // "checking", then the failure
    }
}

TEST_F(UpdateServer, DueRuleAndRevisions) {
    routes({{feed(), {{"status", 204}}}});
    // A check that runs publishes twice, "checking" and then its result, so the revisions here go
    // 0, 2, 2, 4.
    EXPECT_EQ(status().revision, 0u);
    EXPECT_EQ(status().phase, "idle");
    ASSERT_TRUE(check(false));  // the first automatic check is due
    EXPECT_EQ(status().revision, 2u);
    ASSERT_TRUE(check(false));  // not due again: nothing published
    EXPECT_EQ(status().revision, 2u);
    ASSERT_TRUE(check(true));  // manual checks always run
    EXPECT_EQ(status().revision, 4u);
}

TEST_F(UpdateServer, DownloadKeepsOnlyVerifiedPackages) {
    // The qualifier is needed because the new variable already hides the function in its own
    // initializer.
    auto package = UpdateServer::package("package", "999.0.0\n");
    const auto size = fs::file_size(package);
    auto good = signature(package);
    auto foreign = signature(package, "other");
    auto tampered = dir / "tampered.tar";
    auto bytes = read_file(package);
    // One flipped bit in the middle of the archive falls within the payload. Length and tar
    // headers stay intact, so the signature is what gives the change away.
    bytes[bytes.size() / 2] ^= 1;
    write_file(tampered, bytes);

    // Without a check first there is no offered release to fetch.
    EXPECT_EQ(download().error(), "update-unavailable");
    struct Case {
        const char* what;
        nlohmann::json route;
        std::string sig;
        // Tells whether the package must be held afterwards; it also decides the expected phase
        // and error.
        bool ready;
    } cases[] = {
        {"good", {{"file", package.string()}, {"accept", "application/octet-stream"}}, good, true},
        {"good, non-authoritative (203)",
         {{"status", 203}, {"file", package.string()}},
         good,
         true},
        {"no content (204)", {{"status", 204}}, good, false},
        {"other key", {{"file", package.string()}}, foreign, false},
        {"altered bytes", {{"file", tampered.string()}}, good, false},
        {"truncated", {{"file", package.string()}, {"truncate", 1000}}, good, false},
        {"announced over the bound",
         {{"file", package.string()}, {"length", 268435457}},
         good,
         false},
        {"redirect", {{"status", 302}, {"location", origin() + "/pkg"}}, good, false},
        {"missing", {{"status", 404}}, good, false},
    };
    for (const auto& c : cases) {
        // The signature travels in the feed's answer and not beside the package, so each case
        // needs its own check before the download.
        routes({{feed(), {{"body", release("999.0.0", origin() + "/pkg", c.sig).dump()}}},
                {"/pkg", c.route}});
        ASSERT_TRUE(check()) << c.what;
        auto answer = download();
        EXPECT_EQ(bool(answer), c.ready) << c.what;
        EXPECT_EQ(holds_package(), c.ready) << c.what;
        auto now = status();
        EXPECT_EQ(now.phase, c.ready ? "ready" : "error") << c.what;
        // The target survives a failed download, so the status still names the release that was
        // offered.
        EXPECT_EQ(now.target_version, "999.0.0") << c.what;
        if (c.ready) {
            EXPECT_EQ(now.downloaded, size);
            EXPECT_EQ(now.total, size);
            // A held package makes checks do nothing until it is installed.
            auto revision = now.revision;
            EXPECT_TRUE(check());
            EXPECT_EQ(status().revision, revision);
            // Dropping the package lets the next case's check run; otherwise it would do nothing
            // and the old offer would stay.
            ASSERT_TRUE(app.state<updates::Updates>().inner.with(
                [](updates::Inner& s) { s.bytes.reset(); }));
        } else {
            // Network faults, oversized packages and bad signatures share this one code.
            EXPECT_EQ(answer.error(), "update-download-or-signature") << c.what;
        }
    }
}

// A signature says who made a package, not which release it is: the package's own version
// file must name the release offered, newer than the running one, or nothing is kept.
TEST_F(UpdateServer, DownloadKeepsOnlyThePackageOfTheOfferedRelease) {
    struct Case {
        const char* what;
        // The text is written as given, line end included; nullopt leaves the version file out of
        // the package.
        std::optional<std::string> carried;
        bool offered_as_running;  // the offer itself names the running version
        bool ready;
    } cases[] = {
        {"the offered release", "999.0.0\n", false, true},
        {"an older release offered as new", "0.0.1\n", false, false},
        {"the running release offered as new", version + "\n", false, false},
        {"a newer release than offered", "999.0.1\n", false, false},
        {"the running release, offered as such", version + "\n", true, false},
        {"no version file", std::nullopt, false, false},
        {"no line end", "999.0.0", false, false},
        {"a second line", "999.0.0\n0.0.1\n", false, false},
        {"not a version", "latest\n", false, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        // The number gives each case its own folder and archive, so no version file is left over
        // from the case before.
        auto file = package("carried-" + std::to_string(n++), c.carried, 1000);
        // Every package here is signed with the good key. The signature always holds, which leaves
        // the version file to decide.
        routes({{feed(), {{"body", release("999.0.0", origin() + "/pkg", signature(file)).dump()}}},
                {"/pkg", {{"file", file.string()}}}});
        ASSERT_TRUE(check()) << c.what;
        if (c.offered_as_running) {
            // A check would answer "current" for the running version and offer nothing. The offer
            // is therefore rewritten after the check, in both its parsed and its text form, so
            // that package and offer agree and only the rule that a release must be newer can
            // refuse it.
            auto running = *updates::parse_semver(version);
            ASSERT_TRUE(app.state<updates::Updates>().inner.with([&](updates::Inner& s) {
                s.pending->version = running;
                s.pending->version_text = version;
            }));
        }
        auto answer = download();
        EXPECT_EQ(answer ? "" : answer.error(), c.ready ? "" : "update-download-or-signature")
            << c.what;
        EXPECT_EQ(holds_package(), c.ready) << c.what;
        EXPECT_EQ(status().phase, c.ready ? "ready" : "error") << c.what;
        // Runs whatever the outcome, because a held package would turn the next case's check into
        // a no-op.
        ASSERT_TRUE(
            app.state<updates::Updates>().inner.with([](updates::Inner& s) { s.bytes.reset(); }));
    }
}

TEST_F(UpdateServer, OneOperationAtATime) {
    routes({{feed(), {{"status", 204}, {"stall", 2}}}});
    // Started without waiting for its result, so that it is still in flight when the calls below
    // arrive.
    auto first = asio::co_spawn(runtime.executor(), updates::check(app, true), asio::use_future);
    // Long enough for the first check to start and take its permit, yet shorter than the server's
    // stall.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(check().error(), "update-busy");
    // Nothing was offered, so a download would normally answer "update-unavailable"; "update-busy"
    // shows that the permit is tried before the offer is looked at.
    EXPECT_EQ(download().error(), "update-busy");
    EXPECT_TRUE(first.get());
}

// A state made unusable while the network is asked must not end in a success answer.
TEST_F(UpdateServer, AReleaseOrPackageThatCannotBeKeptIsAFailure) {
    auto package = UpdateServer::package("slow", "999.0.0\n", 100000);
    // The first round spoils the state during a check, the second during a download. Each needs a
    // new App, since the spoiled state cannot be used again.
    for (bool downloading : {false, true}) {
        support::Runtime fresh{1, 1};
        App other{fresh};
        updates::Settings settings = app.state<updates::Updates>().settings;
        updates::manage(other, settings);
        // Either the feed's stall or the package sent in slow pieces keeps the operation waiting
        // on the server when the state is spoiled 400 ms later.
        routes({{feed(),
                 {{"body", release("999.0.0", origin() + "/slow", signature(package)).dump()},
                  {"stall", downloading ? 0 : 1}}},
                {"/slow", {{"file", package.string()}, {"chunk", 20000}, {"pause", 0.2}}}});
        // The download needs an offered release, so this check must finish while the state is
        // still usable; the feed does not stall in this round.
        if (downloading) {
            ASSERT_TRUE(
                asio::co_spawn(fresh.executor(), updates::check(other, true), asio::use_future)
                    .get());
        }
        auto running = asio::co_spawn(
            fresh.executor(), downloading ? updates::download(other) : updates::check(other, true),
            asio::use_future);
        // Lets the operation get as far as the network. The exception thrown inside with() on the
        // next line then makes the state unusable under it.
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        (void)other.state<updates::Updates>().inner.with([](updates::Inner&) { throw 1; });
        auto answer = running.get();
        ASSERT_FALSE(answer) << (downloading ? "download" : "check");
        // The server's answer itself was good, so the code names the state and not the network.
        EXPECT_EQ(answer.error(), "update-state");
    }
}

TEST_F(UpdateServer, AStalledServerFailsTheCheckAtItsBound) {
    // Left alone, the server would answer 204 after the stall and the check would succeed. Failing
    // is therefore proof that the check gave up by itself.
    routes({{feed(), {{"status", 204}, {"stall", 20}}}});
    auto answer = check();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "update-check-failed");
}

// The refusals that come before any window is asked: nothing changes with them.
TEST_F(UpdateServer, InstallRefusalsBeforeTheWindows) {
    auto install = [&] { return wait(updates::install(app, "main", true)); };
    {
        // Held only to the closing brace, so the second install gets past the permit and reaches
        // the vault check.
        auto held = app.state<updates::Updates>().permit.try_take();
        EXPECT_EQ(install().error(), "update-busy");
    }
    // The vault never opened here: the vault-access check refuses.
    EXPECT_EQ(install().error(), "vault-unavailable");
    // The flag is global to the process: a refused install that left it set would affect whatever
    // runs afterwards.
    EXPECT_FALSE(lifecycle::RESTARTING.load());
    EXPECT_EQ(status().revision, 0u);
}

TEST(UpdateRelaunch, StartsOnlyAfterTheOldProcessHasGone) {
    char name[] = "/tmp/kestrovan-relaunch-XXXXXX";
    ASSERT_TRUE(::mkdtemp(name));
    fs::path dir = name;
    auto program = dir / "program";
    // The script ends each argument with "|", so "two words" arriving as two arguments would show
    // as "two|words|".
    write_file(program, "#!/bin/sh\nprintf '%s|' \"$@\" > \"$(dirname \"$0\")/ran\"\n");
    fs::permissions(program, fs::perms::owner_all);
    // Stands in for the old application: it sleeps until it is killed, and its pid is the one the
    // relaunch waits for.
    pid_t old = ::fork();
    if (old == 0) {
        ::pause();
        ::_exit(0);
    }
    ASSERT_TRUE(updates::spawn_relaunch(old, program, {"--flag", "two words"}));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_FALSE(fs::exists(dir / "ran"));  // the old one still runs
    ::kill(old, SIGKILL);
    ::waitpid(old, nullptr, 0);
    // Reaping the child above matters as much as killing it, since an unreaped process keeps its
    // pid. The loop then allows up to 5 seconds, 50 steps of 100 ms, and stops as soon as the
    // script has run.
    for (int i = 0; i < 50 && !fs::exists(dir / "ran"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(read_file(dir / "ran"), "--flag|two words|");
    fs::remove_all(dir);
}

}  // namespace
