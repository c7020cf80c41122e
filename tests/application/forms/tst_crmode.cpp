/*
 * Feeds the cash-register window with made-up key events, service messages and a state object, and
 * checks the codes it emits, its log and its state label. Each test creates the window itself,
 * after init() has set up a fresh rig, and cleanup() takes both down again. Most tests need no
 * core: the window accepts a null state or a plain local one. The last test joins the window to a
 * running core and follows a code from the keys to the core's log.
 */
#include "errors/servicemessage.h"
#include "fixtures/gui/guirig.h"
#include "forms/crmode.h"
#include "records/servicestate.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTextBlock>
#include <QTextEdit>
#include <QTimer>
#include <QtTest>

#include <memory>

namespace {

// One key press as a scanner (or a keyboard) sends it: the key code and the
// text of the active layout.
struct Key
{
    // A Qt key code. It is kept apart from the text because the two can disagree, as with a
    // Russian layout.
    int key;
    QString text;
};
using Keys = QList<Key>;

Key key(int code, const QString &text = QString())
{
    return Key{code, text};
}

// Qt numbers Key_0 to Key_9 in sequence, so '4' becomes Key_0 + 4 with the text "4". The argument
// must be a character from '0' to '9'.
Key digit(char d)
{
    return key(Qt::Key_0 + (d - '0'), QString(QLatin1Char(d)));
}

// The Return key of the main block, which ends a code. The keypad's Key_Enter carries the same
// text but is another key code.
const Key Return = key(Qt::Key_Return, QStringLiteral("\r"));

// QLabel::text() gives back the markup as it was set, so these must match the window's strings
// character by character, spaces included.
const QString Offline = QStringLiteral("<font color ='red'>ККМ оффлайн</font>");
const QString Online = QStringLiteral("<font color='black'>ККМ онлайн</font>");

ServiceMessage messageOf(int service, const QString &text, const QDateTime &date)
{
    ServiceMessage message(service, text, false, false);
    // The date is set to a fixed value so that the time stamp in the log can be compared exactly.
    message.msgDate = date;
    return message;
}

} // namespace

// Lets a list of keys be stored in a QVariant, which the data table's columns need. It specialises
// a Qt template, so it stands outside the unnamed namespace.
Q_DECLARE_METATYPE(Keys)

// The cash-register mode window: the scanner's keys make codes that go to
// the core, the register's state shows from the core's live object, the
// messages of the register's transport are logged.
class TestCrMode : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void scannedKeysMakeCodes_data();
    void scannedKeysMakeCodes();
    void logKeepsTheRegisterMessages();
    void logFollowsTheNewestLine();
    void logFollowsTheNewestLineAcrossAResize_data();
    void logFollowsTheNewestLineAcrossAResize();
    void stateFollowsTheLiveFlag();
    void codeReachesTheCore();

private:
    // Searches the current window, so a pointer obtained here is dead once m_window is reset and
    // has to be fetched again.
    template<typename T>
    T *child(const char *name) const
    {
        return namedChild<T>(m_window.get(), name);
    }

    // Declared before the window, so that on implicit destruction too the window goes first and
    // the rig after it, as in cleanup().
    std::unique_ptr<GuiRig> m_rig;
    std::unique_ptr<CrMode> m_window;
};

void TestCrMode::init()
{
    // Qt Test calls init() before each data row as well as before each plain test, so no row
    // inherits the rig of another.
    m_rig.reset(new GuiRig);
    QVERIFY(m_rig->isValid());
}

void TestCrMode::cleanup()
{
    // The window goes before the rig because it may still point at the state of the rig's core.
    // The dialogs are examined while the rig exists, and the check comes last because a failing
    // QVERIFY returns at once and would leave the rig standing.
    m_window.reset();
    const bool foreseen = !m_rig || m_rig->dialogs().unexpected().isEmpty();
    m_rig.reset();
    QVERIFY(foreseen);
}

