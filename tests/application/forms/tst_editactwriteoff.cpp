/*
 * Drives the write-off act editor through its own widgets and checks what comes out of it. A test
 * first calls useDatabase or useCore, which must precede the form, then builds EditActWriteOff on
 * the shared m_act and reaches its widgets through Editor. Lines come from double clicks on the
 * stock table; pressing send emits needSendAct, and destroying a form that is still editable emits
 * needSaveAct. The outcome is read from signal spies, from the database and, with the core wired
 * in, from the documents posted to the fake UTM. Spies and queued dialog answers have to be in
 * place before the click or the delete that needs them.
 */
#include "db/dbactscontroller.h"
#include "db/dbstorecontroller.h"
#include "fixtures/dbsql.h"
#include "fixtures/egaisschema.h"
#include "fixtures/gui/acteditorrig.h"
#include "fixtures/gui/acteditortest.h"
#include "fixtures/gui/cellediting.h"
#include "fixtures/gui/guirig.h"
#include "fixtures/gui/stockview.h"
#include "fixtures/stocksamples.h"
#include "fixtures/xmlcompare.h"
#include "fixtures/xmltestutils.h"
#include "forms/editactwriteoff.h"
#include "forms/storetablemodel.h"

#include <QAction>
#include <QComboBox>
#include <QDateEdit>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QtTest>

#include <memory>

namespace {

// Warehouse batches: two bottles, five bottles, one bottle; and bottles on
// the shop floor, which the write-off act does not offer.
const QString Pair = QStringLiteral("FB-000000000000001");
const QString Five = QStringLiteral("FB-000000000000002");
// The third batch seeded, so its product code ends in 476103, which the search check relies on to
// single it out.
const QString Single = QStringLiteral("FB-000000000000003");
const QString Shelf = QStringLiteral("FB-000000000000004");

// Passed to the base class as the seeding function. It stops at the first insert that fails and
// returns false, leaving the rows already inserted in place.
bool seedStock()
{
    const struct
    {
        // A reference is enough here, since the batch constants live at namespace scope and
        // outlast the array.
        const QString &formB;
        int quantity;
        int kind;
    } rows[] = {{Pair, 2, StoreItem::Stock},
                {Five, 5, StoreItem::Stock},
                {Single, 1, StoreItem::Stock},
                {Shelf, 9, StoreItem::Shop}};
    // The counter serves twice: padded to two digits it ends the product code, and it is also the
    // id the position is stored under. Five is the second row, so it gets id 2 and code
    // 0150320000003476102, which a later test expects inside the product name. Reordering the rows
    // changes those names.
    quint32 id = 1;
    for (const auto &row : rows) {
        const StoreItem position = stockPosition(
            row.formB, QStringLiteral("01503200000034761%1").arg(id, 2, 10, QChar('0')),
            row.quantity, row.kind);
        // A negative result means failure. The id moves on only after the position has been built
        // from its old value, so code and id stay in step.
        if (DbStoreController().insertPosition(position, id++) < 0)
            return false;
    }
    return true;
}

// The editor's widgets, found by their names.
struct Editor
{
    // findChild gives null when the form has no child of that name and type. The form keeps
    // ownership of the widgets, so these pointers dangle once it is deleted, and a test must read
    // what it wants from them before that.
    explicit Editor(EditActWriteOff &form)
        : number(form.findChild<QLineEdit *>(QStringLiteral("leActNo")))
        , date(form.findChild<QDateEdit *>(QStringLiteral("deActDate")))
        , reason(form.findChild<QComboBox *>(QStringLiteral("cbTypeWriteOff")))
        , comment(form.findChild<QLineEdit *>(QStringLiteral("leComment")))
        , find(form.findChild<QLineEdit *>(QStringLiteral("leFind")))
        , positions(form.findChild<QTableView *>(QStringLiteral("tvPositions")))
        , stock(form.findChild<QTableView *>(QStringLiteral("tvStore")))
        , deletePosition(form.findChild<QAction *>(QStringLiteral("aDeletePos")))
        , send(form.findChild<QPushButton *>(QStringLiteral("pbSend")))
    {
    }

    // Checked in newActOpensEmptyOnWarehouseStock; the other tests use the pointers without
    // asking, so a renamed widget shows up there as a plain failure.
    bool isComplete() const
    {
        return number && date && reason && comment && find && positions && stock && deletePosition
            && send;
    }

    // The result tells whether the row could be double-clicked, not whether a line grew: it is
    // still true when the batch is used up or the act is read-only. Check lines() for the effect.
    bool takeFromStock(const QString &formB) const
    {
        return StockView::takeFromStock(stock, formB);
    }

    QStringList listedStock() const { return StockView::listedFormBs(stock); }

    // "form B x quantity" of each line.
    QStringList lines() const
    {
        // Column 3 holds form B and column 4 the quantity. The texts are those on display, so an
        // unpacked product would read in litres here and not as the stored number.
        QStringList texts;
        QAbstractItemModel *model = positions->model();
        for (int row = 0; row < model->rowCount(); ++row)
            texts << model->index(row, 3).data().toString() + " x "
                    + model->index(row, 4).data().toString();
        return texts;
    }

