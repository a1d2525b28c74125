#pragma once
#include <QTabWidget>

// A tab widget whose tab captions and tips are its pages' window titles and tool tips, kept in step
// whenever a page's title or tip changes. The language files translate a page like any form, and the
// tab follows. Hidden pages (setTabVisible) keep their texts too.
class TBPageControl : public QTabWidget {
    Q_OBJECT
public:
    explicit TBPageControl(QWidget *parent = nullptr);

    // The name a screen reader gives the list of tabs (by default the current tab's caption).
    void SetTabListName(const QString &name);

protected:
    void tabInserted(int index) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void FollowPage(QWidget *page);
};
