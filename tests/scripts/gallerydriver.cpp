// The screenshot gallery's driver (scripts/gallery.sh runs it under a
// virtual X screen): the main window with the real dialogs on a seeded
// temporary program folder against the fake UTM; it opens every window and
// dialog in turn and saves the whole screen as NN-<window>-<state>.png, with
// an index.html naming each picture's window and state.
//
//     gallerydriver <folder>          takes the pictures
//     gallerydriver --check <folder>  every picture of the index is there
//                                     and of more than one colour
//
// A window the main window's menu does not open yet is made directly, as the
// controller would add it; the run lists those at its end.

#include "core/tessarincore.h"
#include "db/dbactscontroller.h"
#include "db/dbwaybillscontroller.h"
#include "errors/serviceerror.h"
#include "errors/servicemessage.h"
#include "fixtures/fakemakerserver.h"
#include "fixtures/fakeupdateserver.h"
#include "fixtures/gui/galleryseed.h"
#include "fixtures/gui/guirig.h"
#include "fixtures/gui/guiseed.h"
#include "fixtures/gui/modalrunner.h"
#include "fixtures/testca.h"
#include "forms/confirmwaybilldialog.h"
#include "forms/creatediffdialog.h"
#include "forms/createwaybillform.h"
#include "forms/crmode.h"
#include "forms/editact.h"
#include "forms/editactwriteoff.h"
#include "forms/editinformaform.h"
#include "forms/editrepealdialog.h"
#include "forms/editsettings.h"
#include "forms/findpersondialog.h"
#include "forms/fmarksdialog.h"
#include "forms/inboxform.h"
#include "forms/inboxqueriesform.h"
#include "forms/outboxqueriesform.h"
#include "forms/scanfmarksform.h"
#include "forms/showacts.h"
#include "forms/storeform.h"
#include "forms/usermessagesform.h"
#include "forms/waybillacts.h"
#include "main/mainformcontroller.h"
#include "main/tessarinmain.h"
#include "records/actitem.h"
#include "records/servicestate.h"
#include "settings/settings.h"
#include "updates/loadupdatedlg.h"
#include "updates/updatesloader.h"

#include <QAction>
#include <QApplication>
#include <QDateTimeEdit>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QTableView>
#include <QTest>
#include <QTextStream>
#include <QTimer>
#include <QToolTip>
#include <QTreeWidget>

#include <cstdio>
#include <functional>
#include <memory>

namespace {

// One row of the index. The file is a bare name within the folder, so the links in index.html keep
// working when the whole folder is moved.
struct Shot
{
    QString file;
    QString window;
    QString state;
};

// Takes the pictures and remembers them in the order taken: that order gives each file its number
// and each row its place in the index. What went differently from plan is kept as a note and does
// not stop the run.
class Gallery
{
public:
    explicit Gallery(const QString &folder)
        : m_folder(folder)
    {
    }

    // The whole screen, once the events of the moment are done.
    void shoot(const QString &window, const QString &state)
    {
        // The wait runs the event loop, so paints get done, but timers and signals fire here as
        // well. A caller that shoots from a timer or a signal must set its own guard before the
        // call, or it can be entered again.
        QTest::qWait(250);
        // The number is read after the wait, so a picture taken during the wait gets the lower
        // number and the two never share one. It is padded to two digits: the first picture is
        // 01-main-before-start.png, a hundredth would begin with 100.
        const QString file = QStringLiteral("%1-%2-%3.png")
                                 .arg(m_shots.size() + 1, 2, 10, QLatin1Char('0'))
                                 .arg(window, state);
        // Window 0 stands for the whole screen. Menus, tooltips and dialogs are top-level windows
        // of their own and would be absent from a grab of the main window alone.
        const QPixmap screen = QGuiApplication::primaryScreen()->grabWindow(0);
        if (!screen.save(m_folder.filePath(file)))
            std::fprintf(stderr, "not saved: %s\n", qPrintable(file));
        // Recorded even when the save failed, so that the index names the file and the --check run
        // reports it as missing.
        m_shots << Shot{file, window, state};
    }

    // A modal window that open() runs: grabbed while it is up, then
    // answered by the button of that text (closed when there is none).
    void shootModal(const QString &window, const QString &state, const std::function<void()> &open,
                    const QString &button = QString(), int timeoutMs = 10000)
    {
        // Set up before open(), which normally does not return until the modal window is closed; a
        // runner made after it would come too late to answer.
        ModalRunner runner(
            [&](QWidget *modal) {
                shoot(window, state);
                if (button.isEmpty() || !ModalRunner::clickButton(modal, button))
                    modal->close();
            },
            timeoutMs);
        // When no window comes up, open() simply returns; the run then goes on with a note in
        // place of the picture.
        open();
        runner.wait();
        if (!runner.acted())
            m_notes << QStringLiteral("%1 (%2): no modal window").arg(window, state);
    }

    void note(const QString &text) { m_notes << text; }

