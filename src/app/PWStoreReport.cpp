/*
 * Turns a settings store's reported problem into translated text. For builds the title and text
 * shown when the file could not be fully used. SettingsNotSavedLine builds the line for a failed
 * save. Both share the helpers that word the reason and say where the original file went.
 */
#include "PWStoreReport.h"

#include "TBRegistryFileStore.h"
#include "TBTranslateApp.h"

namespace {
QString T(const char *key) {
    return Translate(QLatin1String(key));
}

const char *ReasonKey(TBStoreProblem problem) {
    switch (problem) {
    case TBStoreProblem::Unreadable:
        return "StoreUnreadable";
    case TBStoreProblem::NotRegularFile:
        return "StoreNotAFile";
    case TBStoreProblem::TooLarge:
        return "StoreTooLarge";
    case TBStoreProblem::NotSettings:
        return "StoreNotSettings";
    case TBStoreProblem::PartlyUnreadable:
    case TBStoreProblem::None:
        break;
    }
    // PartlyUnreadable falls through to the partly-read wording. None also lands there, but For
    // returns before asking.
    return "StorePartlyRead";
}

QString Reason(const TBRegistryFileStore &store) {
    QString reason = T(ReasonKey(store.Problem()));
    if (!store.ProblemDetail().isEmpty())
        reason += QStringLiteral(": ") + store.ProblemDetail();
    return reason;
}

QString WhereTheOriginalIs(const TBRegistryFileStore &store) {
    if (store.Problem() == TBStoreProblem::NotRegularFile)
        return T("StoreLeftAlone");
    if (store.BadCopyFileName().isEmpty())
        return T("StoreNoCopy");
    return T("StoreKeptAs") + QLatin1Char(' ') + store.BadCopyFileName();
}
} // namespace

PWStoreReport PWStoreReport::For(const TBRegistryFileStore &store) {
    // With no problem the report is default-constructed.
    if (store.Problem() == TBStoreProblem::None)
        return {};
    const bool partly = store.Problem() == TBStoreProblem::PartlyUnreadable;
    PWStoreReport report;
    report.Title = T("StoreUnusable");
    report.Text = store.FileName() + QStringLiteral(" (") + Reason(store) + QStringLiteral("). ") +
                  T(partly ? "StoreUsesWhatWasRead" : "StoreUsesDefaults") + QLatin1Char(' ') +
                  WhereTheOriginalIs(store);
    return report;
}

QString SettingsNotSavedLine(const TBRegistryFileStore &store) {
    QString line = T("SettingsNotSaved") + QStringLiteral(": ") + store.FileName();
    // The write error wins when there is one. Only without it is a load problem's copy location
    // given, and with neither the line has no parenthesis.
    const QString reason = store.Problem() != TBStoreProblem::None && store.LastWriteError().isEmpty()
                               ? WhereTheOriginalIs(store)
                               : store.LastWriteError();
    if (!reason.isEmpty())
        line += QStringLiteral(" (") + reason + QLatin1Char(')');
    return line;
}
