#include "TBMnemonics.h"

#include <QAbstractButton>
#include <QGroupBox>
#include <QLabel>
#include <QSet>
#include <QTabWidget>

#include <functional>
#include <vector>

namespace {
// One text that can carry an access key, and how to put it back.
struct Marked {
    QString Text;
    std::function<void(const QString &)> Set;
};

// The letter at which the key goes: a word's first letter not yet used, else any letter or digit.
qsizetype KeyPosition(const QString &text, const QSet<QChar> &used) {
    for (const bool wordStartsOnly : {true, false})
        for (qsizetype i = 0; i < text.size(); ++i) {
            const QChar c = text[i];
            const bool wordStart = i == 0 || !text[i - 1].isLetterOrNumber();
            if (c.isLetterOrNumber() && (wordStart || !wordStartsOnly) && !used.contains(c.toLower()))
                return i;
        }
    return -1;
}

void Give(std::vector<Marked> &items, QSet<QChar> &used) {
    for (Marked &item : items) {
        const qsizetype at = KeyPosition(item.Text, used);
        if (at < 0) {
            item.Set(item.Text);
            continue;
        }
        used.insert(item.Text[at].toLower());
        item.Set(item.Text.left(at) + QLatin1Char('&') + item.Text.mid(at));
    }
}

// The markable controls of scope that belong to it and not to a page inside it.
std::vector<Marked> ControlsOf(QWidget *scope, const QList<QWidget *> &pages) {
    std::vector<Marked> items;
    const auto inOtherPage = [&](QWidget *control) {
        for (QWidget *page : pages)
            if (page != scope && page->isAncestorOf(control))
                return true;
        return false;
    };
    for (QWidget *control : scope->findChildren<QWidget *>()) {
        if (inOtherPage(control) || control->isWindow() || !control->isVisibleTo(scope))
            continue;
        if (auto *label = qobject_cast<QLabel *>(control); label && label->buddy())
            items.push_back({TBMnemonics::Plain(label->text()), [label](const QString &t) { label->setText(t); }});
        else if (auto *button = qobject_cast<QAbstractButton *>(control); button && !button->text().isEmpty())
            items.push_back({TBMnemonics::Plain(button->text()), [button](const QString &t) { button->setText(t); }});
        else if (auto *group = qobject_cast<QGroupBox *>(control); group && group->isCheckable())
            items.push_back({TBMnemonics::Plain(group->title()), [group](const QString &t) { group->setTitle(t); }});
    }
    return items;
}
} // namespace

QString TBMnemonics::Plain(QString text) {
    for (qsizetype i = 0; i < text.size(); ++i)
        if (text[i] == QLatin1Char('&'))
            text.remove(i, 1); // "&&" keeps one
    return text;
}

void TBMnemonics::Assign(QWidget *window) {
    QList<QWidget *> pages;
    QList<QWidget *> shownPages;
    std::vector<Marked> outer;
    for (QTabWidget *tabs : window->findChildren<QTabWidget *>())
        for (int i = 0; i < tabs->count(); ++i) {
            pages << tabs->widget(i);
            if (!tabs->isTabVisible(i))
                continue;
            shownPages << tabs->widget(i);
            outer.push_back({Plain(tabs->tabText(i)), [tabs, i](const QString &t) { tabs->setTabText(i, t); }});
        }
    std::vector<Marked> own = ControlsOf(window, pages);
    own.insert(own.end(), outer.begin(), outer.end());
    QSet<QChar> reserved;
    Give(own, reserved);
    for (QWidget *page : shownPages) {
        std::vector<Marked> items = ControlsOf(page, pages);
        QSet<QChar> used = reserved;
        Give(items, used);
    }
}