    // Written once, after the last picture. The result is false when the file cannot be opened,
    // and main() turns that into exit code 1.
    bool writeIndex() const
    {
        QFile file(m_folder.filePath(QStringLiteral("index.html")));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        QTextStream html(&file);
        // Set before the first write, because the title and the notes hold Cyrillic text. It has
        // to agree with the charset in the header and with the fromUtf8() in check().
        html.setCodec("UTF-8");
        html << "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">"
                "<title>Тессарин ЕГАИС: окна</title></head><body>\n"
                "<table>\n<tr><th>#</th><th>window</th><th>state</th><th>picture</th></tr>\n";
        for (int i = 0; i < m_shots.size(); ++i) {
            const Shot &shot = m_shots.at(i);
            // The form <img src="..." is what the expression in check() looks for; if the markup
            // changes here, it must change there too, or the check finds no picture.
            html << "<tr><td>" << i + 1 << "</td><td>" << shot.window << "</td><td>" << shot.state
                 << "</td><td><a href=\"" << shot.file << "\"><img src=\"" << shot.file
                 << "\" width=\"320\"></a></td></tr>\n";
        }
        html << "</table>\n";
        if (!m_notes.isEmpty()) {
            html << "<h3>Notes</h3><ul>\n";
            // Notes are escaped because they can carry text from elsewhere, such as the error
            // string of the test CA. The window and state names above are plain words chosen in
            // this driver.
            for (const QString &text : m_notes)
                html << "<li>" << text.toHtmlEscaped() << "</li>\n";
            html << "</ul>\n";
        }
        html << "</body></html>\n";
        return true;
    }

    const QStringList &notes() const { return m_notes; }

private:
    QDir m_folder;
    QList<Shot> m_shots;
    QStringList m_notes;
};

// The pictures the index names: each there, none of one colour.
int check(const QString &folder)
{
    // Works from the index alone, so it can run as a separate process after the pictures were
    // taken. It goes through all of them and prints each fault before it gives its exit code.
    QFile index(QDir(folder).filePath(QStringLiteral("index.html")));
    if (!index.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "no index.html in %s\n", qPrintable(folder));
        return 1;
    }
    const QString html = QString::fromUtf8(index.readAll());
    // Each file name stands twice in its row, in the link and in the image. Only the image is
    // matched, so that a picture counts once.
    QRegularExpressionMatchIterator it
        = QRegularExpression(QStringLiteral("<img src=\"([^\"]+)\"")).globalMatch(html);
    int pictures = 0;
    int faults = 0;
    while (it.hasNext()) {
        const QString name = it.next().captured(1);
        ++pictures;
        QImage image(QDir(folder).filePath(name));
        // A null image covers both a file that is not there and one that cannot be read as a
        // picture.
        if (image.isNull()) {
            std::fprintf(stderr, "missing: %s\n", qPrintable(name));
            ++faults;
            continue;
        }
        // Every third pixel of every third row is compared with the top left one, about a ninth of
        // the picture; at 1200 pixels wide that is columns 0, 3 and so on up to 1197. The first
        // difference ends both loops.
        const QRgb first = image.pixel(0, 0);
        bool varied = false;
        for (int y = 0; y < image.height() && !varied; y += 3) {
            for (int x = 0; x < image.width() && !varied; x += 3)
                varied = image.pixel(x, y) != first;
        }
        if (!varied) {
            std::fprintf(stderr, "of one colour: %s\n", qPrintable(name));
            ++faults;
        }
    }
    // Without this an index with no rows would have no faults either and would pass.
    if (pictures == 0) {
        std::fprintf(stderr, "the index names no picture\n");
        return 1;
    }
    // The number of faults is not used as the exit code: a Unix exit status keeps only eight bits,
    // so 256 faults would read as success.
    return faults ? 1 : 0;
}

// Grabs the first message box that opens over a running dialog and answers
// it by the button of that text (closes it when there is none).
struct BoxWatch
{
    // Polls because the box comes up at an unknown moment while the dialog's own event loop is
    // running. The timer is a member, so the watch ends with the object; the gallery is held by
    // reference and must outlive it.
    BoxWatch(Gallery &gallery, const QString &window, const QString &state, const QString &button)
    {
        poll.setInterval(20);
        QObject::connect(&poll, &QTimer::timeout, [this, &gallery, window, state, button] {
            // While only the dialog is up, it is itself the active modal widget; the cast then
            // gives null and the polling goes on until a message box lies on top of it.
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (shot || !box || !box->isVisible())
                return;
            // Set before the picture is taken: shoot() runs the event loop, in which this timer
            // fires again every 20 ms and would otherwise shoot the same box over and over.
            shot = true;
            gallery.shoot(window, state);
            if (!ModalRunner::clickButton(box, button))
                box->close();
        });
        poll.start();
    }

    QTimer poll;
    // Stays true after the first box, so later ones are left alone. downloads() also reads it to
    // tell whether the box came at all.
    bool shot = false;
};

