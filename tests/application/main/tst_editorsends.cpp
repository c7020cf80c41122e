#include "controllers/utmcontroller.h"
#include "core/tessarincore.h"
#include "db/dbactscontroller.h"
#include "db/dbconnector.h"
#include "db/dbpersonscontroller.h"
#include "db/dbwaybillscontroller.h"
#include "db/editproductsmodel.h"
#include "fixtures/answerall.h"
#include "fixtures/dbsql.h"
#include "fixtures/deniedread.h"
#include "fixtures/egaisschema.h"
#include "fixtures/gui/cellediting.h"
#include "fixtures/gui/documentarea.h"
#include "fixtures/gui/guirig.h"
#include "fixtures/gui/guiseed.h"
#include "fixtures/gui/stockview.h"
#include "fixtures/injectedfailure.h"
#include "fixtures/waitfor.h"
#include "forms/createwaybillform.h"
#include "forms/createwaybillpositionstablemodel.h"
#include "forms/documenteditor.h"
#include "forms/editact.h"
#include "forms/editactwriteoff.h"
#include "forms/editinformaform.h"
#include "forms/editproducts.h"
#include "forms/findpersondialog.h"
#include "forms/inboxform.h"
#include "forms/showacts.h"
#include "main/mainformcontroller.h"
#include "main/tessarinmain.h"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSqlQuery>
#include <QTableView>
#include <QThread>
#include <QToolButton>
#include <QtTest>

#include <functional>
#include <memory>

// A document the user sends from its editor, against the fake UTM holding
// the post: whatever the user does in the program meanwhile, what is
// stored and posted is what the user sent, and the window shows it.
class TestEditorSends : public QObject
{
    Q_OBJECT

private slots:
    void sentDocumentStaysAsSent_data();
    void sentDocumentStaysAsSent();
    void failedStoreKeepsWhatTheWindowShows();
    void lineKeepsTheChosenProductWhateverTheDirectoryDoes_data();
    void lineKeepsTheChosenProductWhateverTheDirectoryDoes();
    void actGoesAsItsWindowShowedIt_data();
    void actGoesAsItsWindowShowedIt();
    void deferredActIsCheckedAgainWhenPosted_data();
    void deferredActIsCheckedAgainWhenPosted();
    void waybillGoesAsItsWindowShowedIt_data();
    void waybillGoesAsItsWindowShowedIt();
    void deferredWaybillGoesOnlyAsItsWindowShowedIt_data();
    void deferredWaybillGoesOnlyAsItsWindowShowedIt();
    void waybillSentAgainGoesOnlyAsItsWindowShowedIt();
    void actSentAgainGoesOnlyAsItsWindowShowedIt();
    void actGoesAsShownWhenItsCheckCannotReadTheDirectory_data();
    void actGoesAsShownWhenItsCheckCannotReadTheDirectory();
    void refusedWaybillOpensAgainFromTheList_data();
    void refusedWaybillOpensAgainFromTheList();
    void refusedActOpensAgainFromTheList_data();
    void refusedActOpensAgainFromTheList();
};

namespace {

using namespace DocumentArea;

MainFormController *controllerOf(TessarinMain *window)
{
    return window->findChild<MainFormController *>();
}

int posts(const FakeUtm &utm, const QString &pathPrefix)
{
    return requestsTo(utm, "POST", pathPrefix).size();
}

int lastId(const QString &table)
{
    return DbSql::value(QStringLiteral("select max(id) from %1").arg(table)).toInt();
}

// The chooser of organisations, answered with the one of that id; a
// charge-on line's form A is filled in as its schema demands.
int choosePerson(QObject *dialog, int personId)
{
    if (qobject_cast<EditInformAForm *>(dialog))
        return GuiSeed::fillFormA()(dialog);
    auto *chooser = qobject_cast<FindPersonDialog *>(dialog);
    if (!chooser)
        return QDialog::Accepted;
    auto *persons = chooser->findChild<QTableView *>(QStringLiteral("tvPersons"));
    const QAbstractItemModel *listed = persons->model();
    for (int row = 0; row < listed->rowCount(); ++row) {
        if (listed->index(row, 0).data().toInt() == personId)
            persons->setCurrentIndex(listed->index(row, 1));
    }
    chooser->findChild<QPushButton *>(QStringLiteral("pbOk"))->click();
    return chooser->result();
}

// A double click on the row, which the click makes current.
void doubleClickRow(QTableView *view, int row)
{
    const QModelIndex index = view->model()->index(row, 1);
    view->setCurrentIndex(index);
    emit view->doubleClicked(index);
}

// A document editor as the user works it, and where its document is
// stored: lines read "key x quantity", shown and stored alike.
struct Editor
{
    QByteArray className;
    int id = 0;
    QPointer<QWidget> window;
    QString numberName;
    int keyColumn = 0;
    int quantityColumn = 0;
    QString postPath;
    QString numberSql;
    QString linesSql;
    // The tables lines are taken from (stock or products).
    QString chooserName;

    QLineEdit *number() const { return namedChild<QLineEdit>(window, numberName.toLatin1()); }
    QTableView *lines() const { return namedChild<QTableView>(window, "tvPositions"); }
    QPushButton *send() const { return namedChild<QPushButton>(window, "pbSend"); }