    QLineEdit *number;
    QDateEdit *date;
    QComboBox *reason;
    QLineEdit *comment;
    QLineEdit *find;
    QTableView *positions;
    QTableView *stock;
    QAction *deletePosition;
    QPushButton *send;
};

// Unlike Editor::lines, this reads the act itself: the raw quantity, and the identity in front, as
// in "1: FB-000000000000001 x 2". That makes a wrong numbering visible as well as a wrong line.
QStringList linesOf(const ActItem &act)
{
    QStringList texts;
    for (const ActPositionItem &position : act.positions)
        texts << position.identity + ": " + position.currFormBRegId + " x "
                + QString::number(position.quantity);
    return texts;
}

const QString WriteOffPath = QStringLiteral("/opt/in/ActWriteOff_v2");

} // namespace

// The write-off act editor: the act it opens, the lines taken from the
// warehouse stock, the act it hands over on sending and on closing, and what
// becomes of it once sent.
class TestEditActWriteOff : public ActEditorTest
{
    Q_OBJECT

public:
    TestEditActWriteOff()
        : ActEditorTest(ActItem::WriteOff, seedStock)
    {
    }

private slots:
    // Qt Test runs the private slots in the order declared and pairs a test with its table by the
    // _data suffix, so the two names must change together.
    void newActOpensEmptyOnWarehouseStock();
    void commentIsSplitAtTheFirstBar_data();
    void commentIsSplitAtTheFirstBar();
    void doubleClicksTakeLinesUpToTheStock();
    void lineQuantitiesAreEdited();
    void quantityCellIsEditedAsShown_data();
    void quantityCellIsEditedAsShown();
    void sendingHandsTheActOver_data();
    void sendingHandsTheActOver();
    void identitiesAreNumberedAnewOnSending();
    void actWithoutNumberIsNotSent();
    void reasonWithoutComment();
    void closingHandsTheDraftOverForSaving();

    // The tests above work with useDatabase and watch signals and stored rows; the ones from here
    // on work with useCore and also look at what was posted.
    void sentActReachesTheUtmValid();
    void textsTheSchemaRefusesAreTold_data();
    void textsTheSchemaRefusesAreTold();
    void linesTheSchemaRefusesAreTold_data();
    void linesTheSchemaRefusesAreTold();
    void failedSendCanBeRepeated();
};

void TestEditActWriteOff::newActOpensEmptyOnWarehouseStock()
{
    useDatabase();
    EditActWriteOff form(m_act);
    Editor editor(form);
    QVERIFY(editor.isComplete());

    QCOMPARE(form.windowTitle(), QStringLiteral("Акт списания"));
    // The number is already in m_act before the editor opens; the editor shows it and does not
    // make up its own.
    QVERIFY(!m_act.actNumber.isEmpty());
    QCOMPARE(editor.number->text(), m_act.actNumber);
    QCOMPARE(editor.date->date(), QDate::currentDate());
    QCOMPARE(editor.reason->currentText(), QStringLiteral("Пересортица"));
    QStringList reasons;
    for (int item = 0; item < editor.reason->count(); ++item)
        reasons << editor.reason->itemText(item);
    // The order matters as well as the set: the first reason is the one a new act starts with and
    // the one an unknown reason falls back to.
    QCOMPARE(reasons,
             (QStringList{"Пересортица", "Недостача", "Уценка", "Порча", "Потери", "Проверки",
                          "Арест"}));
    QCOMPARE(editor.comment->text(), QString());
    QCOMPARE(editor.positions->model()->rowCount(), 0);
    QCOMPARE(editor.positions->model()->columnCount(), 5);
    QVERIFY(!form.isReadOnly());

    // Sorted because the order of the list is not under test. Shelf is missing from the expected
    // batches since it was seeded as a shop item.
    QStringList listed = editor.listedStock();
    listed.sort();
    QCOMPARE(listed, (QStringList{Pair, Five, Single}));
    // The chooser's widths fall on the stock list's own columns: the name
    // is wider than the product group.
    QVERIFY(editor.stock->columnWidth(StoreTableModel::Name)
            > editor.stock->columnWidth(StoreTableModel::ProductCode));
    // The search matches part of a product code. Only the third batch has a code ending in 476103,
    // so one row is left.
    editor.find->setText(QStringLiteral("476103"));
    QCOMPARE(editor.listedStock(), QStringList{Single});
}

// The description holds the reason and the comment joined by a bar. The last column is what the
// editor hands back on closing, which differs from the input in the last three rows, where the
// text had no bar or no known reason.
void TestEditActWriteOff::commentIsSplitAtTheFirstBar_data()
{
    QTest::addColumn<QString>("description");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("comment");
    QTest::addColumn<QString>("handedBack");
    QTest::newRow("reason and comment") << "Порча|бой"
                                        << "Порча"
                                        << "бой"
                                        << "Порча|бой";
    // Only the first bar splits, so the later one stays in the comment and the description comes
    // back unchanged.
    QTest::newRow("bar in the comment") << "Потери|а|б"
                                        << "Потери"
                                        << "а|б"
                                        << "Потери|а|б";
    // A text without a bar is tried as the reason and also kept whole as the comment. "xyz" is no
    // known reason, so the first one in the list stays selected and nothing of the text is lost.
    QTest::newRow("no bar, no reason") << "xyz"
                                       << "Пересортица"
                                       << "xyz"
                                       << "Пересортица|xyz";
    // The same rule with a text that is a known reason: it lands in both fields, so "Арест" comes
    // back as "Арест|Арест".
    QTest::newRow("no bar, a reason") << "Арест"
                                      << "Арест"
                                      << "Арест"
                                      << "Арест|Арест";
    // The unknown reason itself is dropped and replaced by the first in the list; only the comment
    // survives.
    QTest::newRow("unknown reason") << "Кража|ночью"
                                    << "Пересортица"
                                    << "ночью"
                                    << "Пересортица|ночью";
}

