// Capture of received data to text, raw and workbook files, and live
// waveform series fed by a port, through the whole window and a real pty.
#include "KvChartTestUtil.h"
#include "port/KvComUIHandleThread.h"

// Checks what a port's received bytes turn into: exact bytes in a raw file, a line per chunk in a
// text file, numbers in a workbook's column B, or points of a live chart series. Each test opens a
// port with TOpenPort, sets the save dialog's answer, starts through the buttons or the format
// list and writes with Send, which returns once the port has counted the bytes. Raw and text files
// are read while capture runs, but a workbook only after Button14 or closing the window has
// completed it. Format 0 is text, 2 the waveform and 4 a file.
TEST(Capture, RawFileTakesExactBytes) {
    TOpenPort p;
    ASSERT_TRUE(p.Obj && p.Obj->Connected());
    // The extension picks the kind of capture whatever its case: ".BIN" has to give a raw file
    // with no line ends added.
    p.Answer = p.Path(QStringLiteral("data.BIN"));
    QString filter, ext;
    // This replaces the fixture's own hook, so it has to count Asked itself for the check further
    // down.
    p.Form->AskSaveFileName = [&](const QString& fl, const QString& e) {
        ++p.Asked;
        filter = fl;
        ext = e;
        return p.Answer;
    };
    p.Form->Button13->click();
    EXPECT_EQ(filter, QStringLiteral(".txt 文本文件 |.txt|.log 日志文件|.log|.xls 2003 Excell "
                                     "文件|.xls|.xlsx 新版Excell 文件|.xlsx|.dat|.dat|.bin|.bin|."
                                     "hex|.hex|.vzq Kelvaro 加密文件|.vzq|*.* 所有文件|*.*"));
    EXPECT_EQ(ext, QStringLiteral(".txt"));
    EXPECT_EQ(p.Form->ComboBox7->currentIndex(), 4);
    EXPECT_EQ(p.Obj->ReceiveFormat(), 4);
    EXPECT_TRUE(p.LogText().contains(QStringLiteral("Data file save to ") + p.Answer));
    // Taken after the "Data file save to" line, so that line is part of both sides of the
    // comparison.
    const QString logBefore = p.LogText();
    ASSERT_TRUE(p.Send(QByteArray("\x00\xFF\x0D", 3)));
    // Send waits for the receive count only. Display work still pending could change the log
    // later, so it is drained before the log is declared unchanged.
    ASSERT_TRUE(KvDisplaySettled(p.Obj));
    ASSERT_TRUE(KvRunPostedEvents());
    EXPECT_EQ(ReadBytes(p.Answer), QByteArray("\x00\xFF\x0D", 3));
    EXPECT_EQ(p.LogText(), logBefore); // nothing shown while capturing

    // "File" again: no second question, the same file goes on.
    p.Form->ComboBox7->setCurrentIndex(4);
    p.Form->ComboBox7Change();
    EXPECT_EQ(p.Asked, 1);
    ASSERT_TRUE(p.Send("xy"));
    // The two new bytes follow the first three, so choosing "File" again neither reopens nor
    // empties the file.
    EXPECT_EQ(ReadBytes(p.Answer), QByteArray("\x00\xFF\x0Dxy", 5));

    // "ASCII Format" closes the file; text shows again.
    p.Choose(0);
    EXPECT_EQ(p.Obj->FileStream(), nullptr);
    EXPECT_EQ(p.Obj->ReceiveFormat(), 0);
    ASSERT_TRUE(p.Send("after"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return p.LogText().contains(QLatin1String("after")); }));
    // Still five bytes: "after" went to the log alone.
    EXPECT_EQ(ReadBytes(p.Answer).size(), 5);
}

TEST(Capture, CancelledDialogKeepsText) {
    TOpenPort p;
    p.Answer.clear();
    p.Choose(4);
    EXPECT_EQ(p.Asked, 1);
    // Choose had already moved the list to 4, so a cancelled dialog has to move it back or it
    // would disagree with the port.
    EXPECT_EQ(p.Form->ComboBox7->currentIndex(), 0);
    EXPECT_EQ(p.Obj->ReceiveFormat(), 0);
    EXPECT_FALSE(p.LogText().contains(QLatin1String("Data file save to ")));
    ASSERT_TRUE(p.Send("plain"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return p.LogText().contains(QLatin1String("plain")); }));
}

