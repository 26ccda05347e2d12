// Files shipped with the programs, found from the program's folder.
#include "formats/KvDataDir.h"
#include "support/KvPrint.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

TEST(ShippedFile, BesideTheProgramFirstThenTheInstalledFolder) {
    const QString name = QStringLiteral("Kelvaro Software – Kelvaro串口助手.html");
    struct Case {
        bool beside;
        bool installed;
        const char* found; // relative to the temporary folder
    } cases[] = {
        {true, true, "bin/"},
        {true, false, "bin/"},
        {false, true, "share/kelvaro/"},
        // Neither: the path beside the program, so the browser says what is missing.
        {false, false, "bin/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.beside << c.installed);
        QTemporaryDir root;
        QDir dir(root.path());
        ASSERT_TRUE(dir.mkpath(QStringLiteral("bin")) &&
                    dir.mkpath(QStringLiteral("share/kelvaro")));
        if (c.beside)
            QFile(dir.filePath(QStringLiteral("bin/") + name)).open(QIODevice::WriteOnly);
        if (c.installed)
            QFile(dir.filePath(QStringLiteral("share/kelvaro/") + name)).open(QIODevice::WriteOnly);
        EXPECT_EQ(KvShippedFile(dir.filePath(QStringLiteral("bin")),
                                QStringLiteral("../share/kelvaro"), name),
                  dir.filePath(QLatin1String(c.found) + name));
    }
}