    QStringList shownLines() const
    {
        QStringList texts;
        const QAbstractItemModel *model = lines()->model();
        for (int row = 0; row < model->rowCount(); ++row)
            texts << model->index(row, keyColumn).data().toString() + " x "
                    + model->index(row, quantityColumn).data().toString();
        return texts;
    }
};

// A document of that editor with one line, numbered, its editor open.
Editor openReadyToSend(TessarinMain *window, const QString &editorClass,
                       const QString &formB = QStringLiteral("FB-STORE-2"))
{
    Editor editor;
    editor.className = editorClass.toLatin1();
    const QString actLines = QStringLiteral(
        "select %1 || ' x ' || qty from act_positions where id_act = %2 order by id");
    if (editorClass == QLatin1String("CreateWaybillForm")) {
        DbWaybillsController waybills;
        editor.id = waybills.createWaybill(nullptr);
        WaybillItem waybill = waybills.loadWaybill(editor.id);
        waybill.number = QStringLiteral("Р-7");
        waybill.consignee = DbPersonsController().loadPerson(GuiSeed::SecondSupplier);
        if (!waybills.saveWaybill(waybill))
            return Editor();
        controllerOf(window)->showCreateWaybillForm(editor.id);
        editor.numberName = QStringLiteral("leNum");
        editor.keyColumn = CreateWaybillPositionsTableModel::FormBRegId;
        editor.quantityColumn = CreateWaybillPositionsTableModel::Quantity;
        editor.postPath = QStringLiteral("/opt/in/WayBill_v");
        editor.numberSql = QStringLiteral("select number from docs where id = %1").arg(editor.id);
        editor.linesSql = QStringLiteral("select curr_form_b_reg_id || ' x ' || qty from "
                                         "doc_positions where id_doc = %1 order by id")
                              .arg(editor.id);
        editor.chooserName = QStringLiteral("tvStore");
    } else {
        const bool chargeOn = editorClass == QLatin1String("EditAct");
        window->findChild<QAction *>(chargeOn ? "aCreateActChargeOn" : "aCreateActWriteOff")
            ->trigger();
        editor.id = lastId(QStringLiteral("acts"));
        editor.numberName = QStringLiteral("leActNo");
        editor.numberSql = QStringLiteral("select act_num from acts where id = %1").arg(editor.id);
        if (chargeOn) {
            editor.keyColumn = 2;
            editor.quantityColumn = 3;
            editor.postPath = QStringLiteral("/opt/in/ActChargeOn");
            editor.linesSql
                = actLines
                      .arg(QStringLiteral("(select alc_code from products where id = id_product)"))
                      .arg(editor.id);
            editor.chooserName = QStringLiteral("tvProducts");
        } else {
            editor.keyColumn = 3;
            editor.quantityColumn = 4;
            editor.postPath = QStringLiteral("/opt/in/ActWriteOff");
            editor.linesSql = actLines.arg(QStringLiteral("curr_form_b_reg_id")).arg(editor.id);
            editor.chooserName = QStringLiteral("tvStore");
        }
    }
    editor.window = windowsOf(window, editor.className.constData()).value(0);
    if (!editor.window)
        return Editor();
    auto *chooser = namedChild<QTableView>(editor.window, editor.chooserName.toLatin1());
    if (editor.chooserName == QLatin1String("tvStore"))
        StockView::takeFromStock(chooser, formB);
    else
        doubleClickRow(chooser, 0);
    // A charge-on line starts at 0, which its act's schema refuses.
    if (editor.chooserName == QLatin1String("tvProducts"))
        CellEditing::enter(editor.lines(), editor.lines()->model()->index(0, editor.quantityColumn),
                           QStringLiteral("1"));
    editor.number()->setText(editor.number()->text() + QStringLiteral("-A"));
    return editor;
}

// Whatever the window offers the user: a number typed, a quantity
// entered, a line taken and one opened, the delete keys on the lines,
// every button clicked and every action triggered (the pickers, the
// marks' scanner, the line actions) and, unless left out, the send.
void useEveryControl(const Editor &editor, bool send = true)
{
    if (!editor.window)
        return;
    QTest::keyClicks(editor.number(), QStringLiteral("9"));
    QTableView *lines = editor.lines();
    if (lines->model()->rowCount() > 0) {
        CellEditing::enter(lines, lines->model()->index(0, editor.quantityColumn),
                           QStringLiteral("2"));
        lines->setCurrentIndex(lines->model()->index(0, 1));
        emit lines->doubleClicked(lines->currentIndex());
        QTest::keyClick(lines, Qt::Key_Delete);
        QTest::keyClick(lines, Qt::Key_D, Qt::ControlModifier);
    }
    doubleClickRow(namedChild<QTableView>(editor.window, editor.chooserName.toLatin1()), 1);
    const QList<QAbstractButton *> buttons = editor.window->findChildren<QAbstractButton *>();
    for (QAbstractButton *button : buttons) {
        if (editor.window && button->isVisible() && (send || button != editor.send()))
            button->click();
    }
    if (!editor.window)
        return;
    const QList<QAction *> actions = editor.window->findChildren<QAction *>();
    for (QAction *action : actions)
        action->trigger();
}

// What the window takes of the edits a user tries while its send waits: a
// digit typed into the number and a quantity entered in the first line.
// Empty when it took neither and opened no cell editor.
QStringList editsTaken(const Editor &editor)
{
    QStringList taken;
    if (!editor.window)
        return taken;
    const QString number = editor.number()->text();
    const QStringList lines = editor.shownLines();
    QTest::keyClicks(editor.number(), QStringLiteral("7"));
    if (editor.number()->text() != number)
        taken << QStringLiteral("number %1 became %2").arg(number, editor.number()->text());
    QTableView *view = editor.lines();
    if (view->model()->rowCount() > 0
        && !CellEditing::enter(view, view->model()->index(0, editor.quantityColumn),
                               QStringLiteral("5"))
                .isNull())
        taken << QStringLiteral("the quantity cell opened an editor");
    if (editor.shownLines() != lines)
        taken << QStringLiteral("lines %1 became %2")
                     .arg(lines.join(';'), editor.shownLines().join(';'));
    return taken;
}

// What a user sees of the document now: the number and the lines of each
// open editor of that class.
QStringList shownDocuments(TessarinMain *window, const Editor &like)
{
    QStringList shown;
    const QList<QWidget *> open = windowsOf(window, like.className.constData());
    for (QWidget *widget : open) {
        Editor editor = like;
        editor.window = widget;
        shown << editor.number()->text() + QLatin1Char(':') + editor.shownLines().join(';');
    }
    return shown;
}

// The row of the product of that name in the directory's table; -1 when
// there is none.
int directoryRow(QTableView *products, const QString &name)
{
    const QAbstractItemModel *listed = products->model();
    for (int row = 0; row < listed->rowCount(); ++row) {
        if (listed->index(row, EditProductsModel::Name).data().toString() == name)
            return row;
    }
    return -1;
}

// The value typed into the directory's cell (its table being edited), the
// editing ended, and whether the directory holds it so: a capacity in
// litres ("0,500"), the others as they stand.
bool correctInDirectory(QWidget *directory, int row, int column, const QString &corrected)
{
    auto *products = namedChild<QTableView>(directory, "tvProducts");
    const QAbstractItemModel *listed = products->model();
    const QString id = listed->index(row, EditProductsModel::Id).data().toString();
    CellEditing::enter(products, listed->index(row, column), corrected);
    namedChild<QToolButton>(directory, "tbEdit")->click();
    const QString columnName = column == EditProductsModel::Capacity ? QStringLiteral("capacity")
        : column == EditProductsModel::AlcCode                       ? QStringLiteral("alc_code")
        : column == EditProductsModel::Name                          ? QStringLiteral("name")
                                            : QStringLiteral("product_v_code");
    const QString stored = column == EditProductsModel::Capacity
        ? QString::number(QString(corrected).remove(QLatin1Char(',')).toInt())
        : corrected;
    return DbSql::value(QStringLiteral("select %1 from products where id = %2").arg(columnName, id))
        == stored;
}

// The packed wine of the directory corrected to draught: a quantity in
// bottles would read as litres.
bool packedWineMadeDraught()
{
    return DbSql::exec(QStringLiteral("update products set capacity = 0 where id = %1")
                           .arg(int(GuiSeed::PackedWine)));
}

// A new charge-on act of one line of the packed wine, 12 bottles, numbered
// "К-1", its window open; null when the line was not taken. Its id goes to
// id.
QWidget *wineChargeOnAct(TessarinMain *window, int *id)
{
    window->findChild<QAction *>(QStringLiteral("aCreateActChargeOn"))->trigger();
    auto *act = tabOf<EditAct>(window);
    if (!act)
        return nullptr;
    *id = lastId(QStringLiteral("acts"));
    namedChild<QLineEdit>(act, "leFind")->setText(QStringLiteral("Вино \"Омское\""));
    doubleClickRow(namedChild<QTableView>(act, "tvProducts"), 0);
    auto *lines = namedChild<QTableView>(act, "tvPositions");
    if (lines->model()->rowCount() != 1)
        return nullptr;
    CellEditing::enter(lines, lines->model()->index(0, 3), QStringLiteral("12"));
    namedChild<QLineEdit>(act, "leActNo")->setText(QStringLiteral("К-1"));
    return act;
}

// The main window started over the seeded database, every box answered
// from then on (a line's form A filled in as the user fills it in), for an
// act of that editor: a charge-on (EditAct) or a write-off.
struct ActStart
{
    explicit ActStart(const QString &editorClass)
        : chargeOn(editorClass == QLatin1String("EditAct"))
        , postPath(chargeOn ? QStringLiteral("/opt/in/ActChargeOn")
                            : QStringLiteral("/opt/in/ActWriteOff"))
    {
        dialogs.handler = GuiSeed::fillFormA();
    }

    GuiRig rig;
    TessarinMain *window = startSeeded(rig);
    // After the start, as a test's own answers always come.
    AnswerAll dialogs;
    const bool chargeOn;
    const QString postPath;
};

// The main window started over the seeded database, every box answered
// from then on, and a waybill of three bottles of the packed wine ready to
// send in its window.
struct WaybillOfThree
{
    GuiRig rig;
    TessarinMain *window = startSeeded(rig);
    // After the start, as a test's own answers always come.
    AnswerAll dialogs;
    TessarinCore *core = window ? window->findChild<TessarinCore *>() : nullptr;
    Editor editor;
    // Its UTM state, as SQL.
    QString state;