void TestEditActWriteOff::commentIsSplitAtTheFirstBar()
{
    QFETCH(QString, description);
    QFETCH(QString, reason);
    QFETCH(QString, comment);
    QFETCH(QString, handedBack);
    useDatabase();
    // Set before the form is built, because the fields are compared straight after construction.
    m_act.description = description;
    // Created on the heap so the test can destroy it at a chosen moment and still look at what the
    // destruction emitted.
    auto *form = new EditActWriteOff(m_act);
    Editor editor(*form);
    QCOMPARE(editor.reason->currentText(), reason);
    QCOMPARE(editor.comment->text(), comment);

    // The signal comes out of the destruction, so the spy must be attached first. It keeps copies
    // of the arguments, which is why the act can be read after the form is gone.
    QSignalSpy saved(form, &EditActWriteOff::needSaveAct);
    delete form;
    QCOMPARE(saved.count(), 1);
    QCOMPARE(saved.first().at(0).value<ActItem>().description, handedBack);
}

// One double click takes one bottle, and further clicks on the same batch raise its line instead
// of adding another.
void TestEditActWriteOff::doubleClicksTakeLinesUpToTheStock()
{
    useDatabase();
    EditActWriteOff form(m_act);
    Editor editor(form);

    QStringList seen;
    for (int click = 0; click < 3; ++click) {
        QVERIFY(editor.takeFromStock(Pair));
        seen << editor.lines().join(QStringLiteral("; "));
    }
    // Pair holds two bottles, so the third click leaves the line at 2.
    QCOMPARE(seen, (QStringList{Pair + " x 1", Pair + " x 2", Pair + " x 2"}));

    QVERIFY(editor.takeFromStock(Five));
    QCOMPARE(editor.lines(), (QStringList{Pair + " x 2", Five + " x 1"}));
    QCOMPARE(editor.positions->model()->index(1, 0).data(), QVariant(2));
    QCOMPARE(editor.positions->model()->index(1, 1).data().toString(),
             QStringLiteral("Водка 0150320000003476102"));

    // A double click with no current stock row takes nothing.
    editor.stock->setCurrentIndex(QModelIndex());
    emit editor.stock->doubleClicked(QModelIndex());
    QCOMPARE(editor.lines().size(), 2);
}

// Works on the model directly, without a cell editor. No line is added or removed after the index
// is taken, so it stays valid throughout.
void TestEditActWriteOff::lineQuantitiesAreEdited()
{
    useDatabase();
    EditActWriteOff form(m_act);
    Editor editor(form);
    QVERIFY(editor.takeFromStock(Pair));
    QAbstractItemModel *lines = editor.positions->model();
    const QModelIndex quantity = lines->index(0, 4);

    // A quantity above the stock is accepted but cut down to it: 10 becomes 2, all that Pair has.
    QVERIFY(lines->setData(quantity, QStringLiteral("10")));
    QCOMPARE(quantity.data().toString(), QStringLiteral("2"));
    // Zero is allowed while editing; it is only on sending that such a line is turned down, as
    // linesTheSchemaRefusesAreTold shows.
    QVERIFY(lines->setData(quantity, QStringLiteral("0")));
    QCOMPARE(quantity.data().toString(), QStringLiteral("0"));
    QVERIFY(lines->setData(quantity, QStringLiteral("1")));
    // A negative number is refused outright: setData returns false and the earlier 1 stays, where
    // too large a number was accepted and lowered.
    QVERIFY(!lines->setData(quantity, QStringLiteral("-3")));
    QCOMPARE(quantity.data().toString(), QStringLiteral("1"));
}

void TestEditActWriteOff::quantityCellIsEditedAsShown_data()
{
    // The opened text is what the cell editor starts with, the shown text is what the cell
    // displays afterwards, and the stored number is what reaches the act. For unpacked goods the
    // three differ: 0.001 on opening, "0.001 л." on display, 1 in the act.
    QTest::addColumn<bool>("unpacked");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("opened");
    QTest::addColumn<QString>("shown");
    // The value must have exactly the type named here, in the rows and in QFETCH alike, hence the
    // u suffix on the numbers.
    QTest::addColumn<uint>("stored");
    QTest::newRow("packed, left as it was") << false << QString() << "2"
                                            << "2" << 2u;
    QTest::newRow("packed, typed") << false << "1"
                                   << "2"
                                   << "1" << 1u;
    // Millilitres, as the stock keeps them; a double click takes one.
    QTest::newRow("unpacked, left as it was") << true << QString() << "0.001"
                                              << "0.001 л." << 1u;
    // Typed litres are turned into millilitres: 1.5 times 1000 gives 1500, and the cell then shows
    // three decimals and the unit.
    QTest::newRow("unpacked, typed in litres") << true << "1.5"
                                               << "0.001"
                                               << "1.500 л." << 1500u;
}

