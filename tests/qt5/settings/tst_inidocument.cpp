/*
 * Drives IniDocument through three data tables: edits compared byte by byte, line ends for added
 * lines, and writes that have to fail. A document is built from bytes, setValue() changes it in
 * memory, and the disk is touched only by write(). The edit test also reads each value back
 * through IniValues and QSettings, so a result that merely looks right but is parsed otherwise
 * fails too.
 */
#include "fixtures/fileaccesslimits.h"
#include "settings/inidocument.h"
#include "settings/inivalues.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

// The ini file as lines: a key given a value changes its own line or gets
// one where QSettings looks for it, every other byte of the file stays, and
// QSettings reads the value the document was given.
class TestIniDocument : public QObject
{
    Q_OBJECT

private slots:
    void setValueChangesOnlyItsLine_data();
    void setValueChangesOnlyItsLine();
    void newLinesTakeTheFilesLineEnd_data();
    void newLinesTakeTheFilesLineEnd();
    void writeIsWholeOrRefused_data();
    void writeIsWholeOrRefused();
};

void TestIniDocument::setValueChangesOnlyItsLine_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("after");

    // The blanks before the key and around the equals sign stay as they were; just the text "old"
    // is replaced.
    QTest::newRow("value after blanks, note kept")
        << QByteArray("[a]\n  k  =  old ; note\n") << "a/k"
        << "new" << QByteArray("[a]\n  k  =  new ; note\n");
    // The first semicolon is inside quotes and belongs to the value; the note starts at the
    // second. The new value needs no quotes and drops them, while those in the note stay.
    QTest::newRow("quoted value, note kept") << QByteArray("[a]\nk=\"o;d\" ; a \"note\"\n") << "a/k"
                                             << "new" << QByteArray("[a]\nk=new ; a \"note\"\n");
    // An unquoted semicolon starts a note even without a blank before it, so "n;w" has to be
    // quoted or it would be cut to "n" on reading.
    QTest::newRow("note kept after a value that needs quotes")
        << QByteArray("[a]\nk=old;note\n") << "a/k"
        << "n;w" << QByteArray("[a]\nk=\"n;w\";note\n");
    // A key without a slash belongs to no section, so it must stand above the first header. With
    // no such key there yet, it goes to the very top, even before the comment.
    QTest::newRow("general key before the first section")
        << QByteArray("; top\n[a]\nk=1\n") << "locale"
        << "ru_RU" << QByteArray("locale=ru_RU\n; top\n[a]\nk=1\n");
    QTest::newRow("general key after the others")
        << QByteArray("x=1\n[a]\nk=1\n") << "locale"
        << "ru_RU" << QByteArray("x=1\nlocale=ru_RU\n[a]\nk=1\n");
    QTest::newRow("general section by its header")
        << QByteArray("[a]\nk=1\n[General]\nx=1\n") << "locale"
        << "ru_RU" << QByteArray("[a]\nk=1\n[General]\nx=1\nlocale=ru_RU\n");
    // QSettings keeps [General] for keys without a group, so a group really called General is
    // written as [%General]. The new section is set off by an empty line.
    QTest::newRow("a section named General") << QByteArray("[a]\nk=1\n") << "General/k"
                                             << "v" << QByteArray("[a]\nk=1\n\n[%General]\nk=v\n");
    // Just the first level names the section. The rest becomes one key joined by a backslash:
    // a/b/c is b\c under [a].
    QTest::newRow("key of three levels") << QByteArray("[a]\nk=1\n") << "a/b/c"
                                         << "v" << QByteArray("[a]\nk=1\nb\\c=v\n");
    QTest::newRow("key with a blank") << QByteArray() << "a/new key"
                                      << "v" << QByteArray("[a]\nnew%20key=v\n");
    // The bytes after name= aren't valid UTF-8, so decoding the whole file and encoding it again
    // would damage a line nobody edited.
    QTest::newRow("text not in UTF-8 kept byte for byte")
        << QByteArray("[a]\nname=\xc4\xe8\xeb\xe5\xf0\nk=1\n") << "a/k"
        << "2" << QByteArray("[a]\nname=\xc4\xe8\xeb\xe5\xf0\nk=2\n");
    // Each letter outside ASCII is written as \x and its hex code, for example U+0414 as \x414, so
    // reading the value doesn't depend on a text codec. The comment keeps its raw bytes.
    QTest::newRow("UTF-8 kept, value written in codes")
        << QByteArray("[a]\n; Дилер\nk=1\n") << "a/k"
        << "Дилер" << QByteArray("[a]\n; Дилер\nk=\\x414\\x438\\x43b\\x435\\x440\n");
    QTest::newRow("old Mac line ends") << QByteArray("[a]\rk=1\r") << "a/j"
                                       << "2" << QByteArray("[a]\rk=1\rj=2\r");
}