// One message with the keys the news code reads, dated on the given day of January 2017 at 09:05,
// so that the text drawn does not depend on the day of the run.
QVariantMap news(const QString &body, int kind, int day)
{
    return {{"date", QDateTime(QDate(2017, 1, day), QTime(9, 5))},
            {"kind", kind},
            {"userFromId", "7"},
            {"userFromName", QStringLiteral("Служба поддержки")},
            {"dealerFromId", "3"},
            {"body", body}};
}

// Kinds 1, 2 and 0, the newest first. The same list serves as the fake maker's server's JSON
// reply, as the news emitted when that server gave none, and as the content of a news window made
// directly.
QVariantList newsOfEachKind()
{
    return {
        news(QStringLiteral("Вышла новая версия программы: обновите её до конца месяца."), 1, 12),
        news(QStringLiteral("С 1 февраля меняется формат актов списания."), 2, 11),
        news(QStringLiteral("Поздравляем с Новым годом!"), 0, 10)};
}

// The process-wide TLS set-up of the program's connections to the fakes:
// the test CA trusted, the workstation's certificate presented.
void trustTestCa(const TestCa &ca)
{
    // The default configuration is taken up by connections made after it is set, so this has to
    // run before the program opens its first one. The test CA is added to the certificates already
    // there and does not replace them.
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setCaCertificates(configuration.caCertificates() + ca.caCertificates());
    configuration.setLocalCertificate(ca.clientCertificate());
    configuration.setPrivateKey(ca.clientKey());
    QSslConfiguration::setDefaultConfiguration(configuration);
}

// The day the pictures show in every date field that starts at today, so
// that every run draws the same.
void fixDates(QWidget *window)
{
    // Only fields that hold today's date are changed; a date that came from the seeded data stays.
    // It must run after the window has filled its fields and before the picture is taken.
    const QDate today = QDate::currentDate();
    for (QDateTimeEdit *edit : window->findChildren<QDateTimeEdit *>()) {
        if (edit->date() == today)
            edit->setDate(QDate(2017, 1, 16));
    }
}

// Walks the real main window through its states. It keeps references to the rig and the gallery,
// which must both outlive it, and it owns the main window.
class Driver
{
public:
    Driver(GuiRig &rig, Gallery &gallery)
        : m_rig(rig)
        , m_gallery(gallery)
    {
    }

    // The main window comes first, since all later steps use m_window and m_core. The strip and
    // the menus are shot while the start's tabs are still open, and tabs() then closes them. The
    // downloads come last because they point the settings at the fake update server. Only the
    // start can fail the run; the later steps leave notes.
    bool run()
    {
        if (!startMainWindow())
            return false;
        stateBalls();
        newsStrip();
        menus();
        tabs();
        settingsPages();
        folderTabs();
        documentWindows();
        dialogs();
        boxes();
        downloads();
        return true;
    }

private:
    QMdiArea *area() const { return m_window->mdiArea(); }

    // The window as the menu opens it; made directly when the menu opens
    // nothing yet.
    QMdiSubWindow *openTab(const char *action, const std::function<QWidget *()> &make)
    {
        // A tab counts as opened when the list has grown. An action that merely focuses an
        // existing tab would look like one that did nothing, and after the 3 seconds a second
        // window would be made.
        const int before = area()->subWindowList().size();
        if (action) {
            m_window->findChild<QAction *>(QLatin1String(action))->trigger();
            // Some tabs come after a request to the UTM.
            (void)QTest::qWaitFor([&] { return area()->subWindowList().size() > before; }, 3000);
        }
        QCoreApplication::processEvents();
        const QList<QMdiSubWindow *> now = area()->subWindowList();
        // The list is in order of creation, so the last one is the new tab.
        if (now.size() > before)
            return now.last();
        if (!make)
            return nullptr;
        // Noted only when an action was tried. With a null action the direct way is the intended
        // one.
        if (action)
            m_gallery.note(QStringLiteral("%1 opened no tab: the window was made directly")
                               .arg(QLatin1String(action)));
        // The area takes over the widget that make() returns, and closing the tab disposes of it;
        // callers must not delete it.
        QMdiSubWindow *sub = area()->addSubWindow(make());
        sub->showMaximized();
        return sub;
    }