    bool open()
    {
        if (!core)
            return false;
        editor = openReadyToSend(window, QStringLiteral("CreateWaybillForm"));
        if (!editor.window)
            return false;
        QTableView *lines = editor.lines();
        CellEditing::enter(lines,
                           lines->model()->index(0, CreateWaybillPositionsTableModel::Quantity),
                           QStringLiteral("3"));
        state = QStringLiteral("select utm_state from docs where id = %1").arg(editor.id);
        return true;
    }
};

// The one box opened since `before`: a warning of that text. What was
// otherwise, empty when nothing.
QString warnedOnce(const AnswerAll &dialogs, int before, const QString &told)
{
    if (dialogs.count() != before + 1)
        return QStringLiteral("%1 boxes opened").arg(dialogs.count() - before);
    if (dialogs.last().icon != DialogSeam::Warning)
        return QStringLiteral("not a warning: ") + dialogs.last().text;
    return dialogs.last().text == told ? QString()
                                       : QStringLiteral("told \"%1\"").arg(dialogs.last().text);
}

// The one document posted to that path: valid against its schema and
// holding that text. What was otherwise, empty when nothing.
QString postedOnceHolding(const FakeUtm &utm, const QString &path, const QString &text)
{
    const QList<FakeUtm::Request> sent = requestsTo(utm, "POST", path);
    if (sent.size() != 1)
        return QStringLiteral("%1 posts").arg(sent.size());
    const FakeUtm::Part *file = sent.first().part(QStringLiteral("xml_file"));
    if (!file)
        return QStringLiteral("no xml_file");
    const QString complaints
        = EgaisSchema::validate(file->content, QStringLiteral("WB_DOC_SINGLE_01.xsd"));
    if (!complaints.isEmpty())
        return complaints;
    return file->content.contains(text.toUtf8())
        ? QString()
        : QStringLiteral("posted without \"%1\": %2").arg(text, QString::fromUtf8(file->content));
}

// The user's send (the click) comes while another exchange waits for the
// UTM: it is put off, and meanwhile the packed wine is made draught. Where
// `refused` is a state (not -1) the document's table refuses to take it once,
// and the session runs again once it takes it. The state stateSql read at
// the deferral goes to stateAtDeferral. What went otherwise, empty when
// nothing.
QString sendPutOffWhileTheWineIsCorrected(TessarinCore *core, FakeUtm &utm, QPushButton *send,
                                          const QString &table, const QString &stateSql,
                                          int refused, QString *stateAtDeferral)
{
    // Held by the action, which may outlive this call where the send is
    // never put off.
    struct Deferral
    {
        QString state;
        std::unique_ptr<InjectedFailure> refusal;
        QString wrong;
    };
    const auto deferral = std::make_shared<Deferral>();
    const QPointer<QPushButton> button(send);
    CoreRig::whileTheUtmIsBusy(core, utm, [deferral, button, table, stateSql, refused] {
        if (button)
            button->click();
        deferral->state = DbSql::value(stateSql);
        if (refused >= 0) {
            deferral->refusal.reset(
                new InjectedFailure(table, QStringLiteral("update"),
                                    QStringLiteral("new.utm_state = %1").arg(refused)));
            if (!deferral->refusal->isValid())
                deferral->wrong += QStringLiteral("the refusal was not made\n");
        }
        if (!packedWineMadeDraught())
            deferral->wrong += QStringLiteral("the wine was not corrected\n");
    });
    const bool ran = QMetaObject::invokeMethod(core, "utmSession");
    *stateAtDeferral = deferral->state;
    if (!ran)
        return deferral->wrong + QStringLiteral("no session");
    if (refused >= 0) {
        // The document waits as it was, and the next session judges it again.
        const QString waiting = DbSql::value(stateSql);
        if (waiting != QLatin1String("0"))
            return deferral->wrong + QStringLiteral("state %1 after the refusal").arg(waiting);
        deferral->refusal.reset();
        if (!QMetaObject::invokeMethod(core, "utmSession"))
            return deferral->wrong + QStringLiteral("no second session");
    }
    return deferral->wrong;
}

// The document's row chosen in its list and "Отправить повторно"
// triggered; false when the list does not offer it.
bool resendFromItsList(TessarinMain *window, PostingLedger::Kind kind, int id)
{
    const bool act = kind == PostingLedger::Act;
    if (!(act ? chooseInActsList(window, id) : chooseInWaybillList(window, id)))
        return false;
    QWidget *list
        = act ? windowsOf(window, "ShowActs").value(0) : windowsOf(window, "InboxForm").value(0);
    auto *resend = namedChild<QAction>(list, act ? "aResendAct" : "aResendWaybill");
    if (!resend || !resend->isEnabled())
        return false;
    resend->trigger();
    return true;
}

// The document leaves its window by the user's send: put off while the UTM
// is busy, or posted with its answer lost and sent again from its list. Meanwhile the
// packed wine is made draught and, where asked, the window closed. Then a
// session refuses it: nothing is posted, it is a draft again and the user
// is told once to open it (toldToOpen). What went otherwise, empty when
// nothing.
QString leftItsWindowThenRefused(TessarinCore *core, FakeUtm &utm, const Editor &editor,
                                 PostingLedger::Kind kind, bool putOff, bool windowClosed,
                                 TessarinMain *window, const AnswerAll &dialogs,
                                 const QString &toldToOpen)
{
    const QString state
        = QStringLiteral("select utm_state from %1 where id = %2")
              .arg(kind == PostingLedger::Act ? QStringLiteral("acts") : QStringLiteral("docs"))
              .arg(editor.id);
    QString wrong;
    // The state it waits in once it left its window.
    QString waiting;
    const auto corrected = [&wrong, &editor, windowClosed] {
        if (editor.send()->isEnabled())
            wrong += QStringLiteral("the window takes a send while it waits\n");
        if (!packedWineMadeDraught())
            wrong += QStringLiteral("the wine was not corrected\n");
        if (windowClosed)
            closeTab(editor.window);
    };
    if (putOff) {
        // The session's first exchange is slow; the send, made meanwhile, is
        // put off, and the same session's deferred sending takes it.
        CoreRig::whileTheUtmIsBusy(core, utm, [&] {
            editor.send()->click();
            waiting = DbSql::value(state);
            corrected();
        });
    } else {
        FakeUtm::Fault lost
            = FakeUtm::Fault::of(FakeUtm::Fault::CloseWithoutAnswer, QStringLiteral("/opt/in"), 1);
        lost.acts = true;
        utm.addFault(lost);
        editor.send()->click();
        if (!core->isUnconfirmed(kind, quint32(editor.id)))
            return QStringLiteral("its sending is not unconfirmed");
        corrected();
        if (!resendFromItsList(window, kind, editor.id))
            return wrong + QStringLiteral("not sent again from the list");
        waiting = DbSql::value(state);
    }
    const int sentBefore = posts(utm, editor.postPath);
    const int boxes = dialogs.count();
    if (!QMetaObject::invokeMethod(core, "utmSession"))
        return wrong + QStringLiteral("no session");
    if (waiting != QLatin1String("0"))
        wrong += QStringLiteral("waited in state %1\n").arg(waiting);
    if (posts(utm, editor.postPath) != sentBefore)
        wrong += QStringLiteral("posted\n");
    if (DbSql::value(state) != QString::number(UtmStoredItem::UtmDraft))
        wrong += QStringLiteral("left in state %1\n").arg(DbSql::value(state));
    // Told once the session as a whole has returned, from the event loop.
    waitFor([&dialogs, boxes] {
        return !dialogs.textsSince(boxes).filter(QStringLiteral("Объём товара")).isEmpty();
    });
    const QStringList told = dialogs.textsSince(boxes).filter(QStringLiteral("Объём товара"));
    if (told.size() != 1 || !told.first().contains(toldToOpen))
        wrong += QStringLiteral("told: %1\n").arg(told.join(QStringLiteral(" | ")));
    return wrong;
}

enum Road {
    EverythingElse,
    WindowClosed,
    ClosedThenAskedForAgain,
    QueuedThenSentBySession,
    RefusedByTheUtm
};

} // namespace

void TestEditorSends::sentDocumentStaysAsSent_data()
{
    QTest::addColumn<QString>("editorClass");
    QTest::addColumn<int>("road");
    const QList<QPair<const char *, QString>> editors{
        {"write-off", QStringLiteral("EditActWriteOff")},
        {"charge-on", QStringLiteral("EditAct")},
        {"outgoing waybill", QStringLiteral("CreateWaybillForm")}};
    const QList<QPair<const char *, Road>> roads{
        {"close keys, another tab, asked for again, a stale copy saved, every control",
         EverythingElse},
        {"window closed", WindowClosed},
        {"window closed, its editor asked for again", ClosedThenAskedForAgain},
        {"queued behind another exchange, sent by the session", QueuedThenSentBySession},
        {"every control used, the post refused", RefusedByTheUtm}};
    for (const auto &editor : editors) {
        for (const auto &road : roads)
            QTest::addRow("%s: %s", editor.first, road.first) << editor.second << int(road.second);
    }
}