void TestEditActWriteOff::quantityCellIsEditedAsShown()
{
    QFETCH(bool, unpacked);
    QFETCH(QString, typed);
    QFETCH(QString, opened);
    QFETCH(QString, shown);
    QFETCH(uint, stored);
    useDatabase();
    const QString beer = QStringLiteral("FB-000000000000009");
    // 150000 is a stock of 150 litres, so the 1.5 litres typed stay far below the limit and are
    // not cut down.
    StoreItem draught
        = stockPosition(beer, QStringLiteral("0150320000003476199"), 150000, StoreItem::Stock);
    // The zero capacity is what marks the product as unpacked, and it must be set before the
    // position is stored.
    draught.product.capacity = 0;
    // Id 9 keeps clear of the ids 1 to 4 used by seedStock.
    QVERIFY(DbStoreController().insertPosition(draught, 9) >= 0);
    auto *form = new EditActWriteOff(m_act);
    Editor editor(*form);
    QSignalSpy saved(form, &EditActWriteOff::needSaveAct);
    // One click gives the single millilitre the unpacked rows open with; two clicks give the 2
    // bottles the packed rows open with.
    if (unpacked) {
        QVERIFY(editor.takeFromStock(beer));
    } else {
        QVERIFY(editor.takeFromStock(Pair));
        QVERIFY(editor.takeFromStock(Pair));
    }
    const QModelIndex quantity = editor.positions->model()->index(0, 4);

    // Enters the text through the cell's own editor and returns what that editor held on opening,
    // so the editing format and the display format are checked apart.
    QCOMPARE(CellEditing::enter(editor.positions, quantity, typed), opened);
    QCOMPARE(quantity.data().toString(), shown);

    delete form;
    const ActItem act = saved.first().at(0).value<ActItem>();
    QCOMPARE(act.positions.first().quantity, quint32(stored));
    // Nothing is connected to needSaveAct but the spy, so the test saves the act itself. It has
    // one line, which lets the query read a single quantity.
    QVERIFY(DbActsController().saveAct(act));
    QCOMPARE(
        DbSql::value(
            QStringLiteral("select qty from act_positions where id_act = %1").arg(act.localId)),
        QString::number(stored));
}

void TestEditActWriteOff::sendingHandsTheActOver_data()
{
    ActEditorRig::addSendOutcomes();
}

// Runs once for each outcome of a send: the act ends up in some stored state or is not stored at
// all, and the editor either locks or stays open. The second half then repeats the send and closes
// the form to see that both follow from that.
void TestEditActWriteOff::sendingHandsTheActOver()
{
    QFETCH(int, stateAfter);
    QFETCH(bool, readOnly);
    useDatabase();
    auto *form = new EditActWriteOff(m_act);
    Editor editor(*form);
    QSignalSpy sent(form, &EditActWriteOff::needSendAct);
    QSignalSpy saved(form, &EditActWriteOff::needSaveAct);
    // Plays the part of the receiver: it stores the act in the wanted state while the signal is
    // still being delivered. By the time click returns, the editor has been able to take up the
    // result.
    connect(form, &EditActWriteOff::needSendAct, this,
            [stateAfter](const ActItem &act) { ActEditorRig::storeInState(act, stateAfter); });

    QVERIFY(editor.takeFromStock(Pair));
    QVERIFY(editor.takeFromStock(Pair));
    QVERIFY(editor.takeFromStock(Single));
    editor.reason->setCurrentText(QStringLiteral("Порча"));
    editor.comment->setText(QStringLiteral("бой"));
    editor.number->setText(QStringLiteral("77"));
    editor.date->setDate(QDate(2026, 12, 1));
    editor.send->click();

    QCOMPARE(sent.count(), 1);
    const ActItem act = sent.first().at(0).value<ActItem>();
    QCOMPARE(act.localId, m_act.localId);
    QCOMPARE(act.type, int(ActItem::WriteOff));
    QCOMPARE(act.actNumber, QStringLiteral("77"));
    QCOMPARE(act.actDate, QDate(2026, 12, 1));
    QCOMPARE(act.description, QStringLiteral("Порча|бой"));
    QCOMPARE(linesOf(act), (QStringList{"1: " + Pair + " x 2", "2: " + Single + " x 1"}));
    QCOMPARE(act.positions.first().product.name, QStringLiteral("Водка 0150320000003476101"));
    // A negative state means that nothing was stored, so there is no act to load back.
    if (stateAfter >= 0) {
        const ActItem stored = DbActsController().loadAct(m_act.localId);
        QCOMPARE(stored.type, int(ActItem::WriteOff));
        QCOMPARE(stored.description, QStringLiteral("Порча|бой"));
        QCOMPARE(linesOf(stored), linesOf(act));
    }

    // The lock has to cover the form and its widgets alike; a field left editable would let a sent
    // act drift from what was posted.
    QCOMPARE(form->isReadOnly(), readOnly);
    QCOMPARE(editor.send->isEnabled(), !readOnly);
    QCOMPARE(editor.number->isReadOnly(), readOnly);
    QCOMPARE(editor.comment->isReadOnly(), readOnly);
    QCOMPARE(editor.reason->isEnabled(), !readOnly);
    QCOMPARE(editor.deletePosition->isEnabled(), !readOnly);
    // A read-only act takes no more lines.
    QVERIFY(editor.takeFromStock(Five));
    // The act was sent with two lines. The extra batch makes a third only while the editor is
    // open; the click itself succeeds in both cases.
    QCOMPARE(editor.lines().size(), readOnly ? 2 : 3);

    // An act sent and refused is sent again as it now stands.
    editor.send->click();
    // Clicking a disabled button does nothing, so a locked editor emits no second signal.
    QCOMPARE(sent.count(), readOnly ? 1 : 2);

    delete form;
    // A locked act is not offered for saving on closing, so the stored state and GUID are not
    // written over by the editor's copy.
    QCOMPARE(saved.count(), readOnly ? 0 : 1);
    if (!readOnly) {
        // The draft handed over keeps what the send stored (the UTM's GUID).
        const ActItem draft = saved.first().at(0).value<ActItem>();
        QCOMPARE(draft.guid, stateAfter < 0 ? QString() : ActEditorRig::UtmGuid);
        QCOMPARE(saved.first().at(1).toBool(), false);
        // Three lines, not the two first sent: the draft includes the batch added after the
        // refusal.
        QCOMPARE(draft.positions.size(), 3);
    } else {
        QCOMPARE(m_rig->utmState(), stateAfter);
        QCOMPARE(DbActsController().loadAct(m_act.localId).guid, ActEditorRig::UtmGuid);
    }
}

