#include "tests/apps/zyt-tunnel/process.h"

#include "tests/support/wait.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <array>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace zyt::test {

namespace {

Descriptor memoryFile()
{
    Descriptor file(memfd_create("output", MFD_CLOEXEC));
    fcntl(file.get(), F_SETFL, O_APPEND);
    return file;
}

std::string contents(const Descriptor& file)
{
    std::string text;
    std::array<char, 4096> block;
    for (ssize_t size = 0; (size = pread(file.get(), block.data(), block.size(), std::ssize(text))) > 0;)
        text.append(block.data(), static_cast<size_t>(size));
    return text;
}

} // namespace

TunnelProcess::TunnelProcess(const Arguments& arguments) : out_(memoryFile()), err_(memoryFile())
{
    std::vector<const char*> argv{TUNNEL_PROGRAM};
    for (const std::string& argument : arguments)
        argv.push_back(argument.c_str());
    argv.push_back(nullptr);

    pid_ = fork();
    if (pid_ < 0)
        throw std::system_error(errno, std::generic_category(), "fork");
    if (pid_ == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        dup2(out_.get(), STDOUT_FILENO);
        dup2(err_.get(), STDERR_FILENO);
        execv(argv[0], const_cast<char* const*>(argv.data()));
        _exit(127);
    }
}

TunnelProcess::~TunnelProcess()
{
    if (!status_) {
        signal(SIGTERM);
        EXPECT_EQ(status(), 0);
    }
    if (testing::Test::HasFailure() || std::uncaught_exceptions() > 0) {
        const std::string said = out();
        std::cerr << "The tunnel's last words:\n"
                  << said.substr(said.size() - std::min<size_t>(said.size(), 3000)) << err();
    }
}

int TunnelProcess::status()
{
    if (!status_) {
        int raw = 0;
        if (!eventually([&] { return waitpid(pid_, &raw, WNOHANG) == pid_; })) {
            signal(SIGKILL);
            waitpid(pid_, &raw, 0);
        }
        status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : -WTERMSIG(raw);
    }
    return *status_;
}

void TunnelProcess::signal(int number) const
{
    kill(pid_, number);
}

void TunnelProcess::stopAndContinue() const
{
    signal(SIGSTOP);
    siginfo_t stopped{};
    waitid(P_PID, pid_, &stopped, WSTOPPED | WEXITED | WNOWAIT);
    signal(SIGCONT);
}

std::string TunnelProcess::out() const
{
    return contents(out_);
}

std::string TunnelProcess::err() const
{
    return contents(err_);
}

size_t TunnelProcess::count(const std::string& text) const
{
    const std::string said = out();
    size_t times = 0;
    for (size_t at = said.find(text); at != std::string::npos; at = said.find(text, at + 1))
        ++times;
    return times;
}

bool TunnelProcess::says(const std::string& text, size_t times) const
{
    return eventually([&] { return count(text) >= times; });
}

Address TunnelProcess::address() const
{
    if (!says("Waiting for connection..."))
        throw std::runtime_error("the tunnel does not listen");

    // A table can skip a row while other processes open and close sockets.
    const std::string table = count("LISTEN type=tcp") > 0 ? "tcp" : "udp";
    uint16_t port = 0;
    if (!eventually([&] { return (port = boundPort(table)) != 0; }))
        throw std::runtime_error("the tunnel has no port");
    return Address::loopback(AF_INET, port);
}

uint16_t TunnelProcess::boundPort(const std::string& table) const
{
    std::set<std::string> sockets;
    for (const auto& entry : std::filesystem::directory_iterator(procPath("fd"))) {
        std::error_code closedMeanwhile;
        sockets.insert(std::filesystem::read_symlink(entry, closedMeanwhile));
    }

    constexpr size_t LOCAL_ADDRESS = 1;
    constexpr size_t INODE = 9;
    std::ifstream rows(procPath("net/" + table));
    for (std::string row; std::getline(rows, row);) {
        std::istringstream words(row);
        std::array<std::string, INODE + 1> column;
        for (std::string& word : column)
            words >> word;
        if (sockets.contains("socket:[" + column[INODE] + ']'))
            return std::stoi(column[LOCAL_ADDRESS].substr(column[LOCAL_ADDRESS].find(':') + 1), nullptr, 16);
    }
    return 0;
}

size_t TunnelProcess::descriptors() const
{
    return std::distance(std::filesystem::directory_iterator(procPath("fd")), {});
}

long TunnelProcess::figure(const std::string& name) const
{
    std::ifstream lines(procPath("status"));
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with(name + ':'))
            return std::stol(line.substr(name.size() + 1));
    }
    throw std::runtime_error("the tunnel has no " + name);
}

rlim_t TunnelProcess::limit(decltype(RLIMIT_NOFILE) resource, rlim_t value) const
{
    rlimit before{};
    EXPECT_EQ(prlimit(pid_, resource, nullptr, &before), 0);
    const rlimit wanted{value, before.rlim_max};
    EXPECT_EQ(prlimit(pid_, resource, &wanted, nullptr), 0);
    return before.rlim_cur;
}

} // namespace zyt::test
