/*
 * Sets up an sshd with one generated login key and a known-hosts file that names the server's own
 * key, then hands out what each kind of client needs to log in: connect options for the engine and
 * an argument list for the OpenSSH client. The constructor does the set-up and the other methods
 * read what it left, so check running() before using them.
 */
#include "bench_server.hpp"

#include <fstream>

#include "kestrovan/ssh/known_hosts.hpp"
#include "kestrovan/ssh/testing/client_tools.hpp"

namespace kestrovan_ssh::bench {

BenchServer::BenchServer(std::vector<std::string> extra_config)
    : server_(testing::SshdConfig{{"ed25519"}, std::move(extra_config)}) {
    if (!server_.running()) return;
    key_ = server_.generate_key("ed25519");
    server_.authorize(key_.public_line);
    known_hosts_ = server_.folder() / "bench-known-hosts.json";
    KnownHosts table;
    // Host and port here must match those options() sets, or the entry would not apply to the
    // connection.
    table.hosts[host_entry_key("127.0.0.1", server_.port())] =
        HostKey{"ssh-ed25519", server_.host_fingerprint("ed25519")};
    std::ofstream(known_hosts_) << serialize_known_hosts(table);
}

ConnectOptions BenchServer::options() const {
    ConnectOptions options;
    options.host = "127.0.0.1";
    options.port = server_.port();
    options.username = testing::kTestUser;
    SecretBytes key;
    key.append(key_.private_text);
    options.authentication.form = Authentication::Key{std::move(key), SecretString()};
    options.known_hosts = known_hosts_;
    options.columns = 80;
    options.rows = 24;
    return options;
}

std::vector<std::string> BenchServer::openssh(const std::string& command, bool pty) const {
    std::vector<std::string> args = testing::openssh_client(server_.port(), key_.private_path);
    if (pty) args.push_back("-tt");
    args.push_back(std::string(testing::kTestUser) + "@127.0.0.1");
    args.push_back(command);
    return args;
}

std::string BenchServer::last_ciphers() const {
    std::string log = server_.log();
    auto at = log.rfind("kex: server->client cipher: ");
    if (at == std::string::npos) return "unknown";
    at += std::string("kex: server->client cipher: ").size();
    // With no space or newline after the name, the count becomes huge and substr runs to the log's
    // end.
    return log.substr(at, log.find_first_of(" \n", at) - at);
}

}  // namespace kestrovan_ssh::bench