// From the click on "Отправить" until the UTM answers (and, for a document
// queued behind another exchange, until the session posts it) the user
// goes on working: whatever way it takes, the document is posted once as
// sent, stored so, and every window of it shows it so and takes no edit;
// refused by the UTM, it may be changed and sent again.
void TestEditorSends::sentDocumentStaysAsSent()
{
    QFETCH(QString, editorClass);
    QFETCH(int, road);
    GuiRig rig;
    TessarinMain *window = startSeeded(rig);
    QVERIFY(window);
    AnswerAll dialogs;
    // Pickers choose another organisation than the one set.
    dialogs.handler = [](QObject *dialog) { return choosePerson(dialog, GuiSeed::Supplier); };
    FakeUtm &utm = rig.utm();
    Editor editor = openReadyToSend(window, editorClass);
    QVERIFY(editor.window);
    const QString sent = editor.number()->text() + QLatin1Char(':') + editor.shownLines().join(';');
    const QStringList sentLines = editor.shownLines();
    QCOMPARE(sentLines.size(), 1);
    utm.clearRequests();
    // What another road read of the document before the send, changed.
    const bool waybill = editorClass == QLatin1String("CreateWaybillForm");
    WaybillItem waybillCopy = DbWaybillsController().loadWaybill(editor.id);
    waybillCopy.number = QStringLiteral("STALE");
    ActItem actCopy = DbActsController().loadAct(editor.id);
    actCopy.actNumber = QStringLiteral("STALE");
    bool staleSaved = false;

    QStringList taken;
    const auto meanwhile = [&] {
        // The window the user sent from, while its post waits.
        taken = editsTaken(editor);
        switch (road) {
        case QueuedThenSentBySession:
        case RefusedByTheUtm:
            useEveryControl(editor);
            break;
        case EverythingElse:
            // Escape and the close keys; the acts list made the current tab,
            // then the editor again; its editor asked for again; the copy
            // saved; every control.
            for (QWidget *target : {editor.window.data(), editor.window->parentWidget()}) {
                QTest::keyClick(target, Qt::Key_Escape);
                QTest::keySequence(target, QKeySequence::Close);
                QTest::keyClick(target, Qt::Key_F4, Qt::ControlModifier);
            }
            window->findChild<QAction *>(QStringLiteral("aShowActs"))->trigger();
            useEveryControl(editor);
            window->mdiArea()->setActiveSubWindow(
                qobject_cast<QMdiSubWindow *>(editor.window->parentWidget()));
            openEditor(window, editorClass, editor.id);
            staleSaved = waybill ? DbWaybillsController().saveWaybill(waybillCopy)
                                 : DbActsController().saveAct(actCopy);
            useEveryControl(editor);
            break;
        case WindowClosed:
            editor.window->parentWidget()->close();
            break;
        case ClosedThenAskedForAgain:
            editor.window->parentWidget()->close();
            // The event loop takes the closed window's deletion before the
            // user's next request.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            openEditor(window, editorClass, editor.id);
            break;
        }
    };
    auto done = std::make_shared<bool>(false);
    const bool refused = road == RefusedByTheUtm;
    if (refused) {
        FakeUtm::Fault refusal = FakeUtm::Fault::httpError(500, "<error/>", editor.postPath, 1);
        refusal.hook = [] { QThread::msleep(CoreRig::SlowAnswerMs); };
        utm.addFault(refusal);
    } else {
        utm.addFault(FakeUtm::Fault::delay(CoreRig::SlowAnswerMs, editor.postPath, 1));
    }
    whenTrue(
        window, [&utm, &editor] { return posts(utm, editor.postPath) >= 1; },
        [meanwhile, done] {
            meanwhile();
            *done = true;
        });
    if (road == QueuedThenSentBySession) {
        // Sent while the waybill list's reload holds the UTM: it waits in
        // the queue, the editor already shows it as sent.
        utm.addFault(FakeUtm::Fault::delay(CoreRig::SlowAnswerMs, "/opt/out", 1));
        auto clicked = std::make_shared<bool>(false);
        QPushButton *send = editor.send();
        whenTrue(
            window, [&utm] { return !requestsTo(utm, "GET", "/opt/out").isEmpty(); },
            [send, clicked] {
                send->click();
                *clicked = true;
            });
        emit tabOf<InboxForm>(window)->needReload();
        QVERIFY(*clicked);
        QCOMPARE(posts(utm, editor.postPath), 0);
        useEveryControl(editor);
        QVERIFY(QMetaObject::invokeMethod(window->findChild<TessarinCore *>(), "utmSession"));
    } else {
        editor.send()->click();
    }
    QVERIFY(*done);
    QVERIFY2(taken.isEmpty(), qPrintable(taken.join(QStringLiteral(", "))));
    QVERIFY(!staleSaved);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::sendPostedEvents();

    // Posted once, stored as sent.
    QCOMPARE(posts(utm, editor.postPath), 1);
    const QStringList stored = DbSql::rows(editor.linesSql);
    QCOMPARE(stored, sentLines);
    QCOMPARE(DbSql::value(editor.numberSql) + QLatin1Char(':') + stored.join(';'), sent);
    // With the UTM (sent, or processed), or refused.
    const QString state
        = DbSql::value(QStringLiteral("select utm_state from %1 where id = %2")
                           .arg(waybill ? QStringLiteral("docs") : QStringLiteral("acts"))
                           .arg(editor.id));
    if (refused)
        QCOMPARE(state, QStringLiteral("3"));
    else
        QVERIFY2(state == QLatin1String("1") || state == QLatin1String("2"), qPrintable(state));

    // Every window of it shows it so, and takes no edit. The one asked for
    // while the closed one waited opens once that one has gone.
    if (road == ClosedThenAskedForAgain)
        QTRY_COMPARE(windowsOf(window, editor.className.constData()).size(), 1);
    const QStringList shown = shownDocuments(window, editor);
    for (const QString &document : shown)
        QCOMPARE(document, sent);
    const QList<QWidget *> open = windowsOf(window, editor.className.constData());
    for (QWidget *widget : open) {
        Editor again = editor;
        again.window = widget;
        QCOMPARE(again.send()->isEnabled(), refused);
        if (!refused)
            useEveryControl(again, false);
    }
    QCOMPARE(shownDocuments(window, editor), shown);
    QCOMPARE(DbSql::rows(editor.linesSql), stored);

    // Closing them asks nothing and stores nothing (a refused act: the
    // question, and what it shows).
    const int told = dialogs.count();
    for (QWidget *widget : open)
        closeTab(widget);
    const QStringList asked = dialogs.texts().mid(told);
    if (refused && !waybill)
        QCOMPARE(asked, QStringList{QStringLiteral("Сохранить акт?")});
    else
        QCOMPARE(asked, QStringList());
    QCOMPARE(DbSql::value(editor.numberSql) + QLatin1Char(':')
                 + DbSql::rows(editor.linesSql).join(';'),
             sent);
    QCOMPARE(posts(utm, editor.postPath), 1);
}

// The store of a sent waybill fails (the database turned read-only): the
// window keeps what the user chose, and the send repeated once the
// database writes again posts that, the consignee picked included.
void TestEditorSends::failedStoreKeepsWhatTheWindowShows()
{
    GuiRig rig;
    TessarinMain *window = startSeeded(rig);
    QVERIFY(window);
    AnswerAll dialogs;
    dialogs.handler = [](QObject *dialog) { return choosePerson(dialog, GuiSeed::Supplier); };
    Editor editor = openReadyToSend(window, QStringLiteral("CreateWaybillForm"));
    QVERIFY(editor.window);
    namedChild<QToolButton>(editor.window, "tbFindConsignee")->click();
    const QString chosen = namedChild<QLineEdit>(editor.window, "leConsignee")->text();
    QCOMPARE(chosen, QStringLiteral("Винторг (020000000001)"));

    QSqlQuery pragma(DbConnector().database());
    QVERIFY(pragma.exec(QStringLiteral("PRAGMA query_only = ON")));
    editor.send()->click();
    QVERIFY(pragma.exec(QStringLiteral("PRAGMA query_only = OFF")));
    QCOMPARE(posts(rig.utm(), editor.postPath), 0);
    QVERIFY(editor.send()->isEnabled());
    QCOMPARE(namedChild<QLineEdit>(editor.window, "leConsignee")->text(), chosen);

    editor.send()->click();
    QCOMPARE(posts(rig.utm(), editor.postPath), 1);
    QCOMPARE(
        DbSql::value(QStringLiteral("select id_consignee from docs where id = %1").arg(editor.id)),
        QString::number(GuiSeed::Supplier));
    QVERIFY(requestsTo(rig.utm(), "POST", editor.postPath)
                .first()
                .body.contains("<oref:ClientRegId>020000000001</oref:ClientRegId>"));
}

void TestEditorSends::lineKeepsTheChosenProductWhateverTheDirectoryDoes_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("deleted") << "delete";
    QTest::newRow("its code corrected") << "code";
    QTest::newRow("renamed") << "name";
}

// Two products of the directory share an alc code. The user takes the
// second into a charge-on act, then changes the directory before sending:
// the line goes with the product chosen, never with the other one.
void TestEditorSends::lineKeepsTheChosenProductWhateverTheDirectoryDoes()
{
    QFETCH(QString, change);
    GuiRig rig;
    TessarinMain *window = startSeeded(rig);
    QVERIFY(window);
    AnswerAll dialogs;
    dialogs.handler = GuiSeed::fillFormA();
    const QString code = QStringLiteral("0150320000003476150");
    for (const auto &product : {qMakePair(50, QStringLiteral("Коньяк первый")),
                                qMakePair(51, QStringLiteral("Коньяк второй"))}) {
        QVERIFY(DbSql::exec(QStringLiteral("insert into products (id, name, capacity, alc_code, "
                                           "product_v_code, id_producer) values (%1, '%2', 500, "
                                           "'%3', '200', %4)")
                                .arg(product.first)
                                .arg(product.second, code)
                                .arg(int(GuiSeed::Producer))));
    }
    window->findChild<QAction *>(QStringLiteral("aCreateActChargeOn"))->trigger();
    const int id = lastId(QStringLiteral("acts"));
    auto *act = tabOf<EditAct>(window);
    QVERIFY(act);
    namedChild<QLineEdit>(act, "leFind")->setText(QStringLiteral("Коньяк второй"));
    doubleClickRow(namedChild<QTableView>(act, "tvProducts"), 0);
    auto *lines = namedChild<QTableView>(act, "tvPositions");
    QCOMPARE(lines->model()->index(0, 1).data().toString(), QStringLiteral("Коньяк второй"));
    CellEditing::enter(lines, lines->model()->index(0, 3), QStringLiteral("1"));

    // The directory, as the user works it.
    window->findChild<QAction *>(QStringLiteral("aProducts"))->trigger();
    auto *directory = tabOf<EditProducts>(window);
    QVERIFY(directory);
    namedChild<QToolButton>(directory, "tbEdit")->click();
    auto *products = namedChild<QTableView>(directory, "tvProducts");
    const QAbstractItemModel *listed = products->model();
    int row = 0;
    while (row < listed->rowCount() && listed->index(row, EditProductsModel::Id).data() != 51)
        ++row;
    QVERIFY(row < listed->rowCount());
    products->setCurrentIndex(listed->index(row, EditProductsModel::Name));
    if (change == QLatin1String("delete")) {
        namedChild<QToolButton>(directory, "tbDelete")->click();
        QCOMPARE(DbSql::count(QStringLiteral("products"), QStringLiteral("id = 51")), 0);
    } else {
        const int column = change == QLatin1String("code") ? EditProductsModel::AlcCode
                                                           : EditProductsModel::Name;
        const QString value = change == QLatin1String("code")
            ? QStringLiteral("0150320000003476151")
            : QStringLiteral("Cognac XO");
        CellEditing::enter(products, listed->index(row, column), value);
        namedChild<QToolButton>(directory, "tbEdit")->click();
        QCOMPARE(DbSql::value(QStringLiteral("select %1 from products where id = 51")
                                  .arg(change == QLatin1String("code") ? QStringLiteral("alc_code")
                                                                       : QStringLiteral("name"))),
                 value);
    }

    window->mdiArea()->setActiveSubWindow(qobject_cast<QMdiSubWindow *>(act->parentWidget()));
    namedChild<QLineEdit>(act, "leActNo")->setText(QStringLiteral("К-1"));
    auto *send = namedChild<QPushButton>(act, "pbSend");
    const auto codeShown = [lines] { return lines->model()->index(0, 2).data().toString(); };
    QCOMPARE(codeShown(), code);
    send->click();
    if (change != QLatin1String("delete")) {
        // Not the code or the name the window showed: nothing goes, the line
        // shows the product as the directory holds it now, and the user
        // sends again.
        QCOMPARE(posts(rig.utm(), QStringLiteral("/opt/in/ActChargeOn")), 0);
        QCOMPARE(dialogs.texts().value(dialogs.count() - 1),
                 change == QLatin1String("code")
                     ? QStringLiteral("Код ЕГАИС товара \"Коньяк второй\" исправлен в "
                                      "справочнике: 0150320000003476151. Проверьте строки акта и "
                                      "отправьте его снова")
                     : QStringLiteral("Наименование товара \"Коньяк второй\" исправлено в "
                                      "справочнике: Cognac XO. Проверьте строки акта и отправьте "
                                      "его снова"));
        QCOMPARE(codeShown(),
                 change == QLatin1String("code") ? QStringLiteral("0150320000003476151") : code);
        QVERIFY(send->isEnabled());
        send->click();
    }
    const QString confirmed = codeShown();
    QCOMPARE(posts(rig.utm(), QStringLiteral("/opt/in/ActChargeOn")), 1);

    // Stored against the product chosen (or, deleted, against its copy),
    // never against the first of the code; posted with its name.
    const QString storedName = DbSql::value(
        QStringLiteral("select p.name from act_positions a join products p on p.id = a.id_product "
                       "where a.id_act = %1")
            .arg(id));
    QCOMPARE(storedName,
             change == QLatin1String("name") ? QStringLiteral("Cognac XO")
                                             : QStringLiteral("Коньяк второй"));
    if (change != QLatin1String("delete"))
        QCOMPARE(
            DbSql::value(
                QStringLiteral("select id_product from act_positions where id_act = %1").arg(id)),
            QStringLiteral("51"));
    const QByteArray posted
        = requestsTo(rig.utm(), "POST", QStringLiteral("/opt/in/ActChargeOn")).first().body;
    QVERIFY2(posted.contains(storedName.toUtf8()), posted.constData());
    // With the code the window showed when the user sent it.
    QVERIFY2(posted.contains(QStringLiteral(">%1<").arg(confirmed).toUtf8()), posted.constData());
    QVERIFY(!posted.contains(QStringLiteral("Коньяк первый").toUtf8()));
    QCOMPARE(lines->model()->index(0, 1).data().toString(), storedName);
    QVERIFY(rig.dialogs().unexpected().isEmpty());
}

