/*
 * Types excise marks into the mark form as a scanner would and checks what the form lists,
 * colours, counts and hands back. Before each test init() stores a waybill, an act and a stock
 * position and makes a scanning form; the test loads a position, sends keys or clicks, and reads
 * the table, the labels and the form's lists. In difference mode the missing marks are the
 * document's marks not entered, in direct mode the entered ones. Each expected message box needs
 * an answer queued beforehand. The dialog tests switch to real dialogs and work them from a
 * callback.
 */
#include "common/dialogseam.h"
#include "db/dbactscontroller.h"
#include "db/dbstorecontroller.h"
#include "db/dbwaybillscontroller.h"
#include "fixtures/dbsql.h"
#include "fixtures/dbtestdatabase.h"
#include "fixtures/egaissamples.h"
#include "fixtures/gui/guirig.h"
#include "fixtures/gui/modalrunner.h"
#include "fixtures/stocksamples.h"
#include "forms/fmarksdialog.h"
#include "forms/fmarksform.h"

#include <QAbstractItemModel>
#include <QAction>
#include <QBrush>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTableView>
#include <QToolButton>
#include <QtTest>

#include <memory>

// The excise-mark form and its dialog over a real database: scanning marks by
// key events against a waybill position, the two modes, the actions, the
// three sources of marks and the dialog's results.
class TestFmarksForm : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void scannedKeysSettleTheMark_data();
    void scannedKeysSettleTheMark();
    void modesDecideTheMissingMarks();
    void differenceKeepsDocumentOrderEachMarkOnce();
    void addAllIgnoresTheQuantity();
    void deleteActions_data();
    void deleteActions();
    void loadSlotsShowTheirPosition_data();
    void loadSlotsShowTheirPosition();
    void viewingKindOnlyLists();
    void dialogResults_data();
    void dialogResults();
    void dialogTakesScannedKeysAndStartsFromMarksPassedIn();

private:
    FmarksForm *form() const { return m_form.get(); }
    // Finds a child of the form by class and object name. qFatal() ends the whole program when
    // there is none, so callers can use the pointer unchecked.
    template<typename T>
    T *child(const char *name) const
    {
        T *widget = m_form->findChild<T *>(QString::fromLatin1(name));
        if (!widget)
            qFatal("no child %s", name);
        return widget;
    }
    QStringList shownMarks() const;
    QStringList shownColours() const;
    QString counters() const;

    // Declared in the order they are made. Members are destroyed in reverse, so the form still
    // goes before the database, and the database before the rig, if cleanup() has not reset them.
    std::unique_ptr<GuiRig> m_rig;
    std::unique_ptr<DbTestDatabase> m_db;
    std::unique_ptr<FmarksForm> m_form;
    // Row ids given by the database, looked up by identity in init() once the documents are
    // stored.
    uint m_waybillPosition = 0; // quantity 3, four marks
    uint m_repeatPosition = 0; // a mark listed twice
    uint m_actPosition = 0;
};