// Identities may have gaps or repeats while lines are edited, so they are given out afresh, from 1
// in the order shown, when the act is sent.
void TestEditActWriteOff::identitiesAreNumberedAnewOnSending()
{
    useDatabase();
    EditActWriteOff form(m_act);
    Editor editor(form);
    QSignalSpy sent(&form, &EditActWriteOff::needSendAct);
    QVERIFY(editor.takeFromStock(Pair));
    QVERIFY(editor.takeFromStock(Five));
    QVERIFY(editor.takeFromStock(Single));

    // The delete action works on the current line, so the line has to be made current first.
    editor.positions->setCurrentIndex(editor.positions->model()->index(0, 1));
    editor.deletePosition->trigger();
    QCOMPARE(editor.lines(), (QStringList{Five + " x 1", Single + " x 1"}));
    // Taken again, the line would get the number of the last one.
    QVERIFY(editor.takeFromStock(Pair));
    editor.send->click();

    QCOMPARE(sent.count(), 1);
    // The two lines left had been numbered 2 and 3, and a new one numbered by count would be a
    // second 3. The act sent has 1, 2 and 3.
    QCOMPARE(linesOf(sent.first().at(0).value<ActItem>()),
             (QStringList{"1: " + Five + " x 1", "2: " + Single + " x 1", "3: " + Pair + " x 1"}));

    // Deleting with no current line removes nothing.
    editor.positions->setCurrentIndex(QModelIndex());
    editor.deletePosition->trigger();
    QCOMPARE(editor.lines().size(), 3);
}

void TestEditActWriteOff::actWithoutNumberIsNotSent()
{
    useDatabase();
    EditActWriteOff form(m_act);
    Editor editor(form);
    QSignalSpy sent(&form, &EditActWriteOff::needSendAct);
    editor.number->clear();
    // Queued before the click, because the warning is raised and answered inside it.
    m_rig->gui().dialogs().queueAnswer(DialogSeam::Ok);

    editor.send->click();

    // The check comes before the signal, so a receiver never sees an act without a number, and the
    // editor stays open for it to be typed in.
    QCOMPARE(sent.count(), 0);
    QCOMPARE(m_rig->gui().dialogs().count(), 1);
    const AutoAnswerDialogs::Request warning = m_rig->gui().dialogs().last();
    QCOMPARE(warning.icon, DialogSeam::Warning);
    QCOMPARE(warning.title, QStringLiteral("Создание акта"));
    QCOMPARE(warning.text, QStringLiteral("Введите номер акта"));
    QCOMPARE(warning.buttons, DialogSeam::StandardButtons(DialogSeam::Ok));
    QCOMPARE(warning.parent, &form);
    QVERIFY(!form.isReadOnly());
}

void TestEditActWriteOff::reasonWithoutComment()
{
    useDatabase();
    EditActWriteOff form(m_act);
    Editor editor(form);
    QSignalSpy sent(&form, &EditActWriteOff::needSendAct);
    editor.reason->setCurrentText(QStringLiteral("Арест"));
    // An act without lines is told, not sent (linesTheSchemaRefusesAreTold).
    QVERIFY(editor.takeFromStock(Pair));

    editor.send->click();

    QCOMPARE(sent.count(), 1);
    const ActItem act = sent.first().at(0).value<ActItem>();
    // The bar stays even with no comment. Without it the text would be read back as both reason
    // and comment, as in the "no bar, a reason" row.
    QCOMPARE(act.description, QStringLiteral("Арест|"));
    QCOMPARE(act.positions.size(), 1);
}