void TestEditorSends::actGoesAsItsWindowShowedIt_data()
{
    QTest::addColumn<QString>("editorClass");
    // The product the line is taken with: its name in the chooser, its
    // batch in the stock.
    QTest::addColumn<QString>("product");
    QTest::addColumn<QString>("formB");
    QTest::addColumn<QString>("typed");
    // The directory's column, the value entered there.
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("corrected");
    // What the window says at the send, and the quantity it shows then.
    QTest::addColumn<QString>("told");
    QTest::addColumn<QString>("shownThen");
    // Typed again after being told (null: sent as shown), and what the
    // posted document then carries.
    QTest::addColumn<QString>("retyped");
    QTest::addColumn<QString>("posted");

    const QString wine = QStringLiteral("Вино \"Омское\"");
    const QString beer = QStringLiteral("Пиво разливное");
    const QString check = QStringLiteral(" Проверьте строки акта и отправьте его снова");
    const QString toDraught
        = QStringLiteral("Объём товара \"Вино \"Омское\"\" исправлен в справочнике: нефас. (было: "
                         "0.500 л). Количество его строки теперь в литрах: введите его заново или "
                         "возьмите строку снова.")
        + check;
    const QString toBottles
        = QStringLiteral("Объём товара \"Пиво разливное\" исправлен в справочнике: 0.500 л (было: "
                         "нефас.). Количество его строки теперь в штуках: введите его заново или "
                         "возьмите строку снова.")
        + check;
    const QString code = QStringLiteral("Код ЕГАИС товара \"Вино \"Омское\"\" исправлен в "
                                        "справочнике: 0150320000003476199.")
        + check;
    const QString kind = QStringLiteral("Вид продукции товара \"Вино \"Омское\"\" исправлен в "
                                        "справочнике: 401 (было: 400).")
        + check;
    const QString renamed = QStringLiteral("Наименование товара \"Вино \"Омское\"\" исправлено в "
                                           "справочнике: Vino Omskoe.")
        + check;
    const QString producer = QStringLiteral("Производитель товара \"Вино \"Омское\"\" исправлен "
                                            "в справочнике: %1.")
        + check;
    for (const QString &editor : {QStringLiteral("EditAct"), QStringLiteral("EditActWriteOff")}) {
        const QByteArray name = editor == QLatin1String("EditAct") ? "charge-on" : "write-off";
        const bool chargeOn = name == "charge-on";
        // A write-off names its batch by form B alone: of the product only
        // how its quantity reads goes.
        const QString quantity
            = chargeOn ? QStringLiteral("<ainp:Quantity>%1<") : QStringLiteral("<awr:Quantity>%1<");
        QTest::addRow("%s: bottles corrected to draught", name.constData())
            << editor << wine << "FB-STORE-2" << (chargeOn ? "12" : "3")
            << int(EditProductsModel::Capacity) << "0,000" << toDraught
            << (chargeOn ? "0.012 л." : "0.003 л.") << (chargeOn ? "6,000" : QString())
            << quantity.arg(chargeOn ? "0.6000" : "0.0003");
        QTest::addRow("%s: draught corrected to bottles", name.constData())
            << editor << beer << "FB-STORE-3"
            << "1,500" << int(EditProductsModel::Capacity) << "0,500" << toBottles << "1500"
            << "3" << quantity.arg(3);
        QTest::addRow("%s: code corrected", name.constData())
            << editor << wine << "FB-STORE-2"
            << "3" << int(EditProductsModel::AlcCode) << "0150320000003476199" << code << "3"
            << QString()
            << (chargeOn ? QStringLiteral("<pref:AlcCode>0150320000003476199<") : quantity.arg(3));
        QTest::addRow("%s: kind corrected", name.constData())
            << editor << wine << "FB-STORE-2"
            << "3" << int(EditProductsModel::ProductVCode) << "401" << kind << "3" << QString()
            << (chargeOn ? QStringLiteral("<pref:ProductVCode>401<") : quantity.arg(3));
        QTest::addRow("%s: renamed", name.constData())
            << editor << wine << "FB-STORE-2"
            << "3" << int(EditProductsModel::Name) << "Vino Omskoe" << renamed << "3" << QString()
            << (chargeOn ? QStringLiteral("<pref:FullName>Vino Omskoe<") : quantity.arg(3));
        // Another organisation of the directory made its producer: the
        // value is the organisation's id, the told text and the document
        // take its name and registration id.
        QTest::addRow("%s: producer corrected", name.constData())
            << editor << wine << "FB-STORE-2"
            << "3" << int(EditProductsModel::Producer) << QString::number(GuiSeed::SecondSupplier)
            << producer << "3" << QString()
            << (chargeOn ? QStringLiteral("<oref:ClientRegId>%1<") : quantity.arg(3));
    }
}

