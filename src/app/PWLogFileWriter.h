#pragma once
#include <QByteArray>
#include <QString>

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

// The one owner of the log file (and of the echo stream): lines handed over from any thread are
// written by a thread of its own, so no caller ever waits on the disk or on a full pipe.
//
// The file holds the newest MaxRows lines, oldest first, each ended by CR LF. Lines of earlier runs
// keep their bytes (whatever their encoding); a line may have ended in CR LF, LF or a lone CR. The
// file is read once and again only when someone else changed it, and rewritten whole (atomically,
// without a sync) at most once per RewriteInterval with every line that arrived meanwhile.
// A file that cannot be read or written only misses the lines of that rewrite; nothing is reported.
// The file is the user's alone: a link at its name, or a file of another user, is never adopted (it
// stays untouched and is reported once); the file is rewritten with mode 0600 whatever the umask.
class PWLogFileWriter {
public:
    enum class Refusal { Link, OtherOwner };
    // Called on the writer thread, once for each file name that is refused.
    using RefusalReport = std::function<void(const QString &path, Refusal why)>;

    struct Target {
        QString FileName; // empty: no file
        qsizetype MaxRows = 0;
        bool CreateFolder = false; // the program's own state folder may not exist yet
    };

    static constexpr std::chrono::milliseconds RewriteInterval{500};
    static constexpr std::chrono::milliseconds GatherWindow{20};

    PWLogFileWriter() = default;
    ~PWLogFileWriter(); // writes what is still queued, then ends the thread
    PWLogFileWriter(const PWLogFileWriter &) = delete;
    PWLogFileWriter &operator=(const PWLogFileWriter &) = delete;

    // Any thread; never blocks on the disk. toFile: the line belongs in the file given by SetTarget.
    void Hand(QByteArray line, bool toFile, bool toEcho);
    void SetTarget(Target target);
    void SetEcho(std::FILE *stream);
    void SetRefusalReport(RefusalReport report);
    // Waits until every line handed over so far has been echoed and written (or failed to be).
    void Flush();

private:
    struct Line {
        QByteArray Bytes;
        bool ToFile;
        bool ToEcho;
    };
    struct FileIdentity {
        dev_t Device = 0;
        ino_t Inode = 0;
        off_t Size = -1;
        qint64 ModifiedNs = 0;
        friend bool operator==(const FileIdentity &, const FileIdentity &) = default;
    };

    void StartThreadLocked();
    void Run();
    void Echo(const std::vector<Line> &batch, std::FILE *stream) const;
    void Rewrite(const Target &target, std::vector<QByteArray> &unsaved, const RefusalReport &report);
    bool Reload(const QString &path);
    static FileIdentity IdentityOf(const QString &path);
    static std::optional<Refusal> RefusalFor(const QString &path);

    std::mutex Lock;
    std::condition_variable Wake;
    std::condition_variable Done;
    std::deque<Line> Queue;
    quint64 Handed = 0;
    quint64 Finished = 0;
    bool Stopping = false;
    bool FlushWanted = false;
    Target CurrentTarget;
    std::FILE *EchoStream = nullptr;
    RefusalReport ReportRefusal;
    std::thread Thread;

    // Owned by the writer thread alone.
    QString LoadedPath;
    FileIdentity LoadedIdentity;
    std::deque<QByteArray> FileLines;
    QString RefusedPath; // the file name last reported as refused
};