    // A list named in wideList is shot again scrolled to its right end, for
    // the columns past the window's edge.
    void shootTab(const char *action, const QString &name, const std::function<QWidget *()> &make,
                  const std::function<void(QWidget *)> &prepare = nullptr,
                  const QString &wideList = QString())
    {
        // The steps are open, fix the dates, prepare, shoot, close. Each tab is closed before the
        // next one opens, so a picture shows one tab and openTab() counts from a clean start.
        QMdiSubWindow *sub = openTab(action, make);
        if (!sub) {
            m_gallery.note(QStringLiteral("%1: no window in the tree yet").arg(name));
            return;
        }
        fixDates(sub->widget());
        if (prepare)
            prepare(sub->widget());
        m_gallery.shoot(name, QStringLiteral("seeded"));
        if (auto *list
            = wideList.isEmpty() ? nullptr : sub->widget()->findChild<QTableView *>(wideList)) {
            // Scrolled by the bar's own maximum, which fits any column widths. When everything
            // fits, the maximum equals the minimum and the second picture repeats the first.
            list->horizontalScrollBar()->setValue(list->horizontalScrollBar()->maximum());
            m_gallery.shoot(name, QStringLiteral("scrolled-right"));
        }
        // Closing an editor asks whether to keep it: answered No, so that the
        // seeded database stays as it is for the next pictures.
        ModalRunner answer([](QWidget *modal) {
            auto *box = qobject_cast<QMessageBox *>(modal);
            if (box && box->button(QMessageBox::No))
                box->button(QMessageBox::No)->click();
            else
                modal->close();
        });
        // close() blocks while the question is up, which is why the answer is set up above it. No
        // wait follows, because many tabs close without asking anything.
        sub->close();
        QCoreApplication::processEvents();
    }

    bool startMainWindow()
    {
        // Size and position are fixed, so that the pictures of different runs can be laid side by
        // side.
        m_window.reset(new TessarinMain);
        m_window->resize(1200, 760);
        m_window->move(20, 10);
        auto *controller = m_window->findChild<MainFormController *>();
        // The spy is in place before the window is shown: the start can finish while the window is
        // being exposed or during the first picture, and the signal would then be missed.
        QSignalSpy authDone(controller, &MainFormController::authDone);
        m_window->show();
        if (!QTest::qWaitForWindowExposed(m_window.get()))
            return false;
        m_gallery.shoot(QStringLiteral("main"), QStringLiteral("before-start"));
        // wait() only sees a signal that comes after it is called. If authDone has already
        // arrived, waiting would use up the 30 seconds and fail, so the spy's list is looked at
        // first.
        if (authDone.isEmpty() && !authDone.wait(30000))
            return false;
        m_gallery.shoot(QStringLiteral("main"), QStringLiteral("after-start"));
        m_core = m_window->findChild<TessarinCore *>();
        // A window without a core counts as a failed start, since the steps after this one emit
        // the core's signals.
        return m_core;
    }

    // Shows the label's tooltip at its centre without a mouse pointer resting there. The text is
    // read at the call, so the state has to be sent to the window first.
    void showToolTip(const char *label)
    {
        auto *widget = m_window->findChild<QLabel *>(QLatin1String(label));
        if (widget)
            QToolTip::showText(widget->mapToGlobal(widget->rect().center()), widget->toolTip(),
                               widget);
    }

    // The states are made up and sent through the core's own signal, so the window draws them as
    // it would real ones. One state object is changed from picture to picture: what a step does
    // not set is carried over from the step before.
    void stateBalls()
    {
        ServiceState state;
        state.setUtmOnline(true);
        state.setStompOnline(true);
        state.setUtmLastResponseTime(QDateTime(QDate(2017, 1, 14), QTime(18, 30)));
        state.setUtmNewItemsCount(3);
        emit m_core->stateChanged(state);
        showToolTip("lbUtm");
        m_gallery.shoot(QStringLiteral("main"), QStringLiteral("green-ball-new-messages"));

        // Another FSRAR ID than the UTM's: the yellow ball.
        const QString own = Settings::fsrarId();
        // Set before the signal goes out, so that the window sees the foreign ID while it handles
        // the state. The UTM is still online from the step above.
        Settings::setFsrarId(QStringLiteral("030000000001"));
        state.setUtmNewItemsCount(0);
        emit m_core->stateChanged(state);
        showToolTip("lbUtm");
        m_gallery.shoot(QStringLiteral("main"), QStringLiteral("yellow-ball-no-events"));
        // Put back at once, so that the foreign ID shows in this one picture and not in the
        // settings pages or documents shot later.
        Settings::setFsrarId(own);

        state.setUtmOnline(false);
        state.setStompOnline(false);
        state.setUtmNewItemsCount(-2);
        emit m_core->stateChanged(state);
        showToolTip("lbUtm");
        m_gallery.shoot(QStringLiteral("main"), QStringLiteral("red-ball-removed-messages"));
        QToolTip::hideText();
        // The core's real state is sent again, so that the later pictures do not show the last
        // made-up one.
        emit m_core->stateChanged(*m_core->serviceState());
    }

    // The news the fake maker's server gave at start-up; emitted as the core
    // would when it gave none.
    void newsStrip()
    {
        // The reply may still be on its way when the start is done. Running out of time is no
        // failure: the news is then emitted below and a note says so.
        if (!QTest::qWaitFor([this] { return !m_core->news().isEmpty(); }, 5000))
            qInfo("no news within 5 s");
        if (m_core->news().isEmpty()) {
            m_gallery.note(QStringLiteral("news: none from the fake maker's server, emitted"));
            emit m_core->newsLoaded(newsOfEachKind());
        }
        m_gallery.shoot(QStringLiteral("main"), QStringLiteral("news-strip"));
    }