TEST(Capture, TextFileGrowsByALinePerChunkWhateverTheCase) {
    TOpenPort p;
    p.Answer = p.Path(QStringLiteral("Cap.TXT"));
    p.Form->Button13->click();
    // A text capture creates its file with the first chunk, not when the name is chosen.
    EXPECT_FALSE(QFile::exists(p.Answer)); // nothing opened at the start
    ASSERT_TRUE(p.Send("one"));
    // Send waits for "one" to be counted before this is written, which keeps the two as separate
    // chunks. Each gets its own CRLF, ten bytes in all.
    ASSERT_TRUE(p.Send("two"));
    EXPECT_EQ(ReadBytes(p.Answer), QByteArray("one\r\ntwo\r\n"));
    p.Form->Button14->click();
    EXPECT_EQ(p.Obj->ReceiveFormat(), 0);
    EXPECT_TRUE(p.Obj->FileStreamName().isEmpty());
    ASSERT_TRUE(p.Send("three"));
    EXPECT_EQ(ReadBytes(p.Answer), QByteArray("one\r\ntwo\r\n"));
}

TEST(Capture, WorkbookFillsColumnBAcrossChunks) {
    TOpenPort p;
    p.Answer = p.Path(QStringLiteral("cap.XLSX"));
    p.Form->Button13->click();
    EXPECT_TRUE(p.LogText().contains(QStringLiteral("Data file save to ") + p.Answer));
    ASSERT_TRUE(p.Send("AB"));
    ASSERT_TRUE(p.Send("C"));
    // Rows count from 1 and this is the next free one: three bytes went to rows 1 to 3 across two
    // chunks.
    EXPECT_EQ(p.Obj->ExcelAppRows(), 4);
    EXPECT_TRUE(p.Opener.Opened.isEmpty());
    p.Form->Button14->click();
    ASSERT_EQ(p.Opener.Opened, QStringList{p.Answer});
    auto cells = ReadSheet(p.Answer);
    // One cell per byte and nothing in other columns. Values are the byte codes as numbers, so "A"
    // is 65.
    EXPECT_EQ(cells.size(), 3u);
    EXPECT_EQ(cells[QStringLiteral("B1")], QStringLiteral("65"));
    EXPECT_EQ(cells[QStringLiteral("B2")], QStringLiteral("66"));
    EXPECT_EQ(cells[QStringLiteral("B3")], QStringLiteral("67"));

    // A second workbook of the same port continues at the row it stopped.
    p.Answer = p.Path(QStringLiteral("again.xls"));
    p.Form->Button13->click();
    ASSERT_TRUE(p.Send("D"));
    p.Form->Button14->click();
    cells = ReadSheet(p.Answer);
    // The row counter belongs to the port and outlives the first workbook, so "D" lands in B4 and
    // rows 1 to 3 of the new file stay empty.
    EXPECT_EQ(cells.size(), 1u);
    EXPECT_EQ(cells[QStringLiteral("B4")], QStringLiteral("68"));
}

TEST(Capture, WorkbookCompletedWhenThePortGoes) {
    TOpenPort p;
    p.Answer = p.Path(QStringLiteral("late.xlsx"));
    p.Form->Button13->click();
    ASSERT_TRUE(p.Send("Z"));
    // p.Obj must not be used from here on. The workbook has to be finished on this path too,
    // without Button14.
    p.Form->close(); // shut-down frees the port objects
    auto cells = ReadSheet(p.Answer);
    EXPECT_EQ(cells[QStringLiteral("B1")], QStringLiteral("90"));
}

TEST(Capture, UnwritableTargetsLogAndCarryOn) {
    struct Case {
        const char* name;
        const char* line; // begins the logged line
    };
    // The extension selects the text, raw or workbook path, and each words its failure
    // differently.
    const Case cases[] = {{"no/such/dir/a.txt", "Capture to "},
                          {"no/such/dir/a.bin", "Can not create "},
                          {"no/such/dir/a.xlsx", "Do not find Excel Application "}};
    for (const Case& c : cases) {
        TOpenPort p;
        p.Answer = p.Path(QLatin1String(c.name));
        p.Form->Button13->click();
        ASSERT_TRUE(p.Send("abc"));
        // The failure has to reach the log before it is split into lines.
        ASSERT_TRUE(KvDisplaySettled(p.Obj));
        ASSERT_TRUE(KvRunPostedEvents());
        const QStringList lines = p.LogText().split(QStringLiteral("\r\n"));
        QString hit;
        for (const QString& l : lines)
            if (l.startsWith(QLatin1String(c.line)))
                hit = l;
        EXPECT_FALSE(hit.isEmpty()) << c.name << "\n" << p.LogText().toStdString();
        // The file and the system's reason are named.
        EXPECT_TRUE(hit.contains(p.Answer) || p.LogText().contains(p.Answer + QStringLiteral(": ")))
            << c.name;
        EXPECT_TRUE(p.LogText().contains(QLatin1String("No such file or directory"))) << c.name;
        // The missing folders are not created on the way to the file.
        EXPECT_FALSE(QDir(p.Path(QStringLiteral("no"))).exists());
        // The port goes on working.
        p.Choose(0);
        ASSERT_TRUE(p.Send("alive"));
        EXPECT_TRUE(QTest::qWaitFor([&] { return p.LogText().contains(QLatin1String("alive")); }))
            << c.name;
    }
}

