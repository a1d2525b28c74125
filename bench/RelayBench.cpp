// relaybench: the relay engine as a stand-alone forwarder, and the servers and clients that measure it
// and its peers. bench/run drives it; see there for what is compared.
#include "BenchClients.h"
#include "BenchServer.h"
#include "BenchTlsServer.h"
#include "MessageCatalogue.h"
#include "PWEventLog.h"
#include "PWRelayEngine.h"
#include "TBTranslateApp.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <unistd.h>

namespace {
std::map<std::string, std::string> Options(int argc, char **argv) {
    std::map<std::string, std::string> options;
    for (int i = 2; i + 1 < argc; i += 2)
        options[argv[i]] = argv[i + 1];
    return options;
}

std::string Option(const std::map<std::string, std::string> &options, const char *name, const char *fallback) {
    const auto found = options.find(name);
    return found == options.end() ? fallback : found->second;
}

// The relay wired as the program wires it: log lines go through the real event log (in memory,
// capped, time-stamped) and texts through the real catalogue; icon changes are only counted.
// logFile: also keep the log file there (the default 2000 rows), as a user who turned it on has it.
// host and security: the destination as a profile names it (a name is looked up as for a profile).
struct RelayTarget {
    std::string Host;
    uint16_t Port;
    PWUpstreamSecurity Security;
};

int RunRelay(const RelayTarget &target, bool copy, std::size_t pipeSize, int lanes, bool plainLog,
             const std::string &logFile) {
    TBTranslateApp catalogue({});
    catalogue.LoadLanguage(QStringLiteral("English"), true);
    RegisterDefaultTexts(catalogue);
    for (const char *key : {"StartMailDeliv", "EndingMailDeliv", "MailDeliveryError"})
        if (catalogue.Translate(QLatin1String(key)).isEmpty())
            catalogue.AddDefault(QLatin1String(key), QLatin1String(key));
    PWEventLog log;
    PWLogOptions logOptions;
    if (!logFile.empty()) {
        logOptions.WriteFile = true;
        logOptions.FileName = QString::fromStdString(logFile);
    }
    log.SetOptions(logOptions);
    std::atomic<long> iconChanges{0};

    PWRelayServices services;
    std::mutex plainLock;
    std::deque<std::string> plainLines;
    if (plainLog) // to tell the event log's own cost from the relay's
        services.AddLog = [&](const std::string &line) {
            std::lock_guard<std::mutex> lock(plainLock);
            plainLines.push_back(line);
            if (plainLines.size() > 2000)
                plainLines.pop_front();
        };
    else
        services.AddLog = [&](const std::string &line) { log.AddLog(QString::fromStdString(line)); };
    services.Translate = [&](const char *key) { return catalogue.TranslateUtf8(key); };
    services.CycleIcons = [&](bool) { ++iconChanges; };
    services.SetIconIndex = [&](int) { ++iconChanges; };
    PWRelayOptions options;
    options.Splice = !copy;
    options.Lanes = lanes;
    if (pipeSize > 0)
        options.PipeSize = options.CopyBufferSize = pipeSize;
    PWRelayEngine engine(services, options);
    engine.SetListenPort(0);
    engine.SetDestination(target.Host, target.Port, target.Security);

    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr); // before the relay thread exists, so it inherits the mask
    std::string error;
    if (!engine.Start(error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    std::printf("PORT %u\n", engine.BoundPort());
    std::fflush(stdout);
    int signal = 0;
    sigwait(&stop, &signal);
    engine.Stop();
    return 0;
}

int Usage() {
    std::fprintf(
        stderr,
        "relaybench relay --to PORT [--host NAME] [--security 0|1|2] [--copy 1] [--pipe BYTES] [--lanes N] "
        "[--plain-log 1] "
        "[--log-file PATH] | server | tls-server --cert PEM --key PEM | bulk --port P --streams N --up 0|1 "
        "--seconds S [--watch PID] [--greeting 1] | latency --port P [--count N] | rate --port P --concurrency C "
        "--seconds S | exchange --port P --concurrency C --seconds S [--greeting 1] | idle [--count N]\n");
    return 2;
}
} // namespace

int main(int argc, char **argv) {
    if (argc < 2)
        return Usage();
    const std::string command = argv[1];
    const auto options = Options(argc, argv);
    auto number = [&](const char *name, const char *fallback) {
        return std::atof(Option(options, name, fallback).c_str());
    };
    const auto port = static_cast<uint16_t>(number("--port", "0"));
    if (command == "relay")
        return RunRelay({Option(options, "--host", "127.0.0.1"), static_cast<uint16_t>(number("--to", "0")),
                         UpstreamSecurityFromStored(static_cast<std::int32_t>(number("--security", "0")))},
                        number("--copy", "0") != 0, static_cast<std::size_t>(number("--pipe", "0")),
                        static_cast<int>(number("--lanes", "1")), number("--plain-log", "0") != 0,
                        Option(options, "--log-file", ""));
    if (command == "server")
        return RunBenchServer();
    if (command == "tls-server")
        return RunTlsBenchServer(Option(options, "--cert", ""), Option(options, "--key", ""));
    if (command == "bulk")
        return RunBulk(port, static_cast<int>(number("--streams", "1")), number("--up", "1") != 0,
                       number("--greeting", "0") != 0, number("--seconds", "2"),
                       static_cast<pid_t>(number("--watch", "0")));
    if (command == "latency")
        return RunLatency(port, static_cast<int>(number("--count", "20000")));
    if (command == "rate")
        return RunConnectionRate(port, static_cast<int>(number("--concurrency", "1")), number("--seconds", "2"));
    if (command == "exchange")
        return RunExchangeRate(port, static_cast<int>(number("--concurrency", "1")), number("--seconds", "2"),
                               TlsExchangeSize, number("--greeting", "0") != 0);
    if (command == "idle")
        return RunIdleMemory(static_cast<int>(number("--count", "1000")));
    return Usage();
}
