// The Linux back end against a real sound server: a private PulseAudio
// daemon with a null sink, started in a temporary runtime directory by the
// test and stopped by it (skipped when no daemon is installed), and the same
// effect with no server at all.
#include "effects/voice/aec_nr_effect.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace qortech {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::optional<std::string> FindProgram(const char* name)
{
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    for (size_t start = 0; start <= dirs.size();) {
        const size_t end = std::min(dirs.find(':', start), dirs.size());
        const fs::path candidate = fs::path(dirs.substr(start, end - start)) / name;
        if (!candidate.parent_path().empty() && access(candidate.c_str(), X_OK) == 0)
            return candidate.string();
        start = end + 1;
    }
    return std::nullopt;
}

// Points the client library of this process at one server address for the
// scope, and puts the previous settings back.
class ServerAddress {
public:
    explicit ServerAddress(const std::string& address)
    {
        for (const char* name : {"PULSE_SERVER", "PULSE_CLIENTCONFIG"}) {
            const char* old = std::getenv(name);
            saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        }
        setenv("PULSE_SERVER", address.c_str(), 1);
        setenv("PULSE_CLIENTCONFIG", "/dev/null", 1);
    }
    ~ServerAddress()
    {
        for (const auto& [name, value] : saved_)
            value ? setenv(name, value->c_str(), 1) : unsetenv(name);
    }

private:
    std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

// Whether a server listens on the socket at path.
bool Accepts(const std::string& path)
{
    sockaddr_un addr{};
    if (path.size() >= sizeof addr.sun_path)
        return false;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const bool ok = connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    return ok;
}

// A PulseAudio daemon of its own with one null sink as the default sink,
// in a temporary directory removed afterwards; nothing else is loaded.
class PrivateServer {
public:
    PrivateServer(uint32_t rate, uint32_t channels, const char* format)
    {
        const auto daemon = FindProgram("pulseaudio");
        if (!daemon)
            return;
        char pattern[] = "/tmp/qortech64-pulse-XXXXXX";
        if (!mkdtemp(pattern))
            return;
        dir_ = pattern;
        for (const char* sub : {"run", "home", "config"})
            fs::create_directories(dir_ / sub);
        socket_ = (dir_ / "native").string();

        const std::vector<std::string> env = {
            "PATH=/usr/bin:/bin", "HOME=" + (dir_ / "home").string(), "XDG_RUNTIME_DIR=" + (dir_ / "run").string(),
            "XDG_CONFIG_HOME=" + (dir_ / "config").string(), "PULSE_RUNTIME_PATH=" + (dir_ / "run").string()};
        const std::vector<std::string> args = {
            *daemon,
            "-n",
            "--daemonize=no",
            "--exit-idle-time=-1",
            "--use-pid-file=no",
            "--disable-shm=yes",
            "--realtime=no",
            "--high-priority=no",
            "--log-target=stderr",
            // The sink before the socket, so that a client that can connect
            // finds the sink.
            "-L",
            "module-null-sink sink_name=qortest rate=" + std::to_string(rate) +
                " channels=" + std::to_string(channels) + " format=" + format,
            "-L",
            "module-native-protocol-unix socket=" + socket_ + " auth-anonymous=1",
        };
        std::vector<char*> argv, envp;
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        for (const auto& e : env)
            envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const std::string log = (dir_ / "log").string();
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        if (posix_spawn(&pid_, daemon->c_str(), &actions, nullptr, argv.data(), envp.data()) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        installed_ = true;
        // Ready once its socket takes connections (it starts in a few
        // milliseconds; a loaded machine can take longer).
        for (int i = 0; pid_ > 0 && i < 500 && !Accepts(socket_); ++i) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                break;
            }
            std::this_thread::sleep_for(10ms);
        }
    }
    ~PrivateServer()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
        if (!dir_.empty()) {
            std::error_code ec;
            fs::remove_all(dir_, ec);
        }
    }
    PrivateServer(const PrivateServer&) = delete;
    PrivateServer& operator=(const PrivateServer&) = delete;

    bool installed() const { return installed_; }
    bool running() const { return pid_ > 0 && Accepts(socket_); }
    std::string address() const { return "unix:" + socket_; }
    std::string log() const
    {
        std::string text;
        if (FILE* f = std::fopen((dir_ / "log").c_str(), "r")) {
            char buf[512];
            while (size_t n = std::fread(buf, 1, sizeof buf, f))
                text.append(buf, n);
            std::fclose(f);
        }
        return text;
    }

