// The user guide opened by the tray menu's Help: present beside the built program, well-formed, and
// every link inside it leads somewhere.
#include "QtWidgetsApp.h"
#include "TBMessageBox.h"
#include "TBRegistryStore.h"
#include "TPortwendMain.h"
#include "TestFiles.h"
#include "TestPaths.h"

#include <QAction>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {
// This is the guide in the source tree. The copy beside the built program must match it exactly.
const QString GuideSource = SourceDir() + QStringLiteral("/resources/Portwendhelp.html");
} // namespace

TEST(Portwendhelp, LiesBesideTheBuiltProgram) {
    const QByteArray source = ReadAll(GuideSource);
    ASSERT_FALSE(source.isEmpty());
    // The comparison is byte for byte, so a copy left over from an earlier build fails.
    EXPECT_EQ(ReadAll(BinaryDir() + QStringLiteral("/Portwendhelp.html")), source);
}

TEST(Portwendhelp, IsWellFormedAndEveryInnerLinkHasItsTarget) {
    // The guide is parsed as XML, so it must be well-formed. A parse error ends the loop, and
    // hasError reports it below.
    QXmlStreamReader reader(ReadAll(GuideSource));
    QSet<QString> ids, targets;
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartElement)
            continue;
        const QXmlStreamAttributes attributes = reader.attributes();
        if (attributes.hasAttribute(QStringLiteral("id")))
            ids.insert(attributes.value(QStringLiteral("id")).toString());
        // value() is empty when there is no href, so only links starting with '#' count. For
        // example, "#ports" adds the target "ports".
        const QString href = attributes.value(QStringLiteral("href")).toString();
        if (href.startsWith(QLatin1Char('#')))
            targets.insert(href.mid(1));
    }
    ASSERT_FALSE(reader.hasError()) << reader.errorString().toStdString() << " at line " << reader.lineNumber();
    // At least one inner link must exist, so the check below has something to test.
    EXPECT_FALSE(targets.isEmpty());
    for (const QString &target : targets)
        EXPECT_TRUE(ids.contains(target)) << target.toStdString();
}

TEST(Portwendhelp, NamesTheFilesAndTheWayToPort25) {
    const QString guide = QString::fromUtf8(ReadAll(GuideSource));
    // Each string must appear literally somewhere in the guide's text.
    for (const char *fact : {"~/.config/portwend/portwend.reg", "~/.local/state/portwend/Portwend.log",
                             "setcap cap_net_bind_service=+ep", "--headless", "--store FILE", "portwend.reg.bad"}) {
        SCOPED_TRACE(fact);
        EXPECT_TRUE(guide.contains(QString::fromUtf8(fact)));
    }
}

// The tray menu's Help... where no browser can be started (the offscreen desktop has none): the user is
// told where the guide is, or, without a guide, where it should be.
TEST(Portwendhelp, HelpItemWithoutABrowserSaysWhereTheGuideIs) {
    EnsureQtWidgetsApp();
    QTemporaryDir withGuide, withoutGuide;
    ASSERT_TRUE(QFile::copy(GuideSource, withGuide.path() + QStringLiteral("/Portwendhelp.html")));
    // In each row, one folder serves as the store, the instance folder and the only data folder,
    // paired with the exact message expected.
    struct Row {
        QString Folder, Expected;
    };
    for (const Row &row : {Row{withGuide.path(), QStringLiteral("Could not open the user guide in a web browser. "
                                                                "Open this file by hand:\n") +
                                                     withGuide.path() + QStringLiteral("/Portwendhelp.html")},
                           Row{withoutGuide.path(), QStringLiteral("The user guide Portwendhelp.html was not found. It "
                                                                   "belongs in one of these folders:\n") +
                                                        withoutGuide.path()}}) {
        SCOPED_TRACE(row.Folder.toStdString());
        PWStartOptions options;
        // An in-memory store, so creating the controller writes no settings file.
        options.Store = std::make_shared<TBMemoryStore>();
        options.StoreFile = row.Folder + QStringLiteral("/portwend.reg");
        options.InstanceFolder = row.Folder;
        options.DataFolders = {row.Folder};
        TPortwendMain controller(std::move(options));
        controller.FormCreate();
        std::vector<TBMessageRequest> shown;
        // The answerer takes the place of the dialog: it records each request and answers Ok. It
        // is reset right after, so later code gets real dialogs again.
        TBMessageBox::SetAnswerer([&](const TBMessageRequest &request) {
            shown.push_back(request);
            return TBMessageButton::Ok;
        });
        // The action is found by object name. findChild returns nullptr if no child has that name.
        controller.findChild<QAction *>(QStringLiteral("pmHelp"))->trigger();
        TBMessageBox::SetAnswerer({});
        // Exactly one message appears, because the offscreen desktop starts no browser.
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].Text, row.Expected);
        EXPECT_EQ(shown[0].Caption, QStringLiteral("Error"));
    }
}