void TestEditActWriteOff::closingHandsTheDraftOverForSaving()
{
    useDatabase();
    auto *form = new EditActWriteOff(m_act);
    Editor editor(*form);
    QSignalSpy saved(form, &EditActWriteOff::needSaveAct);
    QVERIFY(editor.takeFromStock(Five));
    // The blanks are deliberate: closing hands the number over exactly as typed, although sending
    // would turn it down.
    editor.number->setText(QStringLiteral(" 12 "));
    editor.reason->setCurrentText(QStringLiteral("Недостача"));
    editor.comment->setText(QStringLiteral("при пересчёте"));

    delete form;

    QCOMPARE(saved.count(), 1);
    const ActItem act = saved.first().at(0).value<ActItem>();
    QCOMPARE(saved.first().at(1).toBool(), false);
    QCOMPARE(act.localId, m_act.localId);
    QCOMPARE(act.type, int(ActItem::WriteOff));
    QCOMPARE(act.actNumber, QStringLiteral(" 12 "));
    QCOMPARE(act.actDate, QDate::currentDate());
    QCOMPARE(act.description, QStringLiteral("Недостача|при пересчёте"));
    QCOMPARE(linesOf(act), QStringList{"1: " + Five + " x 1"});
    // An act that was never sent is still a draft in both of its states.
    QCOMPARE(act.utmState, int(UtmStoredItem::UtmDraft));
    QCOMPARE(act.status, int(ServerSyncedItem::Draft));
}

// Follows one act the whole way: from the clicks through the core to the posted document, which is
// checked against the schema and then against an expected text, and on to the stored rows.
void TestEditActWriteOff::sentActReachesTheUtmValid()
{
    useCore();
    auto *form = new EditActWriteOff(m_act);
    Editor editor(*form);
    // Connects the editor's sending to the core; it must come before the click, or nothing would
    // be posted.
    sendThroughTheCore(*form);
    QSignalSpy saved(form, &EditActWriteOff::needSaveAct);
    // A line deleted, then two taken: the first of them is numbered as the
    // line left before it, which the schema refuses unless numbered anew.
    QVERIFY(editor.takeFromStock(Pair));
    QVERIFY(editor.takeFromStock(Five));
    // Deletes Pair, leaving Five as the only line. Single then follows, and two clicks on Pair
    // make one line of 2, so the document should list Five, Single and Pair in that order.
    editor.positions->setCurrentIndex(editor.positions->model()->index(0, 0));
    editor.deletePosition->trigger();
    QVERIFY(editor.takeFromStock(Single));
    QVERIFY(editor.takeFromStock(Pair));
    QVERIFY(editor.takeFromStock(Pair));
    editor.number->setText(QStringLiteral("31"));
    editor.date->setDate(QDate(2026, 12, 14));
    editor.reason->setCurrentText(QStringLiteral("Порча"));
    // The ampersand and angle brackets must be escaped in the document but kept as typed in the
    // database.
    editor.comment->setText(QStringLiteral("бой & <скол>"));

    editor.send->click();

    const QList<QByteArray> posts = m_rig->posted(WriteOffPath);
    QCOMPARE(posts.size(), 1);
    const QByteArray document = posts.first();
    // The validator returns its complaints as text, and an empty text means the document is valid;
    // the text goes into the failure message.
    const QString complaints
        = EgaisSchema::validate(document, QStringLiteral("WB_DOC_SINGLE_01.xsd"));
    QVERIFY2(complaints.isEmpty(), qPrintable(complaints));
    // The act's identity is the date, an underscore and the number, here 2026-12-14_31. The four
    // arguments are filled in by one arg call, in the order owner, Five, Single, Pair.
    const QByteArray expected
        = QStringLiteral(
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
              "<ns:Documents Version=\"1.0\" "
              "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\""
              " xmlns:ns=\"http://fsrar.ru/WEGAIS/WB_DOC_SINGLE_01\""
              " xmlns:pref=\"http://fsrar.ru/WEGAIS/ProductRef_v2\""
              " xmlns:awr=\"http://fsrar.ru/WEGAIS/ActWriteOff_v2\""
              " xmlns:ce=\"http://fsrar.ru/WEGAIS/CommonEnum\">"
              "<ns:Owner><ns:FSRAR_ID>%1</ns:FSRAR_ID></ns:Owner>"
              "<ns:Document><ns:ActWriteOff_v2>"
              "<awr:Identity>2026-12-14_31</awr:Identity>"
              "<awr:Header><awr:ActNumber>31</awr:ActNumber><awr:ActDate>2026-12-14</awr:ActDate>"
              "<awr:TypeWriteOff>Порча</awr:TypeWriteOff><awr:Note>бой &amp; "
              "&lt;скол&gt;</awr:Note>"
              "</awr:Header><awr:Content>"
              "<awr:Position><awr:Identity>1</awr:Identity><awr:Quantity>1</awr:Quantity>"
              "<awr:InformF1F2><awr:InformF2><pref:F2RegId>%2</pref:F2RegId></awr:InformF2>"
              "</awr:InformF1F2></awr:Position>"
              "<awr:Position><awr:Identity>2</awr:Identity><awr:Quantity>1</awr:Quantity>"
              "<awr:InformF1F2><awr:InformF2><pref:F2RegId>%3</pref:F2RegId></awr:InformF2>"
              "</awr:InformF1F2></awr:Position>"
              "<awr:Position><awr:Identity>3</awr:Identity><awr:Quantity>2</awr:Quantity>"
              "<awr:InformF1F2><awr:InformF2><pref:F2RegId>%4</pref:F2RegId></awr:InformF2>"
              "</awr:InformF1F2></awr:Position>"
              "</awr:Content></ns:ActWriteOff_v2></ns:Document></ns:Documents>")
              .arg(QLatin1String(CoreRig::FsrarId), Five, Single, Pair)
              .toUtf8();
    const QString difference = XmlCompare::difference(document, expected);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));

    QCOMPARE(DbSql::count(QStringLiteral("acts")), 1);
    // The database keeps reason and comment joined by the bar and unescaped, while the document
    // splits them into TypeWriteOff and Note.
    QCOMPARE(DbSql::value("select id_type || ' ' || comment from acts"),
             QStringLiteral("5 Порча|бой & <скол>"));
    QCOMPARE(DbSql::count(QStringLiteral("act_positions")), 3);
    QCOMPARE(m_rig->utmState(), int(UtmStoredItem::ProcessedInUtm));
    // The GUID is not known beforehand, so it is only required to be present, then kept to show
    // that closing leaves it alone.
    const QString guid = DbActsController().loadAct(m_act.localId).guid;
    QVERIFY(!guid.isEmpty());
    QVERIFY(form->isReadOnly());

    // Closing asks nothing and changes nothing.
    delete form;
    QCOMPARE(saved.count(), 0);
    QCOMPARE(DbActsController().loadAct(m_act.localId).guid, guid);
    QCOMPARE(m_rig->posted(WriteOffPath).size(), 1);
}