void TestCrMode::scannedKeysMakeCodes_data()
{
    QTest::addColumn<Keys>("keys");
    QTest::addColumn<QString>("target"); // the widget the keys reach
    QTest::addColumn<QStringList>("codes");

    const Keys digits{digit('4'), digit('6'), digit('0'), digit('0'), Return};
    QTest::newRow("digits") << digits << QString() << QStringList{"4600"};
    // The keys are sent to the log widget inside the window and must still end up in the code, so
    // scanning does not depend on the window itself having the focus.
    QTest::newRow("into the log") << digits << QStringLiteral("teLog") << QStringList{"4600"};
    // The key texts are lower case, yet the code comes out as "AB".
    QTest::newRow("latin letters")
        << Keys{key(Qt::Key_A, "a"), key(Qt::Key_B, "b"), Return} << QString() << QStringList{"AB"};
    // Ф and И lie on the keys of A and B.
    QTest::newRow("russian layout")
        << Keys{key(0x0424, QStringLiteral("ф")), key(0x0418, QStringLiteral("и")), Return}
        << QString() << QStringList{"AB"};
    // Characters that are left out do not end the code: the digits on either side join up to "46".
    QTest::newRow("hyphen and space dropped")
        << Keys{digit('4'), key(Qt::Key_Minus, "-"), key(Qt::Key_Space, " "), digit('6'), Return}
        << QString() << QStringList{"46"};
    QTest::newRow("keypad enter ignored")
        << Keys{digit('4'), key(Qt::Key_Enter, "\r"), digit('6'), Return} << QString()
        << QStringList{"46"};
    // Return with nothing typed before it still emits a code, an empty one.
    QTest::newRow("return alone") << Keys{Return} << QString() << QStringList{""};
    // The second Return gives an empty code, which shows that the collected characters are cleared
    // once a code is emitted.
    QTest::newRow("return after a code")
        << Keys{digit('7'), Return, Return} << QString() << QStringList{"7", ""};
}

void TestCrMode::scannedKeysMakeCodes()
{
    QFETCH(Keys, keys);
    QFETCH(QString, target);
    QFETCH(QStringList, codes);

    m_window.reset(new CrMode(nullptr));
    QSignalSpy scanned(m_window.get(), &CrMode::barcodeScanned);
    // An empty target stands for the window itself; otherwise it is the object name of a child
    // widget.
    QWidget *receiver = target.isEmpty() ? static_cast<QWidget *>(m_window.get())
                                         : m_window->findChild<QWidget *>(target);
    QVERIFY(receiver);
    for (const Key &pressed : keys) {
        QKeyEvent event(QEvent::KeyPress, pressed.key, Qt::NoModifier, pressed.text);
        // sendEvent delivers the event before it returns, so the signals are already recorded when
        // the loop ends and no event loop has to run.
        QApplication::sendEvent(receiver, &event);
    }

    QStringList emitted;
    for (const QList<QVariant> &arguments : scanned)
        emitted << arguments.at(0).toString();
    QCOMPARE(emitted, codes);
    // The label shows the latest code, so after the extra Return it has to be empty again.
    QCOMPARE(child<QLabel>("lbBarcode")->text(), codes.last());
}

