#include "TBMnemonics.h"

#include <QAbstractButton>
#include <QGroupBox>
#include <QLabel>
#include <QSet>
#include <QTabWidget>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <vector>

namespace {
// One text that can carry an access key, and how to put it back.
struct Marked {
    QString Text;
    std::function<void(const QString &)> Set;
};

using Letters = std::vector<char16_t>;

// The letters of text that are free, without repeats: those that start a word, and all of them (the
// word starts first).
void Candidates(const QString &text, const QSet<QChar> &used, Letters &wordStarts, Letters &all) {
    for (const bool wordStartsOnly : {true, false})
        for (qsizetype i = 0; i < text.size(); ++i) {
            const QChar c = text[i].toLower();
            const bool wordStart = i == 0 || !text[i - 1].isLetterOrNumber();
            if (!c.isLetterOrNumber() || used.contains(c) || (wordStartsOnly && !wordStart))
                continue;
            for (Letters *list : {&wordStarts, &all})
                if ((list == &all || wordStartsOnly) &&
                    std::find(list->begin(), list->end(), c.unicode()) == list->end())
                    list->push_back(c.unicode());
        }
}

// Where letter goes in text: at a word's start where it starts one, else its first place.
qsizetype KeyPosition(const QString &text, char16_t letter) {
    qsizetype first = -1;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].toLower().unicode() != letter)
            continue;
        if (i == 0 || !text[i - 1].isLetterOrNumber())
            return i;
        if (first < 0)
            first = i;
    }
    return first;
}

using Keys = std::vector<std::optional<char16_t>>;

// In order, each item takes the first free letter that starts one of its words, else its first free
// letter: stable keys that read well, but an early item may take the only free letter of a later one.
bool GiveInOrder(const std::vector<Letters> &all, Keys &key) {
    std::set<char16_t> taken;
    bool complete = true;
    for (std::size_t i = 0; i < all.size(); ++i) {
        const auto free = std::find_if(all[i].begin(), all[i].end(), [&](char16_t c) { return !taken.contains(c); });
        if (free == all[i].end()) {
            complete = false;
            continue;
        }
        taken.insert(*free);
        key[i] = *free;
    }
    return complete;
}

// The most items with a letter of their own (augmenting paths), first over the letters that start a
// word, then over all of them.
void GiveMost(const std::vector<Letters> &wordStarts, const std::vector<Letters> &all, Keys &key) {
    std::map<char16_t, std::size_t> owner;
    std::function<bool(std::size_t, const std::vector<Letters> &, std::set<char16_t> &)> augment =
        [&](std::size_t item, const std::vector<Letters> &edges, std::set<char16_t> &seen) {
            for (const char16_t letter : edges[item]) {
                if (!seen.insert(letter).second)
                    continue;
                const auto held = owner.find(letter);
                if (held == owner.end() || augment(held->second, edges, seen)) {
                    owner[letter] = item;
                    key[item] = letter;
                    return true;
                }
            }
            return false;
        };
    for (const std::vector<Letters> *edges : {&wordStarts, &all})
        for (std::size_t i = 0; i < key.size(); ++i)
            if (!key[i]) {
                std::set<char16_t> seen;
                augment(i, *edges, seen);
            }
}

// The items left without a key, and their letters.
struct Shortage {
    int Missing = 0;
    QSet<QChar> Wanted;
};

// Marks each item's key; the letters in used are not taken, the keys given are added to it.
Shortage Give(std::vector<Marked> &items, QSet<QChar> &used) {
    const std::size_t count = items.size();
    std::vector<Letters> wordStarts(count), all(count);
    for (std::size_t i = 0; i < count; ++i)
        Candidates(items[i].Text, used, wordStarts[i], all[i]);
    Keys key(count);
    if (!GiveInOrder(all, key)) {
        key.assign(count, std::nullopt);
        GiveMost(wordStarts, all, key);
    }
    Shortage shortage;
    for (std::size_t i = 0; i < count; ++i) {
        Marked &item = items[i];
        if (!key[i]) {
            ++shortage.Missing;
            for (const QChar c : item.Text)
                if (c.isLetterOrNumber())
                    shortage.Wanted.insert(c.toLower());
            item.Set(item.Text);
            continue;
        }
        used.insert(QChar(*key[i]));
        const qsizetype at = KeyPosition(item.Text, *key[i]);
        item.Set(item.Text.left(at) + QLatin1Char('&') + item.Text.mid(at));
    }
    return shortage;
}

// The tabs and the controls outside the pages keep their letters from every page; where a page then
// runs short, they are given again avoiding the letters it lacked, if they all still get one.
QSet<QChar> GiveOuter(std::vector<Marked> &outer, const QSet<QChar> &avoid) {
    QSet<QChar> reserved = avoid;
    if (avoid.isEmpty() || Give(outer, reserved).Missing > 0) {
        reserved.clear();
        Give(outer, reserved);
        return reserved;
    }
    return reserved.subtract(avoid);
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
    const auto giveAll = [&](const QSet<QChar> &avoid) {
        const QSet<QChar> reserved = GiveOuter(own, avoid);
        Shortage shortage;
        for (QWidget *page : shownPages) {
            std::vector<Marked> items = ControlsOf(page, pages);
            QSet<QChar> used = reserved;
            const Shortage lacking = Give(items, used);
            shortage.Missing += lacking.Missing;
            shortage.Wanted.unite(lacking.Wanted);
        }
        return shortage;
    };
    const Shortage first = giveAll({});
    if (first.Missing > 0 && giveAll(first.Wanted).Missing >= first.Missing)
        giveAll({});
}