namespace {

// The M marks belong to waybill position 7, the R marks to position 8 and the S marks to the stock
// position. Digits and upper-case Latin letters only, so typeMark() finds each letter in its
// layout string.
const QString M1 = QStringLiteral("22N0000AB1QWERTY0001");
const QString M2 = QStringLiteral("22N0000AB1QWERTY0002");
const QString M3 = QStringLiteral("22N0000AB1QWERTY0003");
const QString M4 = QStringLiteral("22N0000AB1QWERTY0004");
const QString R1 = QStringLiteral("22N0000CD2ZXCVBN0001");
const QString R2 = QStringLiteral("22N0000CD2ZXCVBN0002");
const QString R3 = QStringLiteral("22N0000CD2ZXCVBN0003");
const QString S1 = QStringLiteral("22N0000EF3STORE00001");
const QString S2 = QStringLiteral("22N0000EF3STORE00002");
const QString StoreFormB = QStringLiteral("FB-000000012345678");
const QString StoreAlcCode = QStringLiteral("0150320000003476101");

// Written in lower case as QColor::name() gives them, so colours compare as text. Green is an
// entered mark in difference mode; red is a missing one, which in direct mode means each entered
// mark.
const QString Green = QStringLiteral("#91ba60");
const QString Red = QStringLiteral("#cb927f");

// Follows from what waybillLine() sets for identity 7: the identity, the product code and the
// name. Change them together.
const QString WaybillHeader = QStringLiteral("Марки для позиции 7 - 0150320000003476199 "
                                             "Коньяк \"Звёзды\")");
const QString WaybillTitle = QStringLiteral("Марки для поз. 7");
// The first position of the sample stock act.
const QString ActHeader = QStringLiteral("Марки для позиции 1 - 0150320000003476153 "
                                         "Водка \"Пять озёр\")");
const QString ActTitle = QStringLiteral("Марки для поз. 1");

// Builds a position whose form A and form B ids follow the identity: "7" gives FA-7 and FB-7. The
// quantity is independent of the number of marks, which lets position 7 hold 3 items and four
// marks.
WaybillPositionItem waybillLine(const QString &identity, quint32 quantity, const QStringList &marks)
{
    WaybillPositionItem line;
    line.identity = identity;
    line.quantity = quantity;
    line.price = 35050;
    line.currFormARegId = "FA-" + identity;
    line.currFormBRegId = "FB-" + identity;
    line.product = EgaisSamples::packedProduct();
    line.product.egaisCode = QStringLiteral("0150320000003476199");
    line.product.name = QStringLiteral("Коньяк \"Звёзды\"");
    line.marks = marks;
    return line;
}

// Gives the row id of a position. An answer that is not a number becomes 0, which init() rejects.
// The query names no document, so the identity has to be unique within the table.
uint positionId(const QString &table, const QString &identity)
{
    return DbSql::value(QString("select id from %1 where identity = '%2'").arg(table, identity))
        .toUInt();
}

// The fixed int type lets the data rows carry the value in an int column; the test casts it back.
// KeypadEnterFirst types Latin letters.
enum Typing : int { Latin, Cyrillic, KeypadEnterFirst };

// What a scanner sends for the mark: a key press and release per character
// (letters as Qt's upper-case key codes), then Return.
void typeMark(QWidget *target, const QString &mark, Typing typing = Latin)
{
    // The strings pair the keys of two layouts by position: Q at index 0 is Й, M at index 25 is Ь.
    // Both must keep the same length and order.
    static const QString latin = QStringLiteral("QWERTYUIOPASDFGHJKLZXCVBNM");
    static const QString cyrillic = QStringLiteral("ЙЦУКЕНГШЩЗФЫВАПРОЛДЯЧСМИТЬ");
    for (const QChar c : mark) {
        // A digit is not found and gives -1, so it is sent unchanged in either layout.
        const int letter = latin.indexOf(c);
        if (typing == Cyrillic && letter >= 0) {
            // Qt 5's key clicks cannot carry Cyrillic: the events are made here.
            const QChar key = cyrillic.at(letter);
            // The key code is the upper-case letter and the text the lower-case one, as when typed
            // without Shift: N arrives as code Т with text т.
            QKeyEvent press(QEvent::KeyPress, key.unicode(), Qt::NoModifier,
                            QString(key).toLower());
            QKeyEvent release(QEvent::KeyRelease, key.unicode(), Qt::NoModifier,
                              QString(key).toLower());
            // sendEvent() handles the event before it returns, so both events can live on the
            // stack.
            QApplication::sendEvent(target, &press);
            QApplication::sendEvent(target, &release);
        } else {
            QTest::keyClick(target, c.toLatin1());
        }
    }
    // Keypad Enter has its own key code, apart from Return. It is sent between the code and
    // Return, and must neither end the mark nor add to it.
    if (typing == KeypadEnterFirst)
        QTest::keyClick(target, Qt::Key_Enter, Qt::KeypadModifier);
    // Return ends the code, so for an empty mark this is the only key sent.
    QTest::keyClick(target, Qt::Key_Return);
}

} // namespace

