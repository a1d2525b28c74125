// The user guide opened by the tray menu's Help: present beside the built program, well-formed, and
// every link inside it leads somewhere.
#include "TestFiles.h"
#include "TestPaths.h"

#include <QFile>
#include <QSet>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

namespace {
const QString GuideSource = SourceDir() + QStringLiteral("/resources/Portwendhelp.html");
} // namespace

TEST(Portwendhelp, LiesBesideTheBuiltProgram) {
    const QByteArray source = ReadAll(GuideSource);
    ASSERT_FALSE(source.isEmpty());
    EXPECT_EQ(ReadAll(BinaryDir() + QStringLiteral("/Portwendhelp.html")), source);
}

TEST(Portwendhelp, IsWellFormedAndEveryInnerLinkHasItsTarget) {
    QXmlStreamReader reader(ReadAll(GuideSource));
    QSet<QString> ids, targets;
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartElement)
            continue;
        const QXmlStreamAttributes attributes = reader.attributes();
        if (attributes.hasAttribute(QStringLiteral("id")))
            ids.insert(attributes.value(QStringLiteral("id")).toString());
        const QString href = attributes.value(QStringLiteral("href")).toString();
        if (href.startsWith(QLatin1Char('#')))
            targets.insert(href.mid(1));
    }
    ASSERT_FALSE(reader.hasError()) << reader.errorString().toStdString() << " at line " << reader.lineNumber();
    EXPECT_FALSE(targets.isEmpty());
    for (const QString &target : targets)
        EXPECT_TRUE(ids.contains(target)) << target.toStdString();
}

TEST(Portwendhelp, NamesTheFilesAndTheWayToPort25) {
    const QString guide = QString::fromUtf8(ReadAll(GuideSource));
    for (const char *fact : {"~/.config/portwend/portwend.reg", "~/.local/state/portwend/Portwend.log",
                             "setcap cap_net_bind_service=+ep", "--headless", "--store FILE", "portwend.reg.bad"}) {
        SCOPED_TRACE(fact);
        EXPECT_TRUE(guide.contains(QString::fromUtf8(fact)));
    }
}