void TestIniDocument::setValueChangesOnlyItsLine()
{
    QFETCH(QByteArray, before);
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(QByteArray, after);
    IniDocument document(before);
    document.setValue(key, value);
    QVERIFY(document.isModified());
    QCOMPARE(document.content(), after);
    IniValues values;
    QString error;
    QVERIFY2(IniValues::read(after, &values, &error), qPrintable(error));
    QCOMPARE(values.value(key).toString(), value);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("test.ini"));
    QVERIFY2(document.write(path, &error), qPrintable(error));
    // Each row has its own folder, so QSettings reads this row's file. A line put where QSettings
    // doesn't look would come back as an empty string.
    QCOMPARE(QSettings(path, QSettings::IniFormat).value(key).toString(), value);
}

void TestIniDocument::newLinesTakeTheFilesLineEnd_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("platformLineEnd");
    QTest::addColumn<QByteArray>("after");

    QTest::newRow("new file on Linux")
        << QByteArray() << QByteArray("\n") << QByteArray("[a]\nk=v\n");
    QTest::newRow("new file on Windows")
        << QByteArray() << QByteArray("\r\n") << QByteArray("[a]\r\nk=v\r\n");
    // The file's own line end wins over the platform's, so an edit never leaves the two kinds
    // mixed.
    QTest::newRow("line feeds kept on Windows")
        << QByteArray("[a]\nx=1\n") << QByteArray("\r\n") << QByteArray("[a]\nx=1\nk=v\n");
    QTest::newRow("CR LF kept on Linux")
        << QByteArray("[a]\r\nx=1\r\n") << QByteArray("\n") << QByteArray("[a]\r\nx=1\r\nk=v\r\n");
    // There is no line end to copy, so the platform's is used throughout: first to close x=1, then
    // for the empty line, the header and the key.
    QTest::newRow("one line without its end, on Windows")
        << QByteArray("x=1") << QByteArray("\r\n") << QByteArray("x=1\r\n\r\n[a]\r\nk=v\r\n");
}

// The lines a document adds end as the file's own lines do; a file without
// a line end of its own gets the platform's.
void TestIniDocument::newLinesTakeTheFilesLineEnd()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, platformLineEnd);
    QFETCH(QByteArray, after);
    // Passing the platform's line end in lets the Windows and Linux rows run on either system.
    IniDocument document(before, platformLineEnd);
    document.setValue(QStringLiteral("a/k"), QStringLiteral("v"));
    QCOMPARE(document.content(), after);
}

void TestIniDocument::writeIsWholeOrRefused_data()
{
    QTest::addColumn<bool>("folderLocked");
    QTest::addColumn<qint64>("sizeLimit"); // 0 for none

    QTest::newRow("folder not writable, the file writable") << true << qint64(0);
    // The limit lies between the two sizes: the old content is 38 bytes, and twenty added lines of
    // 11 or 12 bytes bring it to 268. The old file fits, the new one can't.
    QTest::newRow("disk full") << false << qint64(100);
    QTest::newRow("both") << true << qint64(100);
}

// The file holds its old bytes or all the new ones; the write says which.
void TestIniDocument::writeIsWholeOrRefused()
{
    QFETCH(bool, folderLocked);
    QFETCH(qint64, sizeLimit);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("test.ini"));
    const QByteArray before = "; shop 17\n[network]\nutm_host=10.0.0.5\n";
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(before);
    }
    IniDocument document(before);
    for (int i = 0; i < 20; ++i)
        document.setValue(QStringLiteral("network/key%1").arg(i), QStringLiteral("value"));
    // Guards the test itself: if the content fitted into the limit, the write could rightly
    // succeed. With a limit of 0 this holds anyway.
    QVERIFY(document.content().size() > sizeLimit);

    bool written = true;
    QString error;
    {
        // The scope confines the limits object to the write; it is gone before the file is read
        // back and the folder listed.
        FileAccessLimits limits(folderLocked ? dir.path() : QString(), sizeLimit);
        if (!limits.isValid())
            QSKIP("no folder or size limit for root here");
        written = document.write(path, &error);
    }
    QVERIFY2(!written, "the write was taken for whole");
    QVERIFY(!error.isEmpty());
    // The reason is the system's (a full disk, no right), not the save's own
    // cancelling.
    QVERIFY2(!error.contains(QLatin1String("canceled")), qPrintable(error));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), before);
    // A failed write must not leave a temporary file beside the original. Hidden entries are
    // listed as well, since such a file may start with a dot.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
             QStringList({QStringLiteral("test.ini")}));
}

QTEST_GUILESS_MAIN(TestIniDocument)
#include "tst_inidocument.moc"