private:
    fs::path dir_;
    std::string socket_;
    pid_t pid_ = -1;
    bool installed_ = false;
};

// The server's record streams, as its command-line client lists them (null
// when that client is not installed).
std::optional<std::string> RecordStreams()
{
    if (!FindProgram("pactl"))
        return std::nullopt;
    std::string text;
    if (FILE* p = popen("pactl list source-outputs 2>/dev/null", "r")) {
        char buf[512];
        while (size_t n = std::fread(buf, 1, sizeof buf, p))
            text.append(buf, n);
        pclose(p);
    }
    return text;
}

size_t Occurrences(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// Waits until the server lists `count` record streams.
bool StreamsBecome(size_t count)
{
    for (int i = 0; i < 200; ++i) {
        const auto streams = RecordStreams();
        if (!streams || Occurrences(*streams, "Source Output #") == count)
            return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

TEST(PulsePlatform, OpensTheDefaultSinksMonitorCorkedInFloatAndReleasesIt)
{
    struct Case {
        uint32_t rate, channels;
        const char* format;
        uint32_t effectRate;
    } cases[] = {{44100, 2, "s16le", 48000}, {48000, 6, "float32le", 32000}};
    for (const Case& c : cases) {
        PrivateServer server(c.rate, c.channels, c.format);
        if (!server.installed())
            GTEST_SKIP() << "skipped: no PulseAudio daemon installed";
        ASSERT_TRUE(server.running()) << server.log();
        ServerAddress address(server.address());
        {
            QorTech_AECNR fx;
            ASSERT_TRUE(fx.Init(2, c.effectRate));
            const voice::EchoReference* ref = fx.echoReference();
            ASSERT_NE(ref, nullptr);
            EXPECT_TRUE(ref->captureOpen()) << std::hex << ref->openStatus();
            // One attempt on an idle machine; a loaded one (parallel tests,
            // sanitizers) can overrun the 100 ms bound of the first.
            EXPECT_GE(ref->attempts(), 1);
            EXPECT_EQ(ref->mixRate(), c.rate);
            EXPECT_EQ(ref->mixChannels(), c.channels);
            EXPECT_TRUE(ref->converter().configured());
            EXPECT_EQ(ref->converter().inputRate(), c.rate);
            EXPECT_EQ(ref->converter().outputRate(), c.effectRate);
            if (const auto streams = RecordStreams()) {
                EXPECT_EQ(Occurrences(*streams, "Source Output #"), 1u) << *streams;
                EXPECT_NE(streams->find("Corked: yes"), std::string::npos) << *streams;
                const std::string spec = "float32le " + std::to_string(c.channels) + "ch " + std::to_string(c.rate) +
                                         "Hz";
                EXPECT_NE(streams->find(spec), std::string::npos) << *streams;
            }
            // The next Init opens a new stream and releases the old one.
            ASSERT_TRUE(fx.Init(2, 44100));
            EXPECT_TRUE(fx.echoReference()->captureOpen());
            EXPECT_TRUE(StreamsBecome(1));
        }
        EXPECT_TRUE(StreamsBecome(0)) << "the monitor stream outlived the effect";
    }
}

TEST(PulsePlatform, NoServerMeansOneAttemptAndAPassThroughEffect)
{
    char pattern[] = "/tmp/qortech64-pulse-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    // Removed however the test ends.
    struct Remove {
        const char* dir;
        ~Remove()
        {
            std::error_code ec;
            fs::remove_all(dir, ec);
        }
    } remove{pattern};
    {
        ServerAddress address(std::string("unix:") + pattern + "/nothing-here");
        QorTech_AECNR fx;
        ASSERT_TRUE(fx.Init(2, 48000));
        const voice::EchoReference* ref = fx.echoReference();
        ASSERT_NE(ref, nullptr);
        EXPECT_FALSE(ref->captureOpen());
        EXPECT_EQ(ref->attempts(), 1);
        // Without the client library the bridge stops as early.
        EXPECT_TRUE(ref->openStatus() == voice::kStatusServiceNotRunning ||
                    ref->openStatus() == voice::kStatusModuleNotFound)
            << std::hex << ref->openStatus();
        EXPECT_FALSE(ref->converter().configured());
    }
}

} // namespace
} // namespace qortech
