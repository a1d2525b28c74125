/*
 * Finds the DNS domain in a resolver file: Domain reads at most LongestResolvConf bytes and hands
 * the text to DomainInText.
 */
#include "PWResolvConf.h"

#include "PWNetworkFacts.h"

#include <QFile>
#include <QRegularExpression>

namespace {
constexpr qint64 LongestResolvConf = 64 * 1024; // a resolver file is a few lines; more is not one
}

QString PWResolvConf::Domain(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return QString();
    return DomainInText(QString::fromUtf8(file.read(LongestResolvConf)));
}

QString PWResolvConf::DomainInText(const QString &text) {
    static const QRegularExpression blanks(QStringLiteral("[ \\t]+"));
    QString domain;
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        const QStringList words = line.trimmed().split(blanks, Qt::SkipEmptyParts);
        if (words.size() < 2 || (words[0] != QLatin1String("domain") && words[0] != QLatin1String("search")))
            continue;
        // Every matching line overwrites the result, even one normalising to empty, so the last
        // such line decides.
        domain = NormalisedDomain(words[1]);
    }
    return domain;
}