void TestCrMode::logKeepsTheRegisterMessages()
{
    m_window.reset(new CrMode(nullptr));
    QCOMPARE(m_window->windowTitle(), QStringLiteral("Режим ККМ"));
    QCOMPARE(m_window->focusPolicy(), Qt::StrongFocus);
    QTextEdit *log = child<QTextEdit>("teLog");
    QCOMPARE(log->textInteractionFlags(), Qt::NoTextInteraction);

    // One-digit day, month, hour, minute and second values show that the time stamp pads each with
    // a zero: 05.03.2024 09:07:03.
    const QDateTime first(QDate(2024, 3, 5), QTime(9, 7, 3));
    const QDateTime second(QDate(2024, 3, 5), QTime(18, 30, 0));
    m_window->serviceMessage(
        messageOf(ServiceMessage::CashRegisterService, QStringLiteral("Найдена ККМ"), first));
    // A message from another service must not reach the log: four are sent and three lines are
    // expected.
    m_window->serviceMessage(
        messageOf(ServiceMessage::UtmService, QStringLiteral("УТМ доступен"), first));
    // An empty text is still logged, as a time stamp followed by a colon and a space.
    m_window->serviceMessage(messageOf(ServiceMessage::CashRegisterService, QString(), second));
    // A register's text is shown as it came, markup signs too.
    m_window->serviceMessage(
        messageOf(ServiceMessage::CashRegisterService, QStringLiteral("<b>Чек</b> &amp;"), second));

    QCOMPARE(log->toPlainText(),
             QStringLiteral("05.03.2024 09:07:03: Найдена ККМ\n"
                            "05.03.2024 18:30:00: \n"
                            "05.03.2024 18:30:00: <b>Чек</b> &amp;"));
    // toPlainText() also writes a line break inside a paragraph as a newline, so the block count
    // is needed to show that each message is a paragraph of its own.
    QCOMPARE(log->document()->blockCount(), 3);
}

void TestCrMode::logFollowsTheNewestLine()
{
    m_window.reset(new CrMode(nullptr));
    m_window->resize(600, 400);
    m_window->show();
    // The scroll range depends on the laid-out size of the log, so the window has to be on screen
    // before the messages arrive.
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    QTextEdit *log = child<QTextEdit>("teLog");
    QScrollBar *bar = log->verticalScrollBar();
    const QDateTime date(QDate(2024, 3, 5), QTime(9, 7, 3));
    const auto post = [&](const QString &text) {
        m_window->serviceMessage(messageOf(ServiceMessage::CashRegisterService, text, date));
    };
    // The loop posts 59 messages and the long one after it is the 60th, far more than a window 400
    // pixels high can show.
    for (int i = 1; i < 60; ++i)
        post(QStringLiteral("Регистрация позиции %1").arg(i));
    post(QStringLiteral("Получен запрет на закрытие чека. Сбросьте ошибку и аннулируйте чек."));
    // Without a scroll range both value and maximum would be 0, and the next comparison would pass
    // without proving anything.
    QVERIFY(bar->maximum() > 0);
    QCOMPARE(bar->value(), bar->maximum());
    // The newest line is in sight.
    const QTextBlock newest = log->document()->lastBlock();
    // cursorRect() is given in viewport coordinates, so it can be compared with the viewport's
    // rectangle directly. A cursor made from a block stands at the block's start.
    const QRect lineRect = log->cursorRect(QTextCursor(newest));
    QVERIFY2(log->viewport()->rect().contains(lineRect),
             qPrintable(QStringLiteral("%1 %2").arg(lineRect.y()).arg(log->viewport()->height())));

    // The cashier scrolls up to read: the view stays where it is.
    bar->setValue(bar->maximum() / 2);
    const int reading = bar->value();
    post(QStringLiteral("Чек отпечатан"));
    QCOMPARE(bar->value(), reading);
    // Back at the newest line, it is followed again.
    bar->setValue(bar->maximum());
    post(QStringLiteral("Отправка QR-кода завершена"));
    QCOMPARE(bar->value(), bar->maximum());
}

void TestCrMode::logFollowsTheNewestLineAcrossAResize_data()
{
    // The cashier never scrolls; the window is made narrower (its lines wrap
    // more), or the messages came before the window was first shown.
    QTest::addColumn<bool>("shownFirst");
    QTest::newRow("narrowed") << true;
    QTest::newRow("shown after the messages") << false;
}