    void menus()
    {
        for (QAction *top : m_window->menuBar()->actions()) {
            QMenu *menu = top->menu();
            if (!menu)
                continue;
            // Opens the menu without blocking, unlike exec(), so the picture can be taken from
            // here.
            m_window->menuBar()->setActiveAction(top);
            QTest::qWait(100);
            // Numbered by the place in the menu bar, counted from 1. An entry without a menu still
            // uses its number: if the second had none, the pictures would be menu-1 and menu-3.
            m_gallery.shoot(QStringLiteral("menu"),
                            QString::number(m_window->menuBar()->actions().indexOf(top) + 1));
            menu->hide();
        }
        m_window->menuBar()->setActiveAction(nullptr);
    }

    void tabs()
    {
        // The tabs the start opened (news, waybills) go first, so that each
        // menu below opens its tab anew instead of focusing one.
        area()->closeAllSubWindows();
        // A closed tab is deleted through a deferred delete, which processEvents() alone does not
        // carry out. Sent explicitly, so that the old tabs are gone before openTab() starts to
        // count.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        shootTab(
            "aUtmInbox", QStringLiteral("waybills"), [] { return new InboxForm; },
            [](QWidget *form) {
                // A row is selected so that the picture shows the list with a current waybill; an
                // empty list is shot as it is.
                auto *view = form->findChild<QTableView *>(QStringLiteral("tvInbox"));
                if (view && view->model()->rowCount() > 0)
                    view->selectRow(0);
            },
            QStringLiteral("tvInbox"));
        shootTab(
            "aShowActs", QStringLiteral("acts"), [] { return new ShowActs; }, nullptr,
            QStringLiteral("tvActs"));
        shootTab("aShowStore", QStringLiteral("stock"), [] { return new StoreForm; });
        // The form gets a pointer to a member of the driver, not to a local, so the state is still
        // there for as long as the tab is open.
        shootTab("aCrMode", QStringLiteral("cash-register-mode"),
                 [this] { return new CrMode(&m_crState); });
        shootTab("aCreateWaybill", QStringLiteral("new-waybill"),
                 [] { return new CreateWaybillForm; });
        shootTab("aCreateActChargeOn", QStringLiteral("new-charge-on"), [] {
            ActItem act;
            act.type = ActItem::ChargeOn;
            return new EditAct(act);
        });
        shootTab("aCreateActWriteOff", QStringLiteral("new-write-off"), [] {
            ActItem act;
            act.type = ActItem::WriteOff;
            return new EditActWriteOff(act);
        });
        // A form made directly is not connected to the core, so the news is handed to it here;
        // otherwise its list would be empty.
        shootTab("aUserMessages", QStringLiteral("news"), [this] {
            auto *form = new UserMessagesForm;
            form->newsLoaded(newsOfEachKind());
            return form;
        });
        // These two have no direct way of being made. If the menu opens nothing, the tab is left
        // out and a note names it.
        shootTab("aPersons", QStringLiteral("counterparties"), nullptr);
        shootTab("aProducts", QStringLiteral("products"), nullptr);
        m_gallery.shootModal(QStringLiteral("about"), QStringLiteral("shown"), [this] {
            m_window->findChild<QAction *>(QStringLiteral("aAbout"))->trigger();
        });
        // The query dialogs of the UTM menu.
        const QList<QPair<const char *, QString>> queries{
            {"aRequisitesByInnQuery", QStringLiteral("requisites-query")},
            {"aWaybillQuery", QStringLiteral("waybill-query")}};
        for (const auto &query : queries) {
            // No button text is given, so the dialog is closed and no query is sent by it. The
            // timeout is shorter than the usual 10 seconds, to lose little time on an entry that
            // opens no dialog.
            m_gallery.shootModal(
                query.second, QStringLiteral("shown"),
                [&] { m_window->findChild<QAction *>(QLatin1String(query.first))->trigger(); },
                QString(), 2000);
        }
    }

    void settingsPages()
    {
        QMdiSubWindow *sub = openTab("aSettings", [] { return new EditSettings; });
        auto *tree = sub->widget()->findChild<QTreeWidget *>(QStringLiteral("twSettingsTree"));
        // Only top-level entries are visited, with pages counted from 1: entry 0 gives page-1.
        // Without the tree there are no pages and no pictures.
        const int pages = tree ? tree->topLevelItemCount() : 0;
        for (int page = 0; page < pages; ++page) {
            tree->setCurrentItem(tree->topLevelItem(page));
            m_gallery.shoot(QStringLiteral("settings"), QStringLiteral("page-%1").arg(page + 1));
        }
        sub->close();
    }

    // A template because the two folder forms are driven through the same method names. The
    // listing is put in by hand, so the picture does not depend on what the fake UTM holds. A tab
    // of another type than Form is closed without a picture.
    template<typename Form>
    void folderTab(const char *action, const QString &name, const QString &folder)
    {
        QMdiSubWindow *sub = openTab(action, [] { return new Form; });
        auto *form = qobject_cast<Form *>(sub->widget());
        if (!form) {
            sub->close();
            return;
        }
        QString base = m_rig.utm().baseUrl();
        // The folder begins with a slash of its own; without the cut a base ending in one would
        // give //opt/in.
        if (base.endsWith(QLatin1Char('/')))
            base.chop(1);
        base += folder;
        UrlItems items{UrlItem({{"url", base + "/WayBill_v3/1"}, {"guid", "a1b2c3d4-0001"}}),
                       UrlItem({{"url", base + "/TTNHISTORYF2REG/2"}, {"guid", "a1b2c3d4-0002"}}),
                       UrlItem({{"url", base + "/Ticket/3"}, {"guid", "a1b2c3d4-0003"}})};
        form->queriesLoaded(&items);
        m_gallery.shoot(name, QStringLiteral("listing"));
        // The word template is needed because the type of form depends on the parameter; without
        // it the < would be read as a comparison.
        auto *view = form->template findChild<QTableView *>();
        if (view && view->model()->rowCount() > 0) {
            view->selectRow(0);
            // The slot is called directly and the question answered No, so nothing is deleted from
            // the folder.
            m_gallery.shootModal(
                name, QStringLiteral("delete-question"), [form] { form->pbDeleteClicked(); },
                QStringLiteral("No"));
        }
        // The question's reload listed the fake UTM's own folder; the text
        // stands beside its own row only.
        form->queriesLoaded(&items);
        // Filling the list anew loses the selection, so the first row is chosen again.
        if (view && view->model()->rowCount() > 0)
            view->selectRow(0);
        // The address has to equal that of the first item above, the row just selected; with any
        // other the text would not be shown beside it.
        form->queryTextLoaded(base + "/WayBill_v3/1",
                              {QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"),
                               QStringLiteral("<ns:Documents Version=\"1.0\">"),
                               QStringLiteral("  <ns:Owner><ns:FSRAR_ID>030000443640</ns:FSRAR_ID>"
                                              "</ns:Owner>"),
                               QStringLiteral("  <ns:Document><wb:WayBill_v3>...</wb:WayBill_v3>"
                                              "</ns:Document>"),
                               QStringLiteral("</ns:Documents>")});
        m_gallery.shoot(name, QStringLiteral("document"));
        sub->close();
    }

    void folderTabs()
    {
        // The UTM names its folders from its own side: /opt/in takes what the program sends, so
        // its picture is called outgoing, and /opt/out is the incoming one.
        folderTab<InboxQueriesForm>("aUtmInboxQueries", QStringLiteral("utm-outgoing-folder"),
                                    QStringLiteral("/opt/in"));
        folderTab<OutboxQueriesForm>("aUtmOutboxQueries", QStringLiteral("utm-incoming-folder"),
                                     QStringLiteral("/opt/out"));
    }

    void documentWindows()
    {
        // These windows belong to one document and have no entry in the main menu, so the action
        // is null and they are made directly, without a note. The documents come from the seeded
        // database under fixed ids.
        shootTab(nullptr, QStringLiteral("waybill-acts"),
                 [] { return new WaybillActs(GuiSeed::RejectionThenAcceptance); });
        shootTab(nullptr, QStringLiteral("outgoing-waybill"), [] {
            const WaybillItem waybill = DbWaybillsController().loadWaybill(GuiSeed::DraftOutgoing);
            return new CreateWaybillForm(&waybill);
        });
        shootTab(nullptr, QStringLiteral("charge-on"),
                 [] { return new EditAct(DbActsController().loadAct(GuiSeed::ChargeOnAct)); });
        shootTab(nullptr, QStringLiteral("write-off"), [] {
            return new EditActWriteOff(DbActsController().loadAct(GuiSeed::WriteOffAct));
        });
        shootTab(nullptr, QStringLiteral("form-a-data"), [] { return new EditInformAForm; });
        shootTab(nullptr, QStringLiteral("mark-scan"), [] { return new ScanFmarksForm; });
    }

    template<typename Dialog>
    void modal(const QString &name, const std::function<Dialog *()> &make)
    {
        // The dialog also has the main window as its parent. Deleting it here takes it off the
        // parent's list of children, so it is not deleted twice.
        std::unique_ptr<Dialog> dialog(make());
        fixDates(dialog.get());
        m_gallery.shootModal(name, QStringLiteral("seeded"),
                             [&] { DialogSeam::exec(dialog.get()); });
    }

    void dialogs()
    {
        // Loaded once and passed by pointer to the dialogs that need a waybill; it lives until the
        // last of them is closed.
        const WaybillItem received = DbWaybillsController().loadWaybill(GuiSeed::NewWithLines);
        ActItem act;
        act.type = ActItem::Discrepancy;
        modal<CreateDiffDialog>(QStringLiteral("act-dialog"), [&] {
            return new CreateDiffDialog(&received, &act, m_window.get());
        });
        modal<EditRepealDialog>(QStringLiteral("repeal-request"),
                                [&] { return new EditRepealDialog(&received, 1, m_window.get()); });
        modal<ConfirmWaybillDialog>(QStringLiteral("waybill-confirmation"), [&] {
            return new ConfirmWaybillDialog(&received, Confirmation, 212, m_window.get());
        });
        modal<ConfirmWaybillDialog>(QStringLiteral("waybill-rejection"), [&] {
            return new ConfirmWaybillDialog(&received, Rejection, 213, m_window.get());
        });
        modal<FindPersonDialog>(QStringLiteral("counterparty-chooser"),
                                [&] { return new FindPersonDialog(m_window.get()); });
        modal<FmarksDialog>(QStringLiteral("excise-marks"),
                            [&] { return new FmarksDialog(m_window.get()); });
    }

    void boxes()
    {
        // The core's error reaches the error dialog through the main window.
        m_gallery.shootModal(
            QStringLiteral("error-dialog"), QStringLiteral("database-error"), [this] {
                // No button is named for this one, so the dialog is closed once its picture is
                // taken.
                emit m_core->serviceError(
                    ServiceError::databaseError(QStringLiteral("Не удалось открыть базу данных")));
            });
        m_gallery.shootModal(
            QStringLiteral("main"), QStringLiteral("modal-message"),
            [this] {
                emit m_core->serviceMessage(ServiceMessage::utmModalMessage(
                    QStringLiteral("Запрос остатков отправлен в УТМ")));
            },
            QStringLiteral("OK"));
        m_gallery.shootModal(
            QStringLiteral("main"), QStringLiteral("debug-warning"),
            [this] {
                emit m_window->findChild<MainFormController *>()->debugWarning(
                    {QStringLiteral("отправка в УТМ отключена"),
                     QStringLiteral("сервер производителя не опрашивается")});
            },
            QStringLiteral("OK"));
        // The inbox refuses an act or a return on an outgoing waybill.
        QMdiSubWindow *sub = openTab(nullptr, [] { return new InboxForm; });
        auto *view = sub->widget()->findChild<QTableView *>(QStringLiteral("tvInbox"));
        // Looks down column 2 from the first row. match() compares by the beginning of the text
        // unless told otherwise, and stops at the first hit, so a number such as ВЗ-1091 would be
        // found too if it came first.
        const QModelIndexList outgoing = view
            ? view->model()->match(view->model()->index(0, 2), Qt::DisplayRole,
                                   QStringLiteral("ВЗ-109"))
            : QModelIndexList();
        if (!outgoing.isEmpty()) {
            // The actions work on the current row, so it has to be set before they are triggered.
            view->setCurrentIndex(outgoing.first());
            const QList<QPair<const char *, QString>> refusals{
                {"aCreateActConfirm", QStringLiteral("act-refused")},
                {"aCreateReturnWb", QStringLiteral("return-refused")}};
            for (const auto &refusal : refusals) {
                m_gallery.shootModal(
                    QStringLiteral("waybills"), refusal.second,
                    [&] {
                        sub->widget()
                            ->findChild<QAction *>(QLatin1String(refusal.first))
                            ->trigger();
                    },
                    QStringLiteral("OK"));
            }
        } else {
            m_gallery.note(QStringLiteral("waybills: no outgoing waybill to refuse"));
        }
        sub->close();
    }

    // The update download against the fake update server: mid-download,
    // then a file whose digest does not match and its error box.
    void downloads()
    {
        TestCa ca;
        if (!ca.create()) {
            m_gallery.note(QStringLiteral("download: no test CA (%1)").arg(ca.errorString()));
            return;
        }
        FakeUpdateServer server(ca);
        if (!server.start()) {
            m_gallery.note(QStringLiteral("download: the fake update server did not start"));
            return;
        }
        server.applyToSettings();
        // 2 MiB, which the server sends as 32 pieces of 65536 bytes: long enough to catch the
        // dialog while the file is still coming.
        const QByteArray bytes(2 * 1024 * 1024, 'u');
        server.setFile(QStringLiteral("/files/setup"), bytes);
        const QString url = server.url(QStringLiteral("/files/setup"));
        // Slow pieces: the dialog is grabbed while the file comes.
        server.http().addFault(FakeHttpServer::Fault::inPieces(65536, 60));
        {
            const UpdateInfo update = FakeUpdateServer::update(QStringLiteral("full"), url, bytes);
            // The loader and the update are declared before the dialog, which holds pointers to
            // both, so the dialog is destroyed first.
            UpdatesLoader loader(false);
            LoadUpdateDlg dialog(&loader, &update, m_window.get());
            bool shot = false;
            QObject::connect(
                &loader, &UpdatesLoader::downloadProgress, [&](qint64 received, qint64 total) {
                    // The picture is taken once a third has come: 699050 of 2097152 bytes, passed
                    // with the eleventh piece (720896).
                    if (shot || received < total / 3)
                        return;
                    // Set first, because more progress arrives while shoot() waits and would start
                    // another picture.
                    shot = true;
                    m_gallery.shoot(QStringLiteral("download"), QStringLiteral("in-progress"));
                    // The break button asks first.
                    QTimer::singleShot(0, &dialog, [&dialog] {
                        if (auto *button
                            = dialog.findChild<QPushButton *>(QStringLiteral("pbBreak")))
                            button->click();
                    });
                });
            // Watching before the dialog runs. The answer No lets the download go on to its end.
            BoxWatch asked(m_gallery, QStringLiteral("download"), QStringLiteral("break-question"),
                           QStringLiteral("No"));
            // A limit on a download that hangs: after 30 seconds the dialog is rejected. With the
            // dialog as context, the timer is dropped if the dialog is gone earlier.
            QTimer::singleShot(30000, &dialog, &QDialog::reject);
            DialogSeam::exec(&dialog);
            if (!shot)
                m_gallery.note(QStringLiteral("download: no progress seen"));
        }
        // The second download needs no slow pieces, since only its end is shot.
        server.http().clearFaults();
        {
            // Another file of the same size: the digest's error.
            const UpdateInfo update = FakeUpdateServer::update(QStringLiteral("full"), url,
                                                               QByteArray(bytes.size(), 'v'));
            // The update describes a file of 'v' while the server still gives the one of 'u'. The
            // sizes are equal, so only the digest can tell them apart.
            UpdatesLoader loader(false);
            LoadUpdateDlg dialog(&loader, &update, m_window.get());
            BoxWatch error(m_gallery, QStringLiteral("download"), QStringLiteral("error"),
                           QStringLiteral("OK"));
            QTimer::singleShot(30000, &dialog, &QDialog::reject);
            DialogSeam::exec(&dialog);
            if (!error.shot)
                m_gallery.note(QStringLiteral("download: no error box"));
        }
    }

    GuiRig &m_rig;
    Gallery &m_gallery;
    // Owns the window and, through it, the core, the tabs and the controller.
    std::unique_ptr<TessarinMain> m_window;
    // A child of m_window, found once the start is done and not owned here; null until then.
    TessarinCore *m_core = nullptr;
    ServiceState m_crState;
};

} // namespace