void TestFmarksForm::initTestCase()
{
    // The schema's template file is made once, outside the rig's folder, which
    // goes with each test.
    DbTestDatabase schema;
    QVERIFY(schema.isValid());
}

void TestFmarksForm::init()
{
    // The rig comes first and the form last, once the data it reads is stored; cleanup() takes
    // them down in reverse.
    m_rig.reset(new GuiRig);
    QVERIFY(m_rig->isValid());
    m_db.reset(new DbTestDatabase(1));
    QVERIFY(m_db->isValid());

    // The sample's own positions are replaced. Position 7 has more marks than items, 4 against 3,
    // for the quantity limit; position 8 lists R1 twice, for the rule that a missing mark is named
    // once.
    WaybillItem waybill = EgaisSamples::outgoingWaybill();
    waybill.positions
        = {waybillLine("7", 3, {M1, M2, M3, M4}), waybillLine("8", 10, {R1, R2, R1, R3})};
    QVERIFY(DbWaybillsController().insertWaybill(waybill) > 0);
    m_waybillPosition = positionId("doc_positions", "7");
    m_repeatPosition = positionId("doc_positions", "8");
    QVERIFY(m_waybillPosition > 0 && m_repeatPosition > 0);

    const ActItem act = EgaisSamples::stockAct(ActItem::ChargeOn);
    QVERIFY(DbActsController().insertAct(act) > 0);
    m_actPosition = positionId("act_positions", "1");
    QVERIFY(m_actPosition > 0);
    // loadSlotsShowTheirPosition() expects two marks for this act position, so the sample must
    // keep that number.
    QCOMPARE(act.positions.first().marks.size(), 2);

    Store store;
    store.positions = {stockPosition(StoreFormB, StoreAlcCode, 10)};
    store.restsDate = QDateTime(QDate(2024, 2, 7), QTime(10, 0));
    DbStoreController stock;
    // The stock position is saved before its marks are set, as these are tied to it by form B.
    QVERIFY(stock.saveStore(store, StoreItem::Stock));
    QVERIFY(stock.replaceMarksByFormB(StoreFormB, {S1, S2}));

    m_form.reset(new FmarksForm(FmarksForm::ScanningKind));
}

void TestFmarksForm::cleanup()
{
    // Read while the rig still exists but verified last: QVERIFY returns on failure, and a check
    // up here would leave the form and the database alive while the next init() replaces the rig.
    const bool unforeseen = m_rig && !m_rig->dialogs().unexpected().isEmpty();
    m_form.reset();
    m_db.reset();
    m_rig.reset();
    QVERIFY(!unforeseen);
}

// Takes column 1 from top to bottom, so order and repeated marks show up in a comparison.
QStringList TestFmarksForm::shownMarks() const
{
    const QAbstractItemModel *model = child<QTableView>("tvMarks")->model();
    QStringList marks;
    for (int row = 0; row < model->rowCount(); ++row)
        marks << model->index(row, 1).data().toString();
    return marks;
}

QStringList TestFmarksForm::shownColours() const
{
    const QAbstractItemModel *model = child<QTableView>("tvMarks")->model();
    QStringList colours;
    for (int row = 0; row < model->rowCount(); ++row) {
        // A cell without a background gives an invalid variant; "none" keeps it apart from a real
        // colour.
        const QVariant brush = model->index(row, 1).data(Qt::BackgroundRole);
        colours << (brush.isValid() ? brush.value<QBrush>().color().name() : QString("none"));
    }
    return colours;
}

// "in waybill/entered/into the act".
QString TestFmarksForm::counters() const
{
    // For example, 4/1/3 in difference mode: four marks in the document, one entered, three for
    // the act. Read from the labels, so it checks what the user sees.
    return QString("%1/%2/%3")
        .arg(child<QLabel>("lbMarksInWb")->text(), child<QLabel>("lbMarksScanned")->text(),
             child<QLabel>("lbMarksInAct")->text());
}

