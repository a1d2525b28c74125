/*
 * Compares a version text fetched from a URL with the program's own four-part version. When the
 * text names a later version, it logs it and asks whether to open the product page. The fetch and
 * the shell open are functions handed to the constructor. CheckForNewVersion runs fetch, trim,
 * IsNewerVersion and the log line, then Offer's modal box and browser call. Any exception on that
 * path is swallowed.
 */
#include "PWVersionCheck.h"

#include "PWLog.h"
#include "PortwendBuildInfo.h"
#include "TBMessageBox.h"
#include "TBTranslateApp.h"

namespace {
constexpr int FieldCount = 4;
constexpr qsizetype MaxFieldLength = 5000;

// A field as a decimal number, blanks around it allowed; anything else gives 0.
int FieldValue(QStringView field) {
    // Only the first 5000 characters are looked at, which bounds the work on an unexpectedly long
    // answer; a value too large for int fails to convert and gives 0.
    field = field.left(MaxFieldLength);
    while (!field.isEmpty() && field.front().isSpace())
        field = field.mid(1);
    bool ok = false;
    const int value = field.toInt(&ok, 10);
    return ok ? value : 0;
}

// Strips white space and control characters from both ends.
QString TrimAnswer(const QString &answer) {
    qsizetype begin = 0, end = answer.size();
    // Code units up to 32 are spaces and control characters, so for example a trailing "\r\n" in
    // the service's answer is dropped.
    while (begin < end && answer[begin].unicode() <= 32)
        ++begin;
    while (end > begin && answer[end - 1].unicode() <= 32)
        --end;
    return answer.mid(begin, end - begin);
}
} // namespace

PWVersionCheck::PWVersionCheck(Version own, Fetch fetch, Open shellOpen)
    : Own(own), FetchUrl(std::move(fetch)), ShellOpen(std::move(shellOpen)) {}

PWVersionCheck::Version PWVersionCheck::OwnVersion() {
    return {PortwendBuild::VersionMajor, PortwendBuild::VersionMinor, PortwendBuild::VersionRelease,
            PortwendBuild::VersionBuild};
}

bool PWVersionCheck::IsNewerVersion(const QString &text) const {
    const QStringList parts = text.split(QLatin1Char('.'));
    for (int k = 0; k < FieldCount; ++k) {
        const int field = k < parts.size() ? FieldValue(parts[k]) : 0;
        if (field != Own[k])
            return field > Own[k];
    }
    return false;
}

void PWVersionCheck::CheckForNewVersion(bool checkForUpdates, const QString &versionUrl, const QString &productPage) {
    if (!checkForUpdates)
        return;
    try {
        const QString version = TrimAnswer(FetchUrl(versionUrl));
        if (version.isEmpty() || !IsNewerVersion(version))
            return;
        AddLog(Translate(QStringLiteral("NewVersionAvalible")) + QStringLiteral(": v") + version);
        Offer(version, productPage);
    } catch (...) {
        // The check is a courtesy: a failure leaves no trace.
    }
}

void PWVersionCheck::Offer(const QString &version, const QString &productPage) {
    const TBMessageRequest question{Translate(QStringLiteral("NewVersionAvalible")) + QStringLiteral(" (v") + version +
                                        QStringLiteral("),\n") + Translate(QStringLiteral("NewVersionDirect")),
                                    Translate(QStringLiteral("NewVersionDirectTitle")), TBMessageButtons::YesNoCancel,
                                    TBMessageButton::Yes};
    // No, Cancel and a box nobody can answer (which reads as Cancel) all leave without opening
    // anything.
    if (TBMessageBox::Show(question) != TBMessageButton::Yes)
        return;
    if (!ShellOpen(productPage))
        TBMessageBox::Show({Translate(QStringLiteral("WebBrowserError")), Translate(QStringLiteral("Error")),
                            TBMessageButtons::Ok, TBMessageButton::Ok});
}
