/*
 * Runs the real shell against a small test page and gathers what the page reports into a PageRun.
 * The page and its scripts are held in memory as brotli data, and a private X server is started
 * when no display is set. run_test_page installs hooks that play the application's side of the
 * bridge: the page calls commands, sender threads push messages back through channels, and the
 * handlers record results in the run. The call blocks in the shell's main loop until a handler or
 * the time guard quits it, then joins the senders and removes the temporary files.
 */
#include "shell_harness.hpp"

#include <brotli/encode.h>
#include <gtk/gtk.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <thread>
#include <vector>

#include "kestrovan/platform/application.hpp"

namespace kestrovan::platform::testing {

namespace {

std::vector<std::uint8_t> compress(const std::string& text) {
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 64);
    std::size_t size = out.size();
    // `size` goes in as the buffer's capacity and comes back as the compressed length, which the
    // resize below cuts the buffer to.
    BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                          reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data());
    out.resize(size);
    return out;
}

// A file that cannot be opened reads as an empty string.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Reads and compresses the page's files once, at construction, so later edits on disk do not show
// in a running test. Lookups need the exact key, leading slash included; another path gives
// nullopt.
class FolderAssets final : public AssetSource {
  public:
    FolderAssets() {
        add("/index.html", read_file(KESTROVAN_TEST_PAGE_DIR "/index.html"), "text/html");
        add("/test.js", read_file(KESTROVAN_TEST_PAGE_DIR "/test.js"), "text/javascript");
        add("/adapter.js", read_file(KESTROVAN_TEST_ADAPTER), "text/javascript");
    }
    std::optional<Asset> find(std::string_view path) const override {
        auto it = files_.find(std::string(path));
        if (it == files_.end()) return std::nullopt;
        return Asset{it->second.first, it->second.second};
    }
    std::string content_security_policy() const override {
        // Scripts load only from the page's own origin and inline ones are refused; fetches may go
        // only to the ipc: scheme.
        return "default-src 'self'; connect-src ipc:";
    }

  private:
    void add(const std::string& key, const std::string& text, std::string_view mime) {
        files_[key] = {compress(text), mime};
    }
    // The MIME type is a view, so add() must be given text that outlives this object; the
    // constructor passes string literals.
    std::map<std::string, std::pair<std::vector<std::uint8_t>, std::string_view>> files_;
};

// A private X server for the run, unless a display is already there.
class Display {
  public:
    // Blocks until the server has written its display number, so DISPLAY is set before the
    // constructor returns. A display that is already named is used as it is and no server is
    // started.
    Display() {
        if (const char* existing = std::getenv("DISPLAY"); existing && *existing) return;
        int fds[2];
        if (::pipe(fds) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            // Goes with the test even when a fault aborts it before this object is destroyed.
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            ::dup2(fds[1], 3);
            ::execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten",
                     "tcp", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        // Xvfb writes the number and its newline apart, and ends when it cannot write the
        // newline: the pipe stays open until the whole line is read.
        std::string number;
        char c = 0;
        for (;;) {
            const auto n = ::read(fds[0], &c, 1);
            if (n < 0 && errno == EINTR) continue;
            if (n != 1 || c == '\n') break;
            number.push_back(c);
        }
        ::close(fds[0]);
        // Only a complete line counts: "99" and a newline gives ":99", while a server that ends
        // early leaves DISPLAY alone.
        if (c == '\n' && !number.empty()) ::setenv("DISPLAY", (":" + number).c_str(), 1);
    }
    // Stops only a server started here, and waits for it so that no zombie is left.
    ~Display() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }

  private:
    pid_t pid_ = -1;
};

// Throws when a key is missing or the id is not a number.
std::uint32_t channel_id(const nlohmann::json& args) {
    return args.at("onEvent").at("__kestrovanChannel").get<std::uint32_t>();
}

}  // namespace