void TestFmarksForm::scannedKeysSettleTheMark_data()
{
    // Marks handed to refresh() as entered already, before a key is sent.
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QString>("target"); // the widget the keys are sent to
    QTest::addColumn<QString>("mark");
    QTest::addColumn<int>("typing");
    QTest::addColumn<QString>("warning");
    QTest::addColumn<QStringList>("entered");

    const QStringList none;
    // An empty warning means that no box may open. The last column is the whole entered list
    // afterwards, so for a refused mark it equals the first column.
    QTest::newRow("document mark") << none << "" << M2 << int(Latin) << "" << QStringList{M2};
    QTest::newRow("unknown mark") << QStringList{M1} << ""
                                  << "22N0000AB1QWERTY9999" << int(Latin)
                                  << "Марка 22N0000AB1QWERTY9999\r\nне найдена в накладной"
                                  << QStringList{M1};
    QTest::newRow("same mark again")
        << QStringList{M1} << "" << M1 << int(Latin) << QString("Марка %1\r\nуже введена").arg(M1)
        << QStringList{M1};
    // Position 7 holds 3 items, so a fourth mark is refused even though the document lists it.
    QTest::newRow("beyond the quantity")
        << QStringList{M1, M2, M3} << "" << M4 << int(Latin)
        << "Количество марок не должно превышать количество товара в позиции"
        << QStringList{M1, M2, M3};
    // The letters go in as Cyrillic key codes, yet the mark is expected in Latin letters.
    QTest::newRow("russian layout") << none << "" << M3 << int(Cyrillic) << "" << QStringList{M3};
    QTest::newRow("keypad enter ends nothing")
        << QStringList{M1} << "" << M4 << int(KeypadEnterFirst) << "" << QStringList{M1, M4};
    // Return alone counts as a mark with an empty code, so the message has no code in it.
    QTest::newRow("return on an empty buffer")
        << QStringList{M1} << ""
        << "" << int(Latin) << "Марка \r\nне найдена в накладной" << QStringList{M1};
    // Keys sent to a child widget must end up in the form all the same; the next row does this
    // with a button, which has its own use for keys.
    QTest::newRow("table has the focus")
        << none << "tvMarks" << M1 << int(Latin) << "" << QStringList{M1};
    QTest::newRow("ok button has the focus")
        << none << "pbOk" << M4 << int(Cyrillic) << "" << QStringList{M4};
}

void TestFmarksForm::scannedKeysSettleTheMark()
{
    QFETCH(QStringList, before);
    QFETCH(QString, target);
    QFETCH(QString, mark);
    QFETCH(int, typing);
    QFETCH(QString, warning);
    QFETCH(QStringList, entered);

    form()->refresh(m_waybillPosition, before);
    // Return ends a mark and must not confirm the form, so this signal has to stay silent.
    QSignalSpy ok(form(), &FmarksForm::ok);
    // Queued before the keys, because the box opens and gets its answer while typeMark() is still
    // running.
    if (!warning.isEmpty())
        m_rig->dialogs().queueAnswer(QMessageBox::Ok);
    // An empty target means the form itself; the cast gives both branches one type.
    QWidget *keysTo
        = target.isEmpty() ? static_cast<QWidget *>(form()) : form()->findChild<QWidget *>(target);
    QVERIFY(keysTo);

    typeMark(keysTo, mark, Typing(typing));

    QCOMPARE(m_rig->dialogs().count(), warning.isEmpty() ? 0 : 1);
    if (!warning.isEmpty()) {
        const AutoAnswerDialogs::Request box = m_rig->dialogs().last();
        QCOMPARE(box.icon, DialogSeam::Warning);
        QCOMPARE(box.title, QStringLiteral("Ошибка ввода марки"));
        QCOMPARE(box.text, warning);
        QCOMPARE(box.buttons, DialogSeam::StandardButtons(DialogSeam::Ok));
        QCOMPARE(box.parent, nullptr);
    }
    // The code stays in the line after Return, also when the mark was refused.
    QCOMPARE(child<QLineEdit>("leScan")->text(), mark);
    QCOMPARE(form()->enteredMarks(), entered);
    QCOMPARE(ok.count(), 0);

    // Difference mode: the document's marks, those entered green.
    QCOMPARE(shownMarks(), (QStringList{M1, M2, M3, M4}));
    // Worked out row by row from the entered list: with only M2 entered it is red, green, red,
    // red.
    QStringList colours;
    for (const QString &m : {M1, M2, M3, M4})
        colours << (entered.contains(m) ? Green : Red);
    QCOMPARE(shownColours(), colours);
    // Each entered mark here belongs to the document and is listed once, so the last number is 4
    // minus the entered ones.
    QCOMPARE(counters(), QString("4/%1/%2").arg(entered.size()).arg(4 - entered.size()));

    // The next code starts from an empty buffer.
    if (entered.size() < 3 && !entered.contains(M3)) {
        // Runs only where M3 can still be taken: it is new and the quantity of 3 leaves room. Were
        // the old code still in the buffer, M3 would be joined to it and not be found.
        typeMark(keysTo, M3);
        QCOMPARE(form()->enteredMarks(), entered + QStringList{M3});
    }
}

