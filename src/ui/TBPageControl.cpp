/*
 * Keeps each tab's caption and tip in step with its page: tabInserted installs this object as the
 * page's event filter and copies the texts once, and the filter copies them again on every title
 * or tool-tip change.
 */
#include "TBPageControl.h"

#include <QEvent>
#include <QTabBar>

TBPageControl::TBPageControl(QWidget *parent) : QTabWidget(parent) {}

void TBPageControl::SetTabListName(const QString &name) {
    tabBar()->setAccessibleName(name);
}

void TBPageControl::tabInserted(int index) {
    QTabWidget::tabInserted(index);
    QWidget *page = widget(index);
    page->installEventFilter(this);
    FollowPage(page);
}

bool TBPageControl::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() == QEvent::WindowTitleChange || event->type() == QEvent::ToolTipChange)
        if (auto *page = qobject_cast<QWidget *>(watched); page && indexOf(page) >= 0)
            FollowPage(page);
    return QTabWidget::eventFilter(watched, event);
}

void TBPageControl::FollowPage(QWidget *page) {
    const int index = indexOf(page);
    // An empty title leaves the caption the tab already has, while the tip is copied even when
    // empty, clearing the tab's tip.
    if (!page->windowTitle().isEmpty())
        setTabText(index, page->windowTitle());
    setTabToolTip(index, page->toolTip());
}
