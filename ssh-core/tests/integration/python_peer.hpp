// A peer written in Python (paramiko) as a child process, stopped when this goes. The
// script writes the port it listens on to `port_file` once it is ready.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "kestrovan/ssh/testing/process.hpp"

namespace kestrovan_ssh::testing {

inline constexpr const char* kPython = "/usr/bin/python3";

inline bool paramiko_available() {
    return run_command({kPython, "-c", "import paramiko"}).status == 0;
}

class PythonPeer {
  public:
    PythonPeer(const std::filesystem::path& port_file, std::vector<std::string> arguments)
        : port_file_(port_file) {
        std::filesystem::remove(port_file_);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(kPython));
        for (auto& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::execv(kPython, argv.data());
            ::_exit(127);
        }
        // The port file appears once the peer listens; a peer that died says so.
        for (int waited = 0; waited < 600 && !std::filesystem::exists(port_file_); ++waited) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        std::ifstream(port_file_) >> port_;
    }
    ~PythonPeer() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    PythonPeer(const PythonPeer&) = delete;
    PythonPeer& operator=(const PythonPeer&) = delete;

    std::uint16_t port() const { return port_; }

  private:
    std::filesystem::path port_file_;
    pid_t pid_ = -1;
    std::uint16_t port_ = 0;
};

}  // namespace kestrovan_ssh::testing