void TestFmarksForm::modesDecideTheMissingMarks()
{
    // Four marks are accepted for a quantity of 3: the limit applies to scanning, not to marks
    // passed in.
    form()->refresh(m_waybillPosition, {M1, M2, M3, M4});
    QVERIFY(form()->missingMarks().isEmpty());
    QCOMPARE(counters(), QStringLiteral("4/4/0"));
    // The entered count is green while entered marks are those that arrived. Direct mode turns it
    // red, as the same marks then go into the act.
    QCOMPARE(child<QLabel>("lbMarksScanned")->styleSheet(),
             QStringLiteral("QLabel { background-color : #91ba60;}"));
    QCOMPARE(child<QLabel>("lbMarksInAct")->styleSheet(),
             QStringLiteral("QLabel { background-color : #cb927f;}"));

    // The entered marks stay the same, but now they are the missing ones, so the third counter
    // goes from 0 to 4.
    QTest::mouseClick(child<QRadioButton>("rbDirect"), Qt::LeftButton);
    QCOMPARE(form()->missingMarks(), (QStringList{M1, M2, M3, M4}));
    QCOMPARE(counters(), QStringLiteral("4/4/4"));
    QCOMPARE(shownColours(), (QStringList{Red, Red, Red, Red}));
    QCOMPARE(child<QLabel>("lbMarksScanned")->styleSheet(),
             QStringLiteral("QLabel { background-color : #cb927f;}"));

    // Direct mode lists what was entered: the marks that did not arrive.
    child<QToolButton>("tbDelAll")->click();
    QCOMPARE(shownMarks(), QStringList());
    typeMark(form(), M3);
    QCOMPARE(shownMarks(), QStringList{M3});
    QCOMPARE(form()->missingMarks(), QStringList{M3});
    QCOMPARE(counters(), QStringLiteral("4/1/1"));

    // Switching back keeps the entered mark and only reads it the other way: M3, alone missing in
    // direct mode, is now the one mark not missing.
    QTest::mouseClick(child<QRadioButton>("rbDiff"), Qt::LeftButton);
    QCOMPARE(form()->enteredMarks(), QStringList{M3});
    QCOMPARE(form()->missingMarks(), (QStringList{M1, M2, M4}));
    QCOMPARE(shownColours(), (QStringList{Red, Red, Green, Red}));
    QCOMPARE(counters(), QStringLiteral("4/1/3"));
}

void TestFmarksForm::differenceKeepsDocumentOrderEachMarkOnce()
{
    // The table repeats R1 as the document does, but the missing list names it once. The counters
    // therefore read 4/1/2, and the last number is not simply 4 minus 1.
    form()->refresh(m_repeatPosition, {R2});
    QCOMPARE(shownMarks(), (QStringList{R1, R2, R1, R3}));
    QCOMPARE(form()->missingMarks(), (QStringList{R1, R3}));
    QCOMPARE(counters(), QStringLiteral("4/1/2"));

    // The order of entry does not matter, and one entry of R1 settles both of its rows, which
    // leaves R2.
    form()->refresh(m_repeatPosition, {R3, R1});
    QCOMPARE(form()->missingMarks(), QStringList{R2});
}

