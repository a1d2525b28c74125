#pragma once
#include <QAbstractTableModel>
#include <QStringList>

class PWEventLog;

// The status window's log grid: one column, one row per line of the event log, oldest first.
//
// Refresh compares the log's running count of appended lines with the count it showed last. That
// count keeps rising after the log reached its cap (where the number of lines held stops changing),
// so the grid follows every new line. New lines are appended as rows and the lines the cap dropped
// are removed from the top; only when the two cannot be matched up (the cap was lowered, the log
// went further than the grid holds) is the whole grid reloaded. Main thread.
class PWLogGridModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit PWLogGridModel(const PWEventLog *log, QObject *parent = nullptr);

    // Takes in what the log gained since the last call; true when any row changed.
    bool Refresh();
    quint64 ShownCount() const { return Shown; }
    QStringList Lines() const { return Rows; }

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

private:
    void Reload(const QStringList &lines);
    bool Follow(const QStringList &lines, quint64 added);

    const PWEventLog *Log;
    QStringList Rows;
    quint64 Shown = 0;
};
