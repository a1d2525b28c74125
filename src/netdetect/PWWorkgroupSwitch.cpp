/*
 * Runs each workgroup query and join on its own WorkgroupThread and combines them into
 * SwitchWorkgroup's sequence of reading, comparing, joining and logging. Failures end in false or
 * a log line, never in an exception.
 */
#include "PWWorkgroupSwitch.h"

#include "PWLog.h"
#include "TBTranslateApp.h"
#include "WorkgroupThread.h"

#include <QLocale>

bool ReadCurrentWorkgroup(QString &name, PWWorkgroupBackend &backend) {
    WorkgroupThread query(true, QString(), backend);
    const bool found = query.WaitForResult();
    name = found ? query.WorkgroupName : QString();
    return found;
}

bool JoinWorkgroup(const QString &name, PWWorkgroupBackend &backend) {
    WorkgroupThread join(false, name, backend);
    return join.WaitForResult();
}

void SwitchWorkgroup(const QString &workgroup, PWWorkgroupBackend &backend) {
    try {
        QString current;
        if (!ReadCurrentWorkgroup(current, backend))
            return;
        // Upper-cased with the user's locale, so letters beyond ASCII follow its rules; the
        // comparison ignores case anyway. Example: "office" against a current OFFICE joins
        // nothing.
        const QString wanted = QLocale().toUpper(workgroup);
        if (wanted.compare(current, Qt::CaseInsensitive) == 0)
            return;
        const QString outcome =
            JoinWorkgroup(wanted, backend) ? QStringLiteral("SelectedWorkgroup") : QStringLiteral("NotJoinWorkgroup");
        AddLog(Translate(outcome) + QStringLiteral(": ") + wanted);
    } catch (...) {
        try {
            AddLog(Translate(QStringLiteral("NotJoinWorkgroup")));
        } catch (...) {
            // The switch never fails for the activation that asked for it.
        }
    }
}