void TestFmarksForm::addAllIgnoresTheQuantity()
{
    // M2 is entered beforehand to show that the result follows the document's order and holds M2
    // once, instead of adding the rest after it.
    form()->refresh(m_waybillPosition, {M2});
    child<QToolButton>("tbAddAll")->click();
    QCOMPARE(form()->enteredMarks(), (QStringList{M1, M2, M3, M4}));
    QCOMPARE(counters(), QStringLiteral("4/4/0"));
    QCOMPARE(child<QToolButton>("tbAddAll")->defaultAction()->text(),
             QStringLiteral("Добавить марки из накладной"));
}

void TestFmarksForm::deleteActions_data()
{
    QTest::addColumn<bool>("direct");
    QTest::addColumn<int>("currentRow"); // -1: none
    QTest::addColumn<QString>("button");
    QTest::addColumn<QStringList>("entered");

    // Each case starts with M1, M2 and M3 entered. Direct mode lists just these, so row 1 is M2.
    QTest::newRow("direct, one") << true << 1 << "tbDel" << QStringList{M1, M3};
    // Difference mode lists the whole document, so row 2 is M3. Row 3 in the next case is M4,
    // which was not entered, so nothing is removed.
    QTest::newRow("difference, an entered mark") << false << 2 << "tbDel" << QStringList{M1, M2};
    QTest::newRow("difference, a mark not entered")
        << false << 3 << "tbDel" << QStringList{M1, M2, M3};
    QTest::newRow("no current row") << true << -1 << "tbDel" << QStringList{M1, M2, M3};
    QTest::newRow("all") << false << 0 << "tbDelAll" << QStringList();
}

void TestFmarksForm::deleteActions()
{
    QFETCH(bool, direct);
    QFETCH(int, currentRow);
    QFETCH(QString, button);
    QFETCH(QStringList, entered);

    form()->refresh(m_waybillPosition, {M1, M2, M3});
    if (direct)
        child<QRadioButton>("rbDirect")->click();
    auto *table = child<QTableView>("tvMarks");
    // Any column would do to pick the row; the mark itself is in column 1.
    if (currentRow >= 0)
        table->setCurrentIndex(table->model()->index(currentRow, 0));
    // Makes sure that the view has not chosen a current row by itself, which would defeat the case
    // with -1.
    QVERIFY(table->currentIndex().isValid() == (currentRow >= 0));

    form()->findChild<QToolButton *>(button)->click();
    QCOMPARE(form()->enteredMarks(), entered);
    QCOMPARE(child<QLabel>("lbMarksScanned")->text(), QString::number(entered.size()));
    // Deleting shortens the list in direct mode only; difference mode keeps the document's four
    // rows.
    QCOMPARE(shownMarks().size(), direct ? entered.size() : 4);
}

