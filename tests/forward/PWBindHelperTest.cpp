// The mail-port helper gives an ordinary user's relay port 25. Each case runs in a child process that
// left root for nobody, in a network namespace of its own: port 25 is free there and nothing outside
// is touched. The helper is a copy of the built one, with or without its file capability.
#include "PWBindHelper.h"
#include "PWRelayEngine.h"
#include "RelayTestKit.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <grp.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace RelayTestKit;
namespace fs = std::filesystem;

namespace {
// The user and group ID the child takes after leaving root.
constexpr uid_t Nobody = 65534;
const std::string BuiltHelper = PORTWEND_BINARY_DIR "/portwend-bind";

// Returns the first of the two setcap paths that is executable, or an empty string if neither is.
std::string SetcapTool() {
    for (const char *path : {"/usr/sbin/setcap", "/sbin/setcap"})
        if (access(path, X_OK) == 0)
            return path;
    return {};
}

// Why the helper cannot be tried here; empty when it can.
std::string Unavailable() {
    if (geteuid() != 0)
        return "needs root to grant the file capability and to leave root for another user (CI runs as root)";
    if (SetcapTool().empty())
        return "setcap (libcap2-bin) is missing";
    if (access(BuiltHelper.c_str(), X_OK) != 0)
        return "portwend-bind is not built";
    return {};
}

// A copy of the helper that nobody may run, in a folder of its own.
class HelperCopy {
public:
    // mkdtemp fills in the X's of the pattern in place. The folder and the copy get mode 0755 so
    // that the unprivileged child can enter and run it. Granted records whether setcap exited with
    // status 0, and the destructor removes the folder together with the copy.
    explicit HelperCopy(bool capable) {
        char pattern[] = "/tmp/pwbind-XXXXXX";
        Folder = mkdtemp(pattern);
        chmod(Folder.c_str(), 0755);
        Path = Folder + "/portwend-bind";
        fs::copy_file(BuiltHelper, Path);
        chmod(Path.c_str(), 0755);
        if (capable)
            Granted = std::system((SetcapTool() + " cap_net_bind_service=+ep " + Path).c_str()) == 0;
    }
    ~HelperCopy() { fs::remove_all(Folder); }
    std::string Folder, Path;
    bool Granted = false;
};

bool LoopbackUp() {
    Fd control(socket(AF_INET, SOCK_DGRAM, 0));
    ifreq request{};
    std::snprintf(request.ifr_name, IFNAMSIZ, "lo");
    request.ifr_flags = IFF_UP | IFF_LOOPBACK | IFF_RUNNING;
    return ioctl(control.Get(), SIOCSIFFLAGS, &request) == 0;
}

// Runs check in a child that is nobody in a network of its own; its failure text, empty on success.
std::string AsNobodyInOwnNetwork(const std::function<std::string()> &check) {
    // The pipe carries the child's failure text back to the parent.
    int ends[2];
    if (pipe(ends) != 0)
        return "no pipe";
    const pid_t child = fork();
    if (child == 0) {
        close(ends[0]);
        std::string failure;
        // The order matters: unshare needs root, so the namespace is made first. setgroups and
        // setgid come before setuid, because once the user is nobody they can no longer be
        // changed.
        if (unshare(CLONE_NEWNET) != 0 || !LoopbackUp())
            failure = "no network namespace";
        else if (setgroups(0, nullptr) != 0 || setgid(Nobody) != 0 || setuid(Nobody) != 0)
            failure = "could not become nobody";
        else
            failure = check();
        // _exit skips the atexit handlers and test state inherited from the parent. The exit code
        // is 1 only when the write failed.
        const ssize_t written = write(ends[1], failure.data(), failure.size());
        _exit(written < 0 ? 1 : 0);
    }
    close(ends[1]);
    Fd reader(ends[0]);
    std::string failure(8192, '\0');
    // A single read of up to 8192 bytes; a negative result is clamped to zero length.
    failure.resize(static_cast<std::size_t>(std::max<ssize_t>(0, read(reader.Get(), failure.data(), failure.size()))));
    int status = 0;
    waitpid(child, &status, 0);
    // A child that did not exit normally, such as one killed by a signal, counts as a failure even
    // when its text is empty.
    if (!WIFEXITED(status))
        return "the child died";
    return failure;
}

// Binds a TCP socket to the mail port on every IPv4 address. It returns 0 on success or errno
// otherwise; EACCES shows the child lacks the right to bind it.
int DirectBindError() {
    Fd probe(socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(PWBindHelper::MailPort);
    return bind(probe.Get(), reinterpret_cast<const sockaddr *>(&any), sizeof any) == 0 ? 0 : errno;
}

// Passes only if exactly the 11 greeting bytes arrive within 10 s.
bool Greets(const std::string &address, uint16_t port) {
    Fd client = Connect(address, port);
    return client.Valid() && ReadExactly(client.Get(), 11, 10s) == "220 ready\r\n";
}

TestServer::Behaviour Greeter() {
    return [](Fd &connection) { SendAll(connection.Get(), "220 ready\r\n"); };
}

// The recorder's services, with BindHelper pointed at the copy under test.
PWRelayServices WithHelper(Recorder &recorder, const std::string &helper) {
    PWRelayServices services = recorder.Services();
    services.BindHelper = helper;
    return services;
}
} // namespace

TEST(BindHelper, GivesAnOrdinaryUserPort25AlsoOnAPortChangeBackTo25) {
    if (const std::string reason = Unavailable(); !reason.empty())
        GTEST_SKIP() << reason;
    HelperCopy helper(true);
    ASSERT_TRUE(helper.Granted) << "setcap failed on " << helper.Path;
    const std::string failure = AsNobodyInOwnNetwork([&]() -> std::string {
        if (DirectBindError() != EACCES)
            return "this child may bind port 25 itself";
        Recorder recorder;
        PWRelayEngine engine(WithHelper(recorder, helper.Path));
        TestServer server(Greeter());
        engine.SetDestination("127.0.0.1", server.Port());
        std::string error;
        // Port 0 lets the system choose a free port, which must not be 25, so the later switch to
        // 25 is a real port change.
        engine.SetListenPort(0);
        if (!engine.Start(error) || engine.BoundPort() == PWBindHelper::MailPort)
            return "a free port first: " + error;
        engine.SetListenPort(PWBindHelper::MailPort);
        if (!engine.Start(error))
            return "port 25 through the helper: " + error;
        if (engine.BoundPort() != PWBindHelper::MailPort)
            return "bound " + std::to_string(engine.BoundPort());
        // The relay on port 25 must answer on both the IPv4 and the IPv6 loopback.
        if (!Greets("127.0.0.1", PWBindHelper::MailPort) || !Greets("::1", PWBindHelper::MailPort))
            return "no relay on port 25 of 127.0.0.1 and ::1";
        return {};
    });
    EXPECT_EQ(failure, "");
}

TEST(BindHelper, WithoutItsCapabilityTheRefusalSaysWhatToRun) {
    if (const std::string reason = Unavailable(); !reason.empty())
        GTEST_SKIP() << reason;
    HelperCopy helper(false);
    const std::string failure = AsNobodyInOwnNetwork([&]() -> std::string {
        Recorder recorder;
        PWRelayEngine engine(WithHelper(recorder, helper.Path));
        engine.SetListenPort(PWBindHelper::MailPort);
        std::string error;
        if (engine.Start(error))
            return "started without the capability";
        const std::string command = "sudo setcap cap_net_bind_service=+ep " + helper.Path;
        // The size check comes first so that compare is never given a starting position beyond the
        // end of error.
        if (error.size() < command.size() || error.compare(error.size() - command.size(), command.size(), command))
            return "the refusal does not end with the command: " + error;
        return {};
    });
    EXPECT_EQ(failure, "");
}

TEST(BindHelper, RunsOnlyWithAUnixSocket) {
    if (access(BuiltHelper.c_str(), X_OK) != 0)
        GTEST_SKIP() << "portwend-bind is not built";
    // The arguments are empty text, the descriptors of stdin and stdout, text that is not a
    // number, and a large number. None of them names a Unix socket, and stderr is discarded.
    for (const char *argument : {"", "0", "1", "3x", "99999"}) {
        SCOPED_TRACE(argument);
        const std::string command = BuiltHelper + " '" + argument + "' 2>/dev/null";
        const int status = std::system(command.c_str());
        // WIFEXITED rules out a death by signal before the status is read as 2.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status;
    }
}
