#include "PWLogFileWriter.h"

#include "TBFileAccess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace {
// An existing log file above this is not one of ours; it is left alone.
constexpr qint64 MaxLogFileBytes = 64 * 1024 * 1024;

// Lines as a text-file reader of the original platform saw them: CR LF, LF and a lone CR each end one.
std::deque<QByteArray> SplitLines(const QByteArray &bytes) {
    std::deque<QByteArray> lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (bytes[i] != '\n' && bytes[i] != '\r')
            continue;
        lines.push_back(bytes.mid(start, i - start));
        if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    if (start < bytes.size())
        lines.push_back(bytes.mid(start));
    return lines;
}
} // namespace

PWLogFileWriter::~PWLogFileWriter() {
    {
        std::lock_guard guard(Lock);
        Stopping = true;
    }
    Wake.notify_all();
    if (Thread.joinable())
        Thread.join();
}

void PWLogFileWriter::StartThreadLocked() {
    if (!Thread.joinable())
        Thread = std::thread([this] { Run(); });
}

void PWLogFileWriter::Hand(QByteArray line, bool toFile, bool toEcho) {
    std::lock_guard guard(Lock);
    const bool wasIdle = Queue.empty();
    Queue.push_back({std::move(line), toFile, toEcho});
    ++Handed;
    StartThreadLocked();
    if (wasIdle)
        Wake.notify_one(); // later lines join the batch the writer is gathering
}

void PWLogFileWriter::SetTarget(Target target) {
    std::lock_guard guard(Lock);
    CurrentTarget = std::move(target);
}

void PWLogFileWriter::SetEcho(std::FILE *stream) {
    std::lock_guard guard(Lock);
    EchoStream = stream;
}

void PWLogFileWriter::SetRefusalReport(RefusalReport report) {
    std::lock_guard guard(Lock);
    ReportRefusal = std::move(report);
}

void PWLogFileWriter::Flush() {
    std::unique_lock lock(Lock);
    if (Finished == Handed)
        return;
    const quint64 wanted = Handed;
    FlushWanted = true;
    Wake.notify_all();
    Done.wait(lock, [&] { return Finished >= wanted; });
}

void PWLogFileWriter::Run() {
    std::vector<QByteArray> unsaved; // file lines not yet in the file
    auto nextRewrite = std::chrono::steady_clock::now();
    std::unique_lock lock(Lock);
    const auto hurried = [this] { return Stopping || FlushWanted; };
    while (true) {
        const auto hasWork = [&] { return !Queue.empty() || hurried(); };
        if (unsaved.empty())
            Wake.wait(lock, hasWork);
        else
            Wake.wait_until(lock, nextRewrite, hasWork);
        if (!Queue.empty() && !hurried())
            Wake.wait_for(lock, GatherWindow, hurried); // let a burst of lines become one batch
        std::vector<Line> batch(std::make_move_iterator(Queue.begin()), std::make_move_iterator(Queue.end()));
        Queue.clear();
        const quint64 taken = Handed;
        const Target target = CurrentTarget;
        const RefusalReport report = ReportRefusal;
        std::FILE *echo = EchoStream;
        const bool finishing = hurried();
        lock.unlock();

        Echo(batch, echo);
        for (Line &line : batch)
            if (line.ToFile)
                unsaved.push_back(std::move(line.Bytes));
        const auto now = std::chrono::steady_clock::now();
        if (!unsaved.empty() && (finishing || now >= nextRewrite)) {
            Rewrite(target, unsaved, report);
            unsaved.clear();
            nextRewrite = now + RewriteInterval;
        }

        lock.lock();
        if (unsaved.empty()) {
            Finished = taken;
            if (Queue.empty())
                FlushWanted = false;
            Done.notify_all();
        }
        if (Stopping && Queue.empty() && unsaved.empty())
            return;
    }
}

void PWLogFileWriter::Echo(const std::vector<Line> &batch, std::FILE *stream) const {
    if (!stream)
        return;
    bool wrote = false;
    for (const Line &line : batch) {
        if (!line.ToEcho)
            continue;
        std::fwrite(line.Bytes.constData(), 1, size_t(line.Bytes.size()), stream);
        std::fputc('\n', stream);
        wrote = true;
    }
    if (wrote)
        std::fflush(stream);
}

PWLogFileWriter::FileIdentity PWLogFileWriter::IdentityOf(const QString &path) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return {};
    return {info.st_dev, info.st_ino, info.st_size, qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
}

// Takes the file's lines as they are now; false when the file exists but cannot be used.
bool PWLogFileWriter::Reload(const QString &path) {
    TBReadResult file = TBReadFile(path, MaxLogFileBytes);
    if (file.Status != TBReadStatus::Ok && file.Status != TBReadStatus::Missing)
        return false;
    FileLines = SplitLines(file.Bytes);
    LoadedPath = path;
    LoadedIdentity = IdentityOf(path);
    return true;
}

// Only a file of our own at the name itself, or none yet: a link is never followed (it may lead to any
// file the user can write), and another user's file is neither read into the log nor replaced.
std::optional<PWLogFileWriter::Refusal> PWLogFileWriter::RefusalFor(const QString &path) {
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return std::nullopt;
    if (S_ISLNK(info.st_mode))
        return Refusal::Link;
    if (info.st_uid != ::geteuid())
        return Refusal::OtherOwner;
    return std::nullopt;
}

void PWLogFileWriter::Rewrite(const Target &target, std::vector<QByteArray> &unsaved, const RefusalReport &report) {
    if (target.FileName.isEmpty())
        return;
    const QString path = QFileInfo(target.FileName).absoluteFilePath();
    if (target.CreateFolder)
        QDir().mkpath(QFileInfo(path).absolutePath());
    if (const std::optional<Refusal> refusal = RefusalFor(path)) {
        LoadedPath.clear();
        if (std::exchange(RefusedPath, path) != path && report)
            report(path, *refusal);
        return;
    }
    RefusedPath.clear();
    if ((path != LoadedPath || IdentityOf(path) != LoadedIdentity) && !Reload(path)) {
        LoadedPath.clear();
        return; // these lines miss the file rather than replace its history
    }
    for (QByteArray &line : unsaved)
        FileLines.push_back(std::move(line));
    const size_t cap = size_t(std::max<qsizetype>(target.MaxRows, 0));
    while (FileLines.size() > cap)
        FileLines.pop_front();
    QByteArray bytes;
    for (const QByteArray &line : FileLines)
        bytes += line + "\r\n";
    TBReplaceOptions options;
    options.Sync = false; // a log line is not worth a wait for the disk
    options.KeepMode = false;
    options.FollowLinks = false;
    if (TBReplaceFile(path, bytes, options))
        LoadedIdentity = IdentityOf(path);
    else
        LoadedPath.clear(); // read it again next time
}