void TestFmarksForm::loadSlotsShowTheirPosition_data()
{
    QTest::addColumn<QString>("slot");
    QTest::addColumn<QString>("key"); // "unknown" for an id that no row has
    QTest::addColumn<QStringList>("scanned");
    QTest::addColumn<QString>("header");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QStringList>("document");
    QTest::addColumn<QStringList>("entered");

    // The act and stock slots take no entered marks and leave those of the load before, so M4 is
    // expected after them. refresh() replaces them with its own argument.
    const QStringList earlier{M4};
    const QString emptyHeader = QStringLiteral("Марки для позиции  -  )");
    const QString emptyTitle = QStringLiteral("Марки для поз. ");
    QTest::newRow("waybill position") << "refresh"
                                      << "" << QStringList() << WaybillHeader << WaybillTitle
                                      << QStringList{M1, M2, M3, M4} << QStringList();
    QTest::newRow("waybill position, marks entered before")
        << "refresh"
        << "" << QStringList{M2, M1} << WaybillHeader << WaybillTitle << QStringList{M1, M2, M3, M4}
        << QStringList{M2, M1};
    QTest::newRow("act position") << "refreshActPosFmarks"
                                  << "" << QStringList() << ActHeader << ActTitle
                                  << EgaisSamples::exciseMarks(2) << earlier;
    QTest::newRow("stock position")
        << "refreshStore"
        << "" << QStringList()
        << QString("Марки для позиции %1 - %2 Водка %2)").arg(StoreFormB, StoreAlcCode)
        << "Марки для поз. " + StoreFormB << QStringList{S1, S2} << earlier;
    // An unknown waybill position gives one row with an empty mark, so the document count is 1; an
    // unknown act position gives no row.
    QTest::newRow("unknown waybill position")
        << "refresh"
        << "unknown" << QStringList() << emptyHeader << emptyTitle << QStringList{QString()}
        << QStringList();
    QTest::newRow("unknown act position")
        << "refreshActPosFmarks"
        << "unknown" << QStringList() << emptyHeader << emptyTitle << QStringList() << earlier;
    // The list is emptied, but the header and title stay those of the waybill position loaded
    // before.
    QTest::newRow("unknown form B")
        << "refreshStore"
        << "unknown" << QStringList() << WaybillHeader << WaybillTitle << QStringList() << earlier;
}

void TestFmarksForm::loadSlotsShowTheirPosition()
{
    QFETCH(QString, slot);
    QFETCH(QString, key);
    QFETCH(QStringList, scanned);
    QFETCH(QString, header);
    QFETCH(QString, title);
    QFETCH(QStringList, document);
    QFETCH(QStringList, entered);

    // Every load starts after a waybill position with one mark entered.
    form()->refresh(m_waybillPosition, {M4});
    const bool unknown = key == "unknown";
    const uint missingId = 999999;
    // The slots are called by name with exact argument types. If a name or signature changes,
    // invokeMethod() returns false and the check below fails.
    bool called = false;
    if (slot == "refresh")
        called = QMetaObject::invokeMethod(form(), "refresh",
                                           Q_ARG(uint, unknown ? missingId : m_waybillPosition),
                                           Q_ARG(QStringList, scanned));
    else if (slot == "refreshActPosFmarks")
        called = QMetaObject::invokeMethod(form(), "refreshActPosFmarks",
                                           Q_ARG(uint, unknown ? missingId : m_actPosition));
    else
        called = QMetaObject::invokeMethod(
            form(), "refreshStore",
            Q_ARG(QString, unknown ? QStringLiteral("FB-000000099999999") : StoreFormB));
    QVERIFY(called);

    QCOMPARE(child<QLabel>("leHeader")->text(), header);
    QCOMPARE(form()->windowTitle(), title);
    QCOMPARE(shownMarks(), document);
    QCOMPARE(form()->enteredMarks(), entered);
    QCOMPARE(child<QLabel>("lbMarksInWb")->text(), QString::number(document.size()));
}

void TestFmarksForm::viewingKindOnlyLists()
{
    FmarksForm viewing(FmarksForm::ViewingKind);
    // The slot the form controller finds by its one-argument signature.
    QVERIFY(QMetaObject::invokeMethod(&viewing, "refresh", Q_ARG(uint, m_waybillPosition)));
    QCOMPARE(viewing.windowTitle(), WaybillTitle);
    // The form is never shown, so isVisible() would be false for each child. isHidden() tells
    // which ones were hidden on their own account.
    for (const char *hidden : {"fButtons", "leScan", "fCompareMode", "fTableActions"})
        QVERIFY2(viewing.findChild<QWidget *>(hidden)->isHidden(), hidden);
    QVERIFY(!viewing.findChild<QWidget *>("tvMarks")->isHidden());

    auto *table = viewing.findChild<QTableView *>("tvMarks");
    // Sent to the form and to the table, to show that neither way takes a mark or opens a warning.
    typeMark(&viewing, M1);
    typeMark(table, M2);
    QCOMPARE(m_rig->dialogs().count(), 0);
    QVERIFY(viewing.enteredMarks().isEmpty());
    QCOMPARE(table->model()->rowCount(), 4);
    // No background at all, neither green nor red, since nothing is compared in this kind.
    for (int row = 0; row < 4; ++row)
        QVERIFY(!table->model()->index(row, 1).data(Qt::BackgroundRole).isValid());
}