// What the EGAIS schema refuses is told before the act goes, the editor
// left as it was; what goes is valid, control characters dropped from the
// note. The act's identity is its date and number, 50 characters at most:
// the number keeps 39 of them.
void TestEditActWriteOff::textsTheSchemaRefusesAreTold_data()
{
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("note");
    QTest::addColumn<QString>("postedNote");
    QTest::addColumn<QString>("told"); // empty: sent

    // The date takes 10 characters and the underscore 1, and 50 - 11 = 39.
    const QString number39 = QString(39, QLatin1Char('7'));
    // A Cyrillic letter takes two bytes in UTF-8, so 500 of them show that the limit counts
    // characters and not bytes.
    const QString note500(500, QChar(0x0416));
    QTest::newRow("number of 39") << number39 << "бой"
                                  << "бой"
                                  << "";
    // One character over the limit. Where a warning is expected nothing is posted, so the posted
    // note is not looked at in such rows.
    QTest::newRow("number of 40") << number39 + "7"
                                  << "бой"
                                  << ""
                                  << "Номер акта длиннее 39 символов";
    QTest::newRow("number ending in a blank")
        << "15 "
        << "бой"
        << ""
        << "Номер акта не должен начинаться или заканчиваться пробелом";
    QTest::newRow("number starting with a blank")
        << " 15"
        << "бой"
        << ""
        << "Номер акта не должен начинаться или заканчиваться пробелом";
    QTest::newRow("note of 500") << "15" << note500 << note500 << "";
    // One character past the limit is told to the user; the note is not silently cut.
    QTest::newRow("note of 501") << "15" << note500 + "."
                                 << ""
                                 << "Примечание длиннее 500 символов";
    // XML 1.0 has no way to carry these two characters, so they are dropped while the blanks
    // beside them stay. The blank after each escape also ends it, as a hex escape takes in all hex
    // digits that follow.
    QTest::newRow("note with control characters")
        << "15" << QStringLiteral("бой\x01 и\x1f скол") << QStringLiteral("бой и скол") << "";
}

void TestEditActWriteOff::textsTheSchemaRefusesAreTold()
{
    QFETCH(QString, number);
    QFETCH(QString, note);
    QFETCH(QString, postedNote);
    QFETCH(QString, told);

    useCore();
    auto *form = new EditActWriteOff(m_act);
    Editor editor(*form);
    sendThroughTheCore(*form);
    QVERIFY(editor.takeFromStock(Five));
    editor.number->setText(number);
    editor.date->setDate(QDate(2026, 12, 14));
    editor.reason->setCurrentText(QStringLiteral("Порча"));
    editor.comment->setText(note);
    if (!told.isEmpty())
        m_rig->gui().dialogs().queueAnswer(DialogSeam::Ok);
    // Remembered so that a refused send can be shown to leave the stored state as it was.
    const int stateBefore = m_rig->utmState();

    editor.send->click();

    const QList<QByteArray> posts = m_rig->posted(WriteOffPath);
    if (!told.isEmpty()) {
        QCOMPARE(posts.size(), 0);
        QCOMPARE(m_rig->gui().dialogs().count(), 1);
        const AutoAnswerDialogs::Request warning = m_rig->gui().dialogs().last();
        QCOMPARE(warning.icon, DialogSeam::Warning);
        QCOMPARE(warning.title, QStringLiteral("Создание акта"));
        QCOMPARE(warning.text, told);
        QVERIFY(!form->isReadOnly());
        QCOMPARE(m_rig->utmState(), stateBefore);
        delete form;
        return;
    }
    QCOMPARE(posts.size(), 1);
    const QString complaints
        = EgaisSchema::validate(posts.first(), QStringLiteral("WB_DOC_SINGLE_01.xsd"));
    QVERIFY2(complaints.isEmpty(), qPrintable(complaints));
    QCOMPARE(XmlTestUtils::elementText(posts.first(), QStringLiteral("Note")), postedNote);
    // The number is posted as typed, even at the full 39 characters.
    QCOMPARE(XmlTestUtils::elementText(posts.first(), QStringLiteral("ActNumber")), number);
    QVERIFY(form->isReadOnly());
    delete form;
}

