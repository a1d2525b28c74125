#include "PWLogGridModel.h"

#include "PWEventLog.h"

PWLogGridModel::PWLogGridModel(const PWEventLog *log, QObject *parent) : QAbstractTableModel(parent), Log(log) {}

bool PWLogGridModel::Refresh() {
    if (!Log || Log->AppendedCount() == Shown)
        return false;
    // Count first, lines second: a line that comes in between is in the copy, and the next refresh
    // sees the count move again and matches it up then.
    const quint64 appended = Log->AppendedCount();
    const QStringList lines = Log->LogLines();
    if (appended < Shown || !Follow(lines, appended - Shown))
        Reload(lines);
    Shown = appended;
    return true;
}

// Rows = the rows shown, without the first `dropped`, then the last `added` lines of the log.
bool PWLogGridModel::Follow(const QStringList &lines, quint64 added) {
    const qsizetype fresh = qsizetype(qMin<quint64>(added, quint64(lines.size())));
    const qsizetype dropped = Rows.size() + fresh - lines.size();
    if (dropped < 0 || dropped > Rows.size() || fresh == lines.size())
        return false;
    if (dropped > 0) {
        beginRemoveRows({}, 0, int(dropped) - 1);
        Rows.remove(0, dropped);
        endRemoveRows();
    }
    if (fresh > 0) {
        beginInsertRows({}, int(Rows.size()), int(Rows.size() + fresh) - 1);
        Rows.append(lines.mid(lines.size() - fresh));
        endInsertRows();
    }
    return true;
}

void PWLogGridModel::Reload(const QStringList &lines) {
    beginResetModel();
    Rows = lines;
    endResetModel();
}

int PWLogGridModel::rowCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : int(Rows.size());
}

int PWLogGridModel::columnCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : 1;
}

QVariant PWLogGridModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() >= Rows.size())
        return {};
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole || role == Qt::AccessibleTextRole)
        return Rows.at(index.row());
    return {};
}