TEST(Capture, LiveSeriesFollowsAndSurvivesReset) {
    TOpenPort p;
    TSplitViewForm& f = *p.Form;
    p.Choose(2);
    ASSERT_EQ(p.Obj->ReceiveFormat(), 2);
    auto* s = qobject_cast<TKvChartSeries*>(p.Obj->FastLineSeries());
    ASSERT_TRUE(s);
    EXPECT_EQ(f.ChartSeriesCount(), 1);
    EXPECT_EQ(s->Title(), QStringLiteral("test1"));
    EXPECT_EQ(s->Color(), QColor(255, 255, 0));
    // Points reach the chart after the bytes are counted, so each check waits for them. s is
    // captured by reference, so the same lambda serves the new series assigned near the end.
    auto shown = [&](qsizetype n) { return QTest::qWaitFor([&] { return s->Count() >= n; }); };
    auto window = [&] {
        double lo, hi;
        f.ChartWindow(lo, hi);
        return std::pair<double, double>(lo, hi);
    };
    QByteArray bytes;
    // Values go up to 240, beyond a signed char; the 255 read back later confirms that bytes are
    // charted unsigned.
    for (int i = 0; i < 31; ++i)
        bytes.append(char(i * 8));
    ASSERT_TRUE(p.Send(bytes));
    ASSERT_TRUE(shown(31));
    EXPECT_TRUE(f.ChartAutomatic());
    ASSERT_TRUE(p.Send("\xFF"));
    ASSERT_TRUE(shown(32));
    EXPECT_FALSE(f.ChartAutomatic());
    // With n points, from 32 on, the window runs from n - 31 to n: 32 points give 1 to 32, and 82
    // give 51 to 82. Up to 31 points the axis still scales itself.
    EXPECT_EQ(window(), (std::pair<double, double>(1, 32)));
    ASSERT_TRUE(p.Send(QByteArray(50, 'a')));
    ASSERT_TRUE(shown(82));
    EXPECT_EQ(window(), (std::pair<double, double>(51, 82)));
    EXPECT_EQ(s->Data()->at(31)->value, 255);
    EXPECT_EQ(s->Data()->at(81)->key, 81);

    // Clearing empties the series; new points start at 0 again.
    f.Button21->click();
    EXPECT_EQ(s->Count(), 0);
    ASSERT_TRUE(p.Send("b"));
    ASSERT_TRUE(shown(1));
    EXPECT_EQ(s->Data()->at(0)->key, 0);

    // The overlay box brings the demonstration back and destroys the series.
    f.CheckBox11->click();
    // The old s is dead once the box is clicked and is not touched until it is assigned again.
    EXPECT_EQ(p.Obj->FastLineSeries(), nullptr);
    EXPECT_EQ(f.ChartSeriesCount(), 2);
    ASSERT_TRUE(p.Send(QByteArray(40, 'c')));
    EXPECT_TRUE(QTest::qWaitFor([&] {
        // 31 + 1 + 50 + 1 + 40 = 123 bytes sent so far. Waiting for the thread to sleep with no
        // work pending makes sure the last 40 had their chance to be drawn before the series is
        // counted.
        return p.Obj->ComProcessedCount() >= 123 && p.Obj->ComUIHandleThread()->FSleeping.load() &&
               !p.Obj->ComUIHandleThread()->HasPendingUIWork();
    }));
    ASSERT_TRUE(KvRunPostedEvents());
    // The demonstration keeps its 91 points; bytes received without a live series are not added to
    // it.
    EXPECT_EQ(f.CharGetSeries2(0)->Count(), 91);
    f.Button21->click(); // no series: nothing

    // Choosing the waveform again gives a new series.
    p.Choose(2);
    s = qobject_cast<TKvChartSeries*>(p.Obj->FastLineSeries());
    ASSERT_TRUE(s);
    ASSERT_TRUE(p.Send("de"));
    ASSERT_TRUE(shown(2));
    EXPECT_EQ(s->Data()->at(1)->value, 'e');
}