// The write-off's schema takes at least one line, each of a quantity above
// 0: an act without lines, or with a line lowered to 0, is told before it
// goes and the editor stays as it was; mended, it goes valid.
void TestEditActWriteOff::linesTheSchemaRefusesAreTold_data()
{
    QTest::addColumn<QString>("lines"); // "none", "a line of 0"
    QTest::addColumn<QString>("told");
    QTest::newRow("no lines") << "none"
                              << "В акте нет ни одной строки";
    QTest::newRow("a line lowered to 0") << "a line of 0"
                                         << "Количество строки 2 должно быть больше нуля";
}

void TestEditActWriteOff::linesTheSchemaRefusesAreTold()
{
    QFETCH(QString, lines);
    QFETCH(QString, told);

    useCore();
    auto *form = new EditActWriteOff(m_act);
    Editor editor(*form);
    sendThroughTheCore(*form);
    editor.number->setText(QStringLiteral("15"));
    editor.date->setDate(QDate(2026, 12, 14));
    editor.reason->setCurrentText(QStringLiteral("Порча"));
    if (lines == QLatin1String("a line of 0")) {
        QVERIFY(editor.takeFromStock(Five));
        QVERIFY(editor.takeFromStock(Pair));
        const QModelIndex quantity = editor.positions->model()->index(1, 4);
        // The cell accepts the zero, so it is the check on sending that has to catch it.
        CellEditing::enter(editor.positions, quantity, QStringLiteral("0"));
        QCOMPARE(quantity.data().toString(), QStringLiteral("0"));
    }
    // Only one answer is queued, for the first send; the second is expected to raise no dialog.
    m_rig->gui().dialogs().queueAnswer(DialogSeam::Ok);
    const int stateBefore = m_rig->utmState();

    editor.send->click();

    QCOMPARE(m_rig->posted(WriteOffPath).size(), 0);
    QCOMPARE(m_rig->gui().dialogs().count(), 1);
    const AutoAnswerDialogs::Request warning = m_rig->gui().dialogs().last();
    QCOMPARE(warning.icon, DialogSeam::Warning);
    QCOMPARE(warning.title, QStringLiteral("Создание акта"));
    QCOMPARE(warning.text, told);
    QVERIFY(!form->isReadOnly());
    QCOMPARE(m_rig->utmState(), stateBefore);

    // Mended, it goes.
    if (lines == QLatin1String("none"))
        QVERIFY(editor.takeFromStock(Pair));
    else
        CellEditing::enter(editor.positions, editor.positions->model()->index(1, 4),
                           QStringLiteral("1"));
    editor.send->click();
    const QList<QByteArray> posts = m_rig->posted(WriteOffPath);
    QCOMPARE(posts.size(), 1);
    const QString complaints
        = EgaisSchema::validate(posts.first(), QStringLiteral("WB_DOC_SINGLE_01.xsd"));
    QVERIFY2(complaints.isEmpty(), qPrintable(complaints));
    // Still the one warning from the first attempt, so the mended act went without a further
    // question.
    QCOMPARE(m_rig->gui().dialogs().count(), 1);
    QVERIFY(form->isReadOnly());
    delete form;
}

void TestEditActWriteOff::failedSendCanBeRepeated()
{
    useCore();
    // The last argument limits the fault to one request, so the first send meets an HTTP 500 and
    // the second gets through.
    m_rig->gui().utm().addFault(
        FakeUtm::Fault::httpError(500, "fault", QStringLiteral("/opt/in/ActWriteOff_v2"), 1));
    EditActWriteOff form(m_act);
    Editor editor(form);
    sendThroughTheCore(form);
    QVERIFY(editor.takeFromStock(Five));

    editor.send->click();
    // The request that failed counts as posted too, which is why the total after the second send
    // is 2.
    QCOMPARE(m_rig->posted(WriteOffPath).size(), 1);
    QCOMPARE(m_rig->utmState(), int(UtmStoredItem::SendFailed));
    QVERIFY(!form.isReadOnly());

    // Raises the existing line from 1 to 2, so the second document can be told from the first by
    // its quantity.
    QVERIFY(editor.takeFromStock(Five));
    editor.send->click();
    const QList<QByteArray> posts = m_rig->posted(WriteOffPath);
    QCOMPARE(posts.size(), 2);
    QVERIFY(posts.last().contains("<awr:Quantity>2</awr:Quantity>"));
    QCOMPARE(m_rig->utmState(), int(UtmStoredItem::ProcessedInUtm));
    // The act was stored for both attempts, yet it has one line: sending again replaces the stored
    // lines and does not add to them.
    QCOMPARE(DbSql::count(QStringLiteral("act_positions")), 1);
    QVERIFY(form.isReadOnly());
}

// Supplies main with an application object, which widgets need. The moc file is included below
// because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_MAIN(TestEditActWriteOff)
#include "tst_editactwriteoff.moc"