void TestCrMode::logFollowsTheNewestLineAcrossAResize()
{
    QFETCH(bool, shownFirst);
    m_window.reset(new CrMode(nullptr));
    m_window->resize(600, 400);
    if (shownFirst) {
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    }
    QTextEdit *log = child<QTextEdit>("teLog");
    QScrollBar *bar = log->verticalScrollBar();
    const QDateTime date(QDate(2024, 3, 5), QTime(9, 7, 3));
    const auto post = [&](const QString &text) {
        m_window->serviceMessage(messageOf(ServiceMessage::CashRegisterService, text, date));
    };
    // The text is long enough to wrap, so the height of the log depends on the width of the
    // window.
    for (int i = 1; i <= 60; ++i)
        post(QStringLiteral("Получено разрешение на закрытие чека %1, URL: "
                            "https://check.egais.ru?id=0123456789abcdef")
                 .arg(i));
    if (shownFirst) {
        // Going from 600 to 260 pixels wraps the lines more often and raises the scroll maximum.
        // The old scroll value is then no longer the end, although nobody has scrolled.
        m_window->resize(260, 400);
    } else {
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    }
    // Pending resize and layout events are handled first, so the next message meets the log in its
    // new shape.
    QCoreApplication::processEvents();
    post(QStringLiteral("Получен запрет на закрытие чека. Сбросьте ошибку и аннулируйте чек."));
    QCoreApplication::processEvents();
    QVERIFY(bar->maximum() > 0);
    QCOMPARE(bar->value(), bar->maximum());
    const QRect lineRect = log->cursorRect(QTextCursor(log->document()->lastBlock()));
    QVERIFY2(log->viewport()->rect().contains(lineRect),
             qPrintable(QStringLiteral("%1 %2").arg(lineRect.y()).arg(log->viewport()->height())));
}

void TestCrMode::stateFollowsTheLiveFlag()
{
    // A null state is accepted and shown as offline.
    m_window.reset(new CrMode(nullptr));
    QLabel *state = child<QLabel>("lbCrState");
    QCOMPARE(state->text(), Offline);

    ServiceState live;
    m_window.reset(new CrMode(&live));
    state = child<QLabel>("lbCrState");
    QCOMPARE(state->text(), Offline);
    // The search is limited to direct children, so timers that belong to inner widgets such as the
    // log are not counted.
    const QList<QTimer *> timers
        = m_window->findChildren<QTimer *>(QString(), Qt::FindDirectChildrenOnly);
    QCOMPARE(timers.size(), 1);
    QCOMPARE(timers.first()->interval(), 5000);
    QVERIFY(timers.first()->isActive());
    QVERIFY(!timers.first()->isSingleShot());

    live.setCrFound(true);
    // Setting the flag does not touch the label by itself: the window reads the state when its
    // timer slot runs, so a change can take up to 5 seconds to show.
    QCOMPARE(state->text(), Offline);
    // Calls the slot by name instead of waiting 5 seconds for the timer. invokeMethod() returns
    // false if it finds no such slot, so renaming the slot makes this check fail.
    QVERIFY(QMetaObject::invokeMethod(m_window.get(), "stateTimer"));
    QCOMPARE(state->text(), Online);
    live.setCrFound(false);
    QVERIFY(QMetaObject::invokeMethod(m_window.get(), "stateTimer"));
    QCOMPARE(state->text(), Offline);
}

void TestCrMode::codeReachesTheCore()
{
    TessarinCore *core = m_rig->core().startCore();
    QVERIFY(core);
    m_window.reset(new CrMode(core->serviceState()));
    // The window just emits the code; the link to the core is made from outside, here by the test.
    connect(m_window.get(), &CrMode::barcodeScanned, core, &TessarinCore::barcodeScanned);
    for (const Key &pressed : {digit('4'), digit('6'), digit('0'), digit('0'), Return}) {
        QKeyEvent event(QEvent::KeyPress, pressed.key, Qt::NoModifier, pressed.text);
        QApplication::sendEvent(m_window.get(), &event);
    }
    // The core's log has to name the code in full, which shows that the four digits arrived as one
    // code and not key by key.
    QVERIFY(m_rig->core().log().messages().contains(QStringLiteral("Отсканирован штрихкод 4600")));
    // The label now reads the core's own state, and nothing in this test reports a register as
    // found.
    QCOMPARE(child<QLabel>("lbCrState")->text(), Offline);
}

QTEST_MAIN(TestCrMode)
#include "tst_crmode.moc"