void ensure_display() {
    // Being static, the server starts on the first call, serves later runs too and ends at process
    // exit.
    static Display display;
    // A critical from GTK or WebKit is a call they refused: the shell's fault, never noise.
    g_log_set_always_fatal(static_cast<GLogLevelFlags>(G_LOG_FATAL_MASK | G_LOG_LEVEL_CRITICAL));
}

std::unique_ptr<AssetSource> test_assets() {
    return std::make_unique<FolderAssets>();
}

PageRun run_test_page(const std::string& mode, int count) {
    // The process id in the name keeps test processes running side by side apart.
    auto answer =
        std::filesystem::temp_directory_path() / ("kestrovan-dialog-" + std::to_string(::getpid()));
    // The temporary stream closes at the end of the statement, so the answer is on disk before the
    // page can ask for it.
    std::ofstream(answer) << "/tmp/picked.key\n";
    // An entry of a remote location: it has no local path.
    std::ofstream(answer.string() + "-remote") << "sftp://example.invalid/picked.key\n";
    ::setenv("KESTROVAN_TEST_ANSWER_FILE", answer.c_str(), 1);
    // Has to come before the shell is created, because GTK takes its display from DISPLAY.
    ensure_display();
    PageRun run;
    FolderAssets assets;
    auto home =
        std::filesystem::temp_directory_path() / ("kestrovan-shell-" + std::to_string(::getpid()));
    ::setenv("XDG_DATA_HOME", home.c_str(), 1);

    ShellOptions options;
    options.identifier = "com.orlenz.kestrovan.test";
    options.automation = true;  // lets the file dialogs take the test's answers
    options.assets = &assets;
    WindowConfig main;
    main.label = "main";
    main.page = "index.html?mode=" + mode + "&count=" + std::to_string(count);
    main.width = 800;
    main.height = 600;
    options.windows.push_back(main);

    // Set once the shell exists and before its loop runs; the handlers capture the variable by
    // reference and so see the final pointer.
    Application* shell = nullptr;
    std::vector<std::thread> senders;
    Hooks hooks;
    hooks.permitted = [](const std::string& label) { return label == "main"; };
    hooks.navigation = [](const std::string& uri) {
        return uri.rfind("kestrovan://localhost/", 0) == 0;
    };
    // Returns true for each name it knows, even when the call was rejected, and false for an
    // unknown one.
    hooks.commands = [&](Call& call) {
        if (call.name == "noop") {
            call.responder.resolve(nullptr);
        } else if (call.name == "answerFile") {
            call.responder.resolve(std::getenv("KESTROVAN_TEST_ANSWER_FILE"));
        } else if (call.name == "start") {
            if (!call.args.contains("onEvent") || !call.args["onEvent"].is_object()) {
                call.responder.reject("bad channel");
                return true;
            }
            auto channel = call.open_channel(channel_id(call.args));
            // A "start" run ends when its channel closes. The quit is posted because gtk_main_quit
            // belongs on the GTK thread.
            channel.on_closed([&run] {
                run.channel_closed = true;
                Application::post([&] { gtk_main_quit(); });
            });
            int n = call.args.value("count", 0);
            senders.emplace_back([channel, n, shell] {
                std::vector<std::uint8_t> bytes(100, 'x');
                for (int i = 0; i < n; ++i) {
                    // Mixes both kinds of message on one channel with a shared numbering: for a
                    // count of 4, JSON carries 0 and 2, and data carries 1 and 3.
                    if (i % 2 == 0)
                        channel.send({{"type", "json"}, {"n", i}});
                    else
                        channel.send_data(static_cast<std::uint64_t>(i), bytes);
                }
                (void)shell->emit("ping-all", 1);
                (void)shell->emit_to("main", "ping-one", 2);
                // No window "probe" exists: the sender learns that the event went nowhere.
                auto missed = shell->emit_to("probe", "ping-one", 3);
                channel.send({{"type", "done"}, {"missed", missed ? "" : missed.error()}});
            });
            // Answers at once while the thread may still be sending, so messages can come before
            // or after this answer.
            call.responder.resolve(nullptr);
        } else if (call.name == "pick") {
            // The dialog seam: the answer comes from the file the test names.
            auto answer = call.args.value("answerFile", std::string());
            ::setenv("KESTROVAN_TEST_DIALOG_ANSWER", answer.c_str(), 1);
            // The dialog answers after this handler may have returned; shared ownership keeps the
            // responder alive and the callback copyable. The page gets an error object, the chosen
            // path, or null when nothing was chosen.
            auto responder = std::make_shared<Responder>(std::move(call.responder));
            auto window = call.args.value("window", std::string("main"));
            shell->open_file_dialog(window, {"Pick", {}}, [responder](FileAnswer chosen) {
                if (!chosen)
                    responder->resolve({{"error", chosen.error()}});
                else
                    responder->resolve(*chosen ? nlohmann::ordered_json((*chosen)->string())
                                               : nlohmann::ordered_json(nullptr));
            });
        } else if (call.name == "bench") {
            auto channel = call.open_channel(channel_id(call.args));
            int n = call.args.value("count", 0);
            // Sends 16 KiB messages back to back: a count of 8192 makes 128 MiB.
            senders.emplace_back([channel, n] {
                std::vector<std::uint8_t> bytes(16384, 'y');
                for (int i = 0; i < n; ++i) channel.send_data(static_cast<std::uint64_t>(i), bytes);
                channel.send({{"type", "done"}});
            });
            call.responder.resolve(nullptr);
        } else if (call.name == "report") {
            run.report = call.args;
            call.responder.resolve(nullptr);
            // Only a report with "roundTrips" ends the run here; after another one the loop goes
            // on until the channel closes.
            if (run.report.contains("roundTrips")) Application::post([] { gtk_main_quit(); });
        } else {
            return false;
        }
        return true;
    };

    // The page's acknowledgements come on its stream: answered with the sequence, or
    // refused for sequence 0.
    hooks.stream_commands = [&](Call& call) {
        if (call.name != "ssh_ack") return false;
        ++run.stream_calls;
        // Counted apart from the total, so a test can tell whether stream calls were handled off
        // the main thread.
        if (Application::on_main_thread()) ++run.stream_calls_on_main_thread;
        // A call without a sequence counts as 0 and is refused too.
        auto sequence = call.args.value("sequence", 0);
        if (sequence == 0)
            call.responder.reject("The terminal stream was interrupted.");
        else
            call.responder.resolve({{"window", call.window}, {"sequence", sequence}});
        return true;
    };

    auto created = Application::create(std::move(options), std::move(hooks));
    if (!created) {
        run.failure = created.error();
        return run;
    }
    shell = created->get();
    run.started = true;
    // A guard against a page that never reports: the run ends on the page's own events, and
    // a loaded machine may take minutes to start the web view. Removed with the run, so it
    // cannot end a later one.
    bool guard_fired = false;
    const guint guard = g_timeout_add_seconds(
        300,
        [](gpointer fired) -> gboolean {
            *static_cast<bool*>(fired) = true;
            gtk_main_quit();
            return G_SOURCE_REMOVE;
        },
        &guard_fired);
    (void)(*created)->run();
    // A guard that fired has already removed its source; removing it again would raise a GLib
    // critical, which ensure_display() made fatal.
    if (!guard_fired) g_source_remove(guard);
    // The senders use the shell and their channels, so they must finish before `created` is
    // destroyed; destroying an unjoined thread would also terminate the process.
    for (auto& sender : senders) sender.join();
    std::filesystem::remove_all(home);
    std::filesystem::remove(answer);
    std::filesystem::remove(answer.string() + "-remote");
    return run;
}

}  // namespace kestrovan::platform::testing