void TestFmarksForm::dialogResults_data()
{
    // Object name of the button to click; empty closes the window instead.
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("result");

    QTest::newRow("OK") << "pbOk" << int(QDialog::Accepted);
    QTest::newRow("Отмена") << "pbCancel" << int(QDialog::Rejected);
    QTest::newRow("window closed") << "" << int(QDialog::Rejected);
}

void TestFmarksForm::dialogResults()
{
    QFETCH(QString, how);
    QFETCH(int, result);

    // With real dialogs DialogSeam::exec() runs the dialog, and the callback gets a window to work
    // on.
    m_rig->useRealDialogs(true);
    FmarksDialog dialog;
    dialog.refresh(m_waybillPosition, {M3});
    QCOMPARE(dialog.windowTitle(), WaybillTitle);
    // Set up before exec(), which returns only once the dialog is closed; the callback closes it
    // in the meantime.
    ModalRunner runner([&](QWidget *window) {
        if (how.isEmpty())
            window->close();
        else
            window->findChild<QPushButton *>(how)->click();
    });
    QCOMPARE(DialogSeam::exec(&dialog), result);
    QVERIFY(runner.wait());
    QCOMPARE(runner.windowClass(), QStringLiteral("FmarksDialog"));
    // The form keeps its marks after each way of closing, so a caller has to go by the result to
    // know whether to use them.
    QCOMPARE(dialog.form()->enteredMarks(), QStringList{M3});
    QCOMPARE(dialog.form()->missingMarks(), (QStringList{M1, M2, M4}));
}

void TestFmarksForm::dialogTakesScannedKeysAndStartsFromMarksPassedIn()
{
    m_rig->useRealDialogs(true);
    // Carries the marks from the first dialog, destroyed at the end of the block, to the second.
    QStringList entered;
    {
        FmarksDialog first;
        first.refresh(m_waybillPosition, QStringList());
        ModalRunner runner([](QWidget *window) {
            // A scanner's Return in whatever has the focus ends the mark, not
            // the dialog.
            auto *table = window->findChild<QTableView *>("tvMarks");
            table->setFocus();
            typeMark(table, M2);
            // The hardest case: the key that ends the mark arrives at the OK button, and the
            // dialog must stay open.
            typeMark(window->findChild<QPushButton *>("pbOk"), M4);
            QVERIFY(window->isVisible());
            // Left in direct mode on purpose, so that the second dialog can show that the mode is
            // not carried over.
            window->findChild<QRadioButton *>("rbDirect")->click();
            window->findChild<QPushButton *>("pbOk")->click();
        });
        QCOMPARE(DialogSeam::exec(&first), int(QDialog::Accepted));
        QVERIFY(runner.wait());
        QCOMPARE(first.form()->enteredMarks(), (QStringList{M2, M4}));
        // The same two marks give M2 and M4 here, and M1 and M3 in the second dialog, because only
        // the mode differs.
        QCOMPARE(first.form()->missingMarks(), (QStringList{M2, M4}));
        entered = first.form()->enteredMarks();
    }

    FmarksDialog second;
    second.refresh(m_waybillPosition, entered);
    QCOMPARE(second.form()->enteredMarks(), entered);
    // A new dialog starts in difference mode.
    QCOMPARE(second.form()->missingMarks(), (QStringList{M1, M3}));
    QCOMPARE(second.findChild<QLabel *>("lbMarksScanned")->text(), QStringLiteral("2"));
}

QTEST_MAIN(TestFmarksForm)
#include "tst_fmarksform.moc"