// A line's quantity is typed in the units of its product; the act goes
// with each product as the directory holds it at the send. A product
// corrected in the directory while the act is open (its capacity either
// way, its code, its kind) is told at the send, nothing goes, and the line
// shows the product as it is now: what is posted is what the window showed
// when the user pressed "Отправить".
void TestEditorSends::actGoesAsItsWindowShowedIt()
{
    QFETCH(QString, editorClass);
    QFETCH(QString, product);
    QFETCH(QString, formB);
    QFETCH(QString, typed);
    QFETCH(int, column);
    QFETCH(QString, corrected);
    QFETCH(QString, told);
    QFETCH(QString, shownThen);
    QFETCH(QString, retyped);
    QFETCH(QString, posted);
    ActStart start(editorClass);
    auto &[rig, window, dialogs, chargeOn, postPath] = start;
    QVERIFY(window);
    window->findChild<QAction *>(chargeOn ? "aCreateActChargeOn" : "aCreateActWriteOff")->trigger();
    QWidget *act = windowsOf(window, editorClass.toLatin1().constData()).value(0);
    QVERIFY(act);
    if (chargeOn) {
        namedChild<QLineEdit>(act, "leFind")->setText(product);
        doubleClickRow(namedChild<QTableView>(act, "tvProducts"), 0);
    } else {
        QVERIFY(StockView::takeFromStock(namedChild<QTableView>(act, "tvStore"), formB));
    }
    auto *lines = namedChild<QTableView>(act, "tvPositions");
    QCOMPARE(lines->model()->rowCount(), 1);
    QCOMPARE(lines->model()->index(0, 1).data().toString(), product);
    const int quantityColumn = chargeOn ? 3 : 4;
    const auto shownQuantity
        = [lines, quantityColumn] { return lines->model()->index(0, quantityColumn).data(); };
    CellEditing::enter(lines, lines->model()->index(0, quantityColumn), typed);
    const QString shownFirst = shownQuantity().toString();

    // The directory, as the user works it.
    window->findChild<QAction *>(QStringLiteral("aProducts"))->trigger();
    auto *directory = tabOf<EditProducts>(window);
    QVERIFY(directory);
    namedChild<QToolButton>(directory, "tbEdit")->click();
    auto *products = namedChild<QTableView>(directory, "tvProducts");
    const int row = directoryRow(products, product);
    QVERIFY(row >= 0);
    const QString quotedName = QString(product).replace('\'', "''");
    if (column == EditProductsModel::Producer) {
        // The organisation is chosen in a dialog of its own: set in the
        // directory's table as the choice stores it.
        namedChild<QToolButton>(directory, "tbEdit")->click();
        QVERIFY(DbSql::exec(QStringLiteral("update products set id_producer = %1 where name = '%2'")
                                .arg(corrected, quotedName)));
        const QString producerName = DbSql::value(
            QStringLiteral("select full_name from persons where id = %1").arg(corrected));
        told = told.arg(producerName);
        posted = posted.arg(DbSql::value(
            QStringLiteral("select client_reg_id from persons where id = %1").arg(corrected)));
    } else {
        QVERIFY(correctInDirectory(directory, row, column, corrected));
    }

    window->mdiArea()->setActiveSubWindow(qobject_cast<QMdiSubWindow *>(act->parentWidget()));
    namedChild<QLineEdit>(act, "leActNo")->setText(QStringLiteral("К-1"));
    auto *send = namedChild<QPushButton>(act, "pbSend");
    QCOMPARE(shownQuantity().toString(), shownFirst);
    const int before = dialogs.count();
    send->click();

    // Told before anything goes, the line shown as the directory holds it.
    QCOMPARE(posts(rig.utm(), postPath), 0);
    const QString warning = warnedOnce(dialogs, before, told);
    QVERIFY2(warning.isEmpty(), qPrintable(warning));
    QCOMPARE(shownQuantity().toString(), shownThen);
    QVERIFY(send->isEnabled());

    // The user checks the line and sends again: the act goes as shown.
    if (!retyped.isNull())
        CellEditing::enter(lines, lines->model()->index(0, quantityColumn), retyped);
    send->click();
    const QString sent = postedOnceHolding(rig.utm(), postPath, posted);
    QVERIFY2(sent.isEmpty(), qPrintable(sent));
    QVERIFY(rig.dialogs().unexpected().isEmpty());
}

// A charge-on act sent while another exchange waits for the UTM is put off,
// and the session's deferred sending posts it. Its product's capacity is
// corrected in the directory in between: the act would go otherwise than
// its window showed it. Nothing is posted, the user is told, and the act is
// left to be checked and sent again from its window. Where the write that
// makes it a draft again fails, the next session judges it again: it is
// never posted as the directory holds it now.
void TestEditorSends::deferredActIsCheckedAgainWhenPosted_data()
{
    QTest::addColumn<bool>("draftWriteFails");
    QTest::newRow("made a draft again") << false;
    QTest::newRow("its draft state refused once") << true;
}

void TestEditorSends::deferredActIsCheckedAgainWhenPosted()
{
    QFETCH(bool, draftWriteFails);

    GuiRig rig;
    TessarinMain *window = startSeeded(rig);
    QVERIFY(window);
    AnswerAll dialogs;
    dialogs.handler = GuiSeed::fillFormA();
    const QString postPath = QStringLiteral("/opt/in/ActChargeOn");
    int id = 0;
    QWidget *act = wineChargeOnAct(window, &id);
    QVERIFY(act);

    FakeUtm &utm = rig.utm();
    auto *core = window->findChild<TessarinCore *>();
    QVERIFY(core);
    // Bottles corrected to draught: 12 would read as 0.0012 l.
    const int boxes = dialogs.count();
    QString stateAtDeferral;
    const QString wrong = sendPutOffWhileTheWineIsCorrected(
        core, utm, namedChild<QPushButton>(act, "pbSend"), QStringLiteral("acts"),
        QStringLiteral("select utm_state from acts where id = %1").arg(id),
        draftWriteFails ? int(UtmStoredItem::UtmDraft) : -1, &stateAtDeferral);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));

    QCOMPARE(stateAtDeferral, QStringLiteral("0"));
    QCOMPARE(posts(utm, postPath), 0);
    QVERIFY(DbSql::value(QStringLiteral("select utm_state from acts where id = %1").arg(id))
            != QLatin1String("0"));
    // Told once the session as a whole has returned, from the event loop.
    QTRY_VERIFY(dialogs.texts().size() - boxes >= (draftWriteFails ? 2 : 1));
    const QStringList told = dialogs.texts().mid(boxes);
    QCOMPARE(told.size(), draftWriteFails ? 2 : 1);
    for (const QString &text : told)
        QVERIFY2(text.contains(QStringLiteral("Объём товара")), qPrintable(text));
}

void TestEditorSends::waybillGoesAsItsWindowShowedIt_data()
{
    // A shipment (0) or a return (1).
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("product");
    QTest::addColumn<QString>("formB");
    QTest::addColumn<QString>("typed");
    // The directory's column, the value entered there.
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("corrected");
    // What the window says at the send.
    QTest::addColumn<QString>("told");
    // Typed again after being told (null: sent as shown), and what the
    // posted document then carries.
    QTest::addColumn<QString>("retyped");
    QTest::addColumn<QString>("posted");

    const QString wine = QStringLiteral("Вино \"Омское\"");
    const QString beer = QStringLiteral("Пиво разливное");
    const QString check = QStringLiteral(" Проверьте строки накладной и отправьте её снова");
    QTest::newRow("shipment: bottles corrected to draught")
        << 0 << wine << "FB-STORE-2"
        << "3" << int(EditProductsModel::Capacity) << "0,000"
        << QStringLiteral("Объём товара \"Вино \"Омское\"\" исправлен в справочнике: нефас. "
                          "(было: 0.500 л). Количество его строки теперь в литрах: введите его "
                          "заново или возьмите строку снова.")
            + check
        << QString() << "<pref:UnitType>Unpacked<";
    QTest::newRow("return: draught corrected to bottles")
        << 1 << beer << "FB-STORE-3"
        << "1,500" << int(EditProductsModel::Capacity) << "0,500"
        << QStringLiteral("Объём товара \"Пиво разливное\" исправлен в справочнике: 0.500 л "
                          "(было: нефас.). Количество его строки теперь в штуках: введите его "
                          "заново или возьмите строку снова.")
            + check
        << "3"
        << "<wb:Quantity>3<";
    QTest::newRow("shipment: code corrected")
        << 0 << wine << "FB-STORE-2"
        << "3" << int(EditProductsModel::AlcCode) << "0150320000003476199"
        << QStringLiteral("Код ЕГАИС товара \"Вино \"Омское\"\" исправлен в справочнике: "
                          "0150320000003476199.")
            + check
        << QString() << "<pref:AlcCode>0150320000003476199<";
    QTest::newRow("return: renamed")
        << 1 << wine << "FB-STORE-2"
        << "3" << int(EditProductsModel::Name) << "Vino Omskoe"
        << QStringLiteral("Наименование товара \"Вино \"Омское\"\" исправлено в справочнике: "
                          "Vino Omskoe.")
            + check
        << QString() << "<pref:FullName>Vino Omskoe<";
}

// An outgoing waybill or a return goes with each product as the directory
// holds it at the send. A product corrected in the directory while the
// waybill is open is told at the send, nothing goes, and the line shows the
// product as it is now: what is posted is what the window showed when the
// user pressed "Отправить".
void TestEditorSends::waybillGoesAsItsWindowShowedIt()
{
    QFETCH(int, kind);
    QFETCH(QString, product);
    QFETCH(QString, formB);
    QFETCH(QString, typed);
    QFETCH(int, column);
    QFETCH(QString, corrected);
    QFETCH(QString, told);
    QFETCH(QString, retyped);
    QFETCH(QString, posted);
    GuiRig rig;
    TessarinMain *window = startSeeded(rig);
    QVERIFY(window);
    AnswerAll dialogs;
    Editor editor = openReadyToSend(window, QStringLiteral("CreateWaybillForm"), formB);
    QVERIFY(editor.window);
    namedChild<QComboBox>(editor.window, "cbType")->setCurrentIndex(kind);
    QTableView *lines = editor.lines();
    QCOMPARE(lines->model()->rowCount(), 1);
    const QModelIndex quantity
        = lines->model()->index(0, CreateWaybillPositionsTableModel::Quantity);
    CellEditing::enter(lines, quantity, typed);
    const QString shownFirst = quantity.data().toString();

    window->findChild<QAction *>(QStringLiteral("aProducts"))->trigger();
    auto *directory = tabOf<EditProducts>(window);
    QVERIFY(directory);
    namedChild<QToolButton>(directory, "tbEdit")->click();
    const int row = directoryRow(namedChild<QTableView>(directory, "tvProducts"), product);
    QVERIFY(row >= 0);
    QVERIFY(correctInDirectory(directory, row, column, corrected));

    window->mdiArea()->setActiveSubWindow(
        qobject_cast<QMdiSubWindow *>(editor.window->parentWidget()));
    QCOMPARE(quantity.data().toString(), shownFirst);
    const int before = dialogs.count();
    editor.send()->click();

    // Told before anything goes, the line shown as the directory holds it.
    QCOMPARE(posts(rig.utm(), editor.postPath), 0);
    const QString warning = warnedOnce(dialogs, before, told);
    QVERIFY2(warning.isEmpty(), qPrintable(warning));
    if (column == EditProductsModel::Capacity)
        QVERIFY(quantity.data().toString() != shownFirst);
    if (column == EditProductsModel::Name)
        QCOMPARE(lines->model()->index(0, CreateWaybillPositionsTableModel::Name).data().toString(),
                 corrected);
    QVERIFY(editor.send()->isEnabled());

    if (!retyped.isNull())
        CellEditing::enter(lines, quantity, retyped);
    editor.send()->click();
    const QString sent = postedOnceHolding(rig.utm(), editor.postPath, posted);
    QVERIFY2(sent.isEmpty(), qPrintable(sent));
    QVERIFY(rig.dialogs().unexpected().isEmpty());
}