// Exit code 0 means success, 1 a failed run or check, 2 a wrong call. The application object is
// made before the arguments are looked at, so --check needs a display platform as well.
int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QStringList arguments = app.arguments().mid(1);
    if (arguments.size() == 2 && arguments.at(0) == QLatin1String("--check"))
        return check(arguments.at(1));
    if (arguments.size() != 1) {
        std::fprintf(stderr, "usage: gallerydriver <folder> | --check <folder>\n");
        return 2;
    }
    QDir().mkpath(arguments.at(0));
    Gallery gallery(arguments.at(0));
    int result = 0;
    // The maker's server on loopback: its news API answers news of each kind.
    TestCa ca;
    // Declared after the CA and outside the rig's block: it is destroyed before the CA, and its
    // list of requests can still be printed when the rig is gone. Without a CA or a started server
    // it stays null and the run goes on.
    std::unique_ptr<FakeMakerServer> maker;
    if (ca.create()) {
        // Comes before the rig and the main window, so that their connections already use these
        // certificates.
        trustTestCa(ca);
        maker.reset(new FakeMakerServer(ca));
        if (maker->start()) {
            maker->setTlsCase(TestCa::Valid);
            maker->setApiReply(QStringLiteral("egais_get_messages"),
                               QJsonDocument::fromVariant(newsOfEachKind()).toJson());
        } else {
            maker.reset();
        }
    }
    {
        // The rig has its own block, and the driver is declared after it, so the main window is
        // destroyed before the rig it runs on.
        GuiRig rig;
        if (!rig.isValid() || !GallerySeed::seed(rig)) {
            std::fprintf(stderr, "the seed failed\n");
            return 1;
        }
        // The main window brings a core of its own, the one the driver looks up, so the rig's core
        // is dropped once the seeding is done.
        rig.core().destroyCore();
        rig.dialogs().setStrict(false);
        rig.useRealDialogs(true);
        // The settings must name the fake server before the driver creates the window, which asks
        // for the news at its start.
        if (maker)
            maker->applyApiToSettings();
        Driver driver(rig, gallery);
        // A failed start still goes on to the index, so the pictures taken up to then can be
        // looked at; the exit code stays 1.
        if (!driver.run()) {
            std::fprintf(stderr, "the main window did not start\n");
            result = 1;
        }
    }
    if (maker)
        for (const auto &request : maker->api().requests())
            std::printf("maker's server: %s %s\n", request.method.constData(),
                        qPrintable(request.target));
    if (!gallery.writeIndex())
        return 1;
    for (const QString &text : gallery.notes())
        std::printf("note: %s\n", qPrintable(text));
    return result;
}