void TestEditorSends::deferredWaybillGoesOnlyAsItsWindowShowedIt_data()
{
    QTest::addColumn<bool>("draftWriteFails");
    QTest::newRow("a draft again") << false;
    QTest::newRow("its draft state refused once") << true;
}

// A waybill sent while another exchange waits for the UTM is put off, and
// the session's deferred sending posts it. Its product's capacity is
// corrected in the directory in between: the waybill would go otherwise
// than its window showed it. Nothing is posted, the user is told, and the
// waybill is a draft again, to be checked and sent again from its window.
// Where that state cannot be written, the next session judges it again: it
// is never posted as the directory holds it now.
void TestEditorSends::deferredWaybillGoesOnlyAsItsWindowShowedIt()
{
    QFETCH(bool, draftWriteFails);
    WaybillOfThree made;
    QVERIFY(made.open());
    auto &[rig, window, dialogs, core, editor, state] = made;
    FakeUtm &utm = rig.utm();
    // Bottles corrected to draught: 3 would read as 0.0003 l.
    const int boxes = dialogs.count();
    QString stateAtDeferral;
    const QString wrong = sendPutOffWhileTheWineIsCorrected(
        core, utm, editor.send(), QStringLiteral("docs"), state,
        draftWriteFails ? int(UtmStoredItem::UtmDraft) : -1, &stateAtDeferral);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));

    QCOMPARE(stateAtDeferral, QStringLiteral("0"));
    QCOMPARE(posts(utm, editor.postPath), 0);
    QCOMPARE(DbSql::value(state), QString::number(UtmStoredItem::UtmDraft));
    // Told once the session as a whole has returned, from the event loop.
    QTRY_VERIFY(dialogs.texts().mid(boxes).filter(QStringLiteral("Объём товара")).size()
                >= (draftWriteFails ? 2 : 1));
    const QStringList told = dialogs.texts().mid(boxes).filter(QStringLiteral("Объём товара"));
    QCOMPARE(told.size(), draftWriteFails ? 2 : 1);
    QVERIFY2(told.first().startsWith(QStringLiteral("Накладная Р-7-A от ")),
             qPrintable(told.first()));
}

// A waybill's send is not confirmed (the UTM took the whole request, its
// answer was lost); its product's capacity is corrected in the directory;
// the user's word sends it again. It would go otherwise than its
// window showed it the first time: nothing is posted and the user is told.
void TestEditorSends::waybillSentAgainGoesOnlyAsItsWindowShowedIt()
{
    WaybillOfThree made;
    QVERIFY(made.open());
    auto &[rig, window, dialogs, core, editor, state] = made;
    Q_UNUSED(state)
    FakeUtm &utm = rig.utm();
    FakeUtm::Fault lost
        = FakeUtm::Fault::of(FakeUtm::Fault::CloseWithoutAnswer, QStringLiteral("/opt/in"), 1);
    lost.acts = true;
    utm.addFault(lost);
    editor.send()->click();
    QCOMPARE(posts(utm, editor.postPath), 1);
    QVERIFY(core->isUnconfirmed(PostingLedger::Waybill, quint32(editor.id)));

    // Bottles corrected to draught: 3 would read as 0.0003 l.
    QVERIFY(packedWineMadeDraught());
    const int boxes = dialogs.count();
    QVERIFY(core->requeueUnconfirmed(PostingLedger::Waybill, quint32(editor.id)));
    QVERIFY(QMetaObject::invokeMethod(core, "utmSession"));

    QCOMPARE(posts(utm, editor.postPath), 1);
    QTRY_VERIFY(!dialogs.texts().mid(boxes).filter(QStringLiteral("Объём товара")).isEmpty());
    const QStringList told = dialogs.texts().mid(boxes).filter(QStringLiteral("Объём товара"));
    QCOMPARE(told.size(), 1);
    QVERIFY(rig.dialogs().unexpected().isEmpty());
}

// The same of a stock act sent from its window: its answer lost, its
// product corrected, sent again on the user's word, it posts nothing and the
// user is told.
void TestEditorSends::actSentAgainGoesOnlyAsItsWindowShowedIt()
{
    GuiRig rig;
    TessarinMain *window = startSeeded(rig);
    QVERIFY(window);
    AnswerAll dialogs;
    dialogs.handler
        = GuiSeed::fillAndClick({{QStringLiteral("leAQty"), QStringLiteral("12")},
                                 {QStringLiteral("deABottlingDate"), QDate(2015, 6, 1)},
                                 {QStringLiteral("leATtnNo"), QStringLiteral("ТТН-5")},
                                 {QStringLiteral("deATtnDate"), QDate(2015, 7, 2)},
                                 {QStringLiteral("leAEgaisFixNo"), QStringLiteral("FIX-77")},
                                 {QStringLiteral("deAEgaisFixDate"), QDate(2015, 7, 3)}},
                                QStringLiteral("pbOk"));
    const QString postPath = QStringLiteral("/opt/in/ActChargeOn");
    int id = 0;
    QWidget *act = wineChargeOnAct(window, &id);
    QVERIFY(act);

    FakeUtm &utm = rig.utm();
    auto *core = window->findChild<TessarinCore *>();
    QVERIFY(core);
    FakeUtm::Fault lost
        = FakeUtm::Fault::of(FakeUtm::Fault::CloseWithoutAnswer, QStringLiteral("/opt/in"), 1);
    lost.acts = true;
    utm.addFault(lost);
    namedChild<QPushButton>(act, "pbSend")->click();
    QCOMPARE(posts(utm, postPath), 1);
    QVERIFY(core->isUnconfirmed(PostingLedger::Act, quint32(id)));

    // Bottles corrected to draught: 12 would read as 0.0012 l.
    QVERIFY(packedWineMadeDraught());
    const int boxes = dialogs.count();
    QVERIFY(core->requeueUnconfirmed(PostingLedger::Act, quint32(id)));
    QVERIFY(QMetaObject::invokeMethod(core, "utmSession"));

    QCOMPARE(posts(utm, postPath), 1);
    QTRY_VERIFY(!dialogs.texts().mid(boxes).filter(QStringLiteral("Объём товара")).isEmpty());
    const QStringList told = dialogs.texts().mid(boxes).filter(QStringLiteral("Объём товара"));
    QCOMPARE(told.size(), 1);
}

// The window's own check of its lines' products cannot read the directory
// (a busy database) at the send, while the packed wine has been corrected
// to draught there: the act would go as the directory holds it now, its 12
// bottles read as litres. Nothing goes, the user is told, and the act is a
// draft again, sent again from its window once checked there.
void TestEditorSends::actGoesAsShownWhenItsCheckCannotReadTheDirectory_data()
{
    QTest::addColumn<QString>("editorClass");
    // Typed again after the window's check has told the change (null: sent
    // as shown), and the quantity the posted document then carries.
    QTest::addColumn<QString>("retyped");
    QTest::addColumn<QString>("posted");
    QTest::newRow("charge-on") << QStringLiteral("EditAct") << QStringLiteral("6,000")
                               << QStringLiteral("<ainp:Quantity>0.6000<");
    QTest::newRow("write-off") << QStringLiteral("EditActWriteOff") << QString()
                               << QStringLiteral("<awr:Quantity>0.0003<");
}

void TestEditorSends::actGoesAsShownWhenItsCheckCannotReadTheDirectory()
{
    QFETCH(QString, editorClass);
    QFETCH(QString, retyped);
    QFETCH(QString, posted);
    ActStart start(editorClass);
    auto &[rig, window, dialogs, chargeOn, postPath] = start;
    QVERIFY(window);
    const int quantityColumn = chargeOn ? 3 : 4;
    QWidget *act = nullptr;
    int id = 0;
    if (chargeOn) {
        act = wineChargeOnAct(window, &id);
    } else {
        window->findChild<QAction *>(QStringLiteral("aCreateActWriteOff"))->trigger();
        act = windowsOf(window, "EditActWriteOff").value(0);
        QVERIFY(act);
        id = lastId(QStringLiteral("acts"));
        QVERIFY(StockView::takeFromStock(namedChild<QTableView>(act, "tvStore"),
                                         QStringLiteral("FB-STORE-2")));
        auto *lines = namedChild<QTableView>(act, "tvPositions");
        QCOMPARE(lines->model()->rowCount(), 1);
        CellEditing::enter(lines, lines->model()->index(0, quantityColumn), QStringLiteral("3"));
        namedChild<QLineEdit>(act, "leActNo")->setText(QStringLiteral("К-1"));
    }
    QVERIFY(act);
    auto *lines = namedChild<QTableView>(act, "tvPositions");
    auto *send = namedChild<QPushButton>(act, "pbSend");

    QVERIFY(packedWineMadeDraught());
    const int boxes = dialogs.count();
    {
        DeniedRead denied(QStringLiteral("products"), QStringLiteral("capacity"));
        QVERIFY(denied.isValid());
        send->click();
        QCOMPARE(denied.denials(), 1);
    }
    QCOMPARE(posts(rig.utm(), postPath), 0);
    QCOMPARE(DbSql::value(QStringLiteral("select utm_state from acts where id = %1").arg(id)),
             QString::number(UtmStoredItem::UtmDraft));
    const QStringList told = dialogs.texts().mid(boxes);
    QCOMPARE(told.size(), 1);
    QVERIFY2(told.first().contains(QStringLiteral("Объём товара")), qPrintable(told.first()));
    QVERIFY(send->isEnabled());

    // Sent again, the window's check reads the directory and shows the line
    // as it is now; checked, the act goes as shown.
    send->click();
    QCOMPARE(posts(rig.utm(), postPath), 0);
    QCOMPARE(dialogs.texts().mid(boxes).filter(QStringLiteral("Объём товара")).size(), 2);
    if (!retyped.isNull())
        CellEditing::enter(lines, lines->model()->index(0, quantityColumn), retyped);
    send->click();
    const QString sent = postedOnceHolding(rig.utm(), postPath, posted);
    QVERIFY2(sent.isEmpty(), qPrintable(sent));
}

void TestEditorSends::refusedWaybillOpensAgainFromTheList_data()
{
    // Put off while the UTM was busy (true), or its answer lost and sent
    // again by the list's "Отправить повторно" (false).
    QTest::addColumn<bool>("putOff");
    QTest::addColumn<bool>("windowClosed");
    QTest::newRow("put off, its window closed") << true << true;
    QTest::newRow("put off, its window left open") << true << false;
    QTest::newRow("sent again from the list, its window left open") << false << false;
}

// A waybill that left its window is refused by a later session, its product
// corrected in the directory meanwhile. The user is told to open it, check
// it and send it again: a double click in the waybill list opens it in an
// editor that takes edits, and from there it goes.
void TestEditorSends::refusedWaybillOpensAgainFromTheList()
{
    QFETCH(bool, putOff);
    QFETCH(bool, windowClosed);
    WaybillOfThree made;
    QVERIFY(made.open());
    auto &[rig, window, dialogs, core, editor, state] = made;
    FakeUtm &utm = rig.utm();
    // Bottles corrected to draught: 3 would read as 0.0003 l.
    const QString wrong
        = leftItsWindowThenRefused(core, utm, editor, PostingLedger::Waybill, putOff, windowClosed,
                                   window, dialogs, QStringLiteral("Откройте накладную"));
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    // Nothing went since the session began.
    const int sentBefore = posts(utm, editor.postPath);

    QVERIFY(doubleClickInWaybillList(window, editor.id));
    QCOMPARE(windowsOf(window, "WaybillActs").size(), 0);
    const QList<QWidget *> editors = windowsOf(window, "CreateWaybillForm");
    QCOMPARE(editors.size(), 1);
    Editor reopened = editor;
    reopened.window = editors.first();
    QVERIFY(reopened.send()->isEnabled());
    // Draught now: the quantity is typed again in litres.
    QTableView *reopenedLines = reopened.lines();
    CellEditing::enter(reopenedLines,
                       reopenedLines->model()->index(0, CreateWaybillPositionsTableModel::Quantity),
                       QStringLiteral("1,500"));
    reopened.send()->click();
    QCOMPARE(posts(utm, editor.postPath), sentBefore + 1);
    QCOMPARE(DbSql::value(state), QString::number(UtmStoredItem::SentToUtm));
    const FakeUtm::Part *file
        = requestsTo(utm, "POST", editor.postPath).last().part(QStringLiteral("xml_file"));
    QVERIFY(file);
    QVERIFY2(file->content.contains("<pref:UnitType>Unpacked<"),
             qPrintable(QString::fromUtf8(file->content)));
    QVERIFY(rig.dialogs().unexpected().isEmpty());
}

void TestEditorSends::refusedActOpensAgainFromTheList_data()
{
    QTest::addColumn<QString>("editorClass");
    // Put off while the UTM was busy (true), or its answer lost and sent
    // again by the list's "Отправить повторно" (false).
    QTest::addColumn<bool>("putOff");
    QTest::addColumn<bool>("windowClosed");
    const QList<QPair<const char *, QString>> editors{
        {"charge-on", QStringLiteral("EditAct")}, {"write-off", QStringLiteral("EditActWriteOff")}};
    for (const auto &editor : editors) {
        QTest::addRow("%s: put off, its window left open", editor.first)
            << editor.second << true << false;
        QTest::addRow("%s: put off, its window closed", editor.first)
            << editor.second << true << true;
        QTest::addRow("%s: sent again from the list, its window left open", editor.first)
            << editor.second << false << false;
    }
}

// A stock act that left its window is refused by a later session, its
// product corrected in the directory meanwhile. The user is told to open
// it, check its lines and send it again: a double click in the acts list
// opens it in an editor that takes edits, whether or not its old window is
// still open, and from there it goes.
void TestEditorSends::refusedActOpensAgainFromTheList()
{
    QFETCH(QString, editorClass);
    QFETCH(bool, putOff);
    QFETCH(bool, windowClosed);
    ActStart start(editorClass);
    auto &[rig, window, dialogs, chargeOn, postPath] = start;
    QVERIFY(window);
    // A line of the packed wine either way, the charge-on's taken from the
    // directory by its name.
    Editor editor;
    if (chargeOn) {
        editor.className = "EditAct";
        editor.window = wineChargeOnAct(window, &editor.id);
        editor.numberName = QStringLiteral("leActNo");
        editor.keyColumn = 2;
        editor.quantityColumn = 3;
        editor.postPath = postPath;
    } else {
        editor = openReadyToSend(window, editorClass);
    }
    QVERIFY(editor.window);
    FakeUtm &utm = rig.utm();
    auto *core = window->findChild<TessarinCore *>();
    QVERIFY(core);
    const QString state = QStringLiteral("select utm_state from acts where id = %1").arg(editor.id);
    const QPointer<QWidget> first = editor.window;
    // A base other than the one first offered: the act keeps it when it
    // opens again.
    const QString base = QStringLiteral("Излишки");
    if (chargeOn)
        namedChild<QComboBox>(editor.window, "cbBase")->setCurrentText(base);
    // Bottles corrected to draught: 12 would read as 0.0012 l.
    const QString wrong
        = leftItsWindowThenRefused(core, utm, editor, PostingLedger::Act, putOff, windowClosed,
                                   window, dialogs, QStringLiteral("Откройте акт"));
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    // Nothing went since the session began.
    const int sentBefore = posts(utm, editor.postPath);
    // The window that sent it shows it as sent, whatever became of it.
    QCOMPARE(bool(first), !windowClosed);
    QVERIFY(windowClosed || qobject_cast<DocumentEditor *>(first.data())->isReadOnly());

    QVERIFY(doubleClickInActsList(window, editor.id));
    const QList<QWidget *> editors = windowsOf(window, editor.className.constData());
    QCOMPARE(editors.size(), 1);
    Editor reopened = editor;
    reopened.window = editors.first();
    QVERIFY(reopened.send()->isEnabled());
    QVERIFY(editsTaken(reopened).size() > 0);
    if (chargeOn)
        QCOMPARE(namedChild<QComboBox>(reopened.window, "cbBase")->currentText(), base);
    reopened.send()->click();
    QCOMPARE(posts(utm, editor.postPath), sentBefore + 1);
    if (chargeOn) {
        const FakeUtm::Part *file
            = requestsTo(utm, "POST", editor.postPath).last().part(QStringLiteral("xml_file"));
        QVERIFY(file);
        QVERIFY2(file->content.contains(base.toUtf8()),
                 qPrintable(QString::fromUtf8(file->content)));
    }
    QVERIFY(DbSql::value(state) != QString::number(UtmStoredItem::UtmDraft));
    // Gone to the UTM, it is no draft: the list opens nothing more, and the
    // window that sent it stays as it is.
    QVERIFY(doubleClickInActsList(window, editor.id));
    QCOMPARE(windowsOf(window, editor.className.constData()), QList<QWidget *>{reopened.window});
    QVERIFY(qobject_cast<DocumentEditor *>(reopened.window.data())->isReadOnly());
    QVERIFY(rig.dialogs().unexpected().isEmpty());
}

QTEST_MAIN(TestEditorSends)
#include "tst_editorsends.moc"
