#ifndef DBBILLSCONTROLLER_H
#define DBBILLSCONTROLLER_H

#include "db/synceddbtablecontroller.h"
#include "records/billitem.h"

#include <QDateTime>
#include <QStringList>

// The cheques that the cash registers close, in "bills", and their positions
// in "bill_positions". A cheque and its positions are stored as one unit,
// under an id above the last one the maker's server knows (MAX_ID_BILLS).
// The cash-register thread asks here whether a scanned bottle is already
// sold, with a controller of its own and so that thread's connection.
class DbBillsController : public SyncedDbTableController
{
    Q_OBJECT

public:
    explicit DbBillsController(QObject *parent = nullptr);

    // The larger of the largest cheque id and MAX_ID_BILLS.
    quint32 getMaxId() override;

    // The id of the cheque of that register, number and date (to the
    // second); -1 when there is none. Reported.
    int findBill(quint64 crNumber, quint32 billNumber, const QDateTime &crDate);
    // The UTM's receipt URL of the stored cheque that posted the document
    // the asked one would post (BillIdentity) into url; false when there is
    // none. A cheque asked without bottles may hold as many as its header
    // counts, modulo 256. A failed look-up gives false too, and says nothing
    // of the cheque: it is reported, unless `failure` is given, which then
    // takes its text for the caller to report (setError) once it has answered.
    bool findSignedBill(const BillIdentity &asked, QString &url, QString *failure = nullptr);
    // A cheque about to be posted to the UTM, kept until what the UTM did
    // with it is known: a register asking again after the program died
    // meanwhile, or after the UTM's answer was lost, finds it here
    // (findUnconfirmedBill) and the cheque is not posted a second time. One
    // row of the settings table per register, shift and cheque number
    // ("UNCONFIRMED_BILL_<register>_<shift>_<number>"), the cheques under
    // it as JSON. False, with the database's text in failure, when it could
    // not be written: then the cheque must not go.
    bool markPosting(const BillItem &bill, QString &failure);
    // What the UTM did with the cheque is known (signed and stored, or
    // refused): its mark goes. A failure is logged: a mark left over makes
    // only a repeat of that cheque refused.
    void clearPosting(const BillItem &bill);
    // The cheque marked last never reached the UTM: that one mark goes (an
    // earlier mark of the cheque, left by a run that died while the UTM
    // held it, stays). A failure is logged.
    void dropMark(const BillItem &bill);
    // Whether the asked cheque repeats one marked as posted whose answer
    // never came. A failed look-up gives false with the database's text
    // (never null) in failure.
    bool findUnconfirmedBill(const BillIdentity &asked, QString &failure);
    // The marked cheques not told of yet (left by a run that died while the
    // UTM held them), each told of once: they are flagged as told here. A
    // failed read or write gives what was taken, with the database's text
    // in failure.
    QList<BillItem> takeUntoldMarks(QString &failure);
    // The same without flagging them: they are flagged (markTold) once the
    // cashier has seen them. False, with the database's text in failure,
    // when a flag could not be written.
    QList<BillItem> untoldMarks(QString &failure);
    bool markTold(const QList<BillItem> &cheques, QString &failure);
    // What a cheque a register asks to post repeats: one the UTM signed
    // (stored, its receipt URL in url), one sent and never answered (its
    // mark), none, or not known (a failed look-up, its text in failure).
    // Every road a cheque takes to the UTM asks here.
    enum class Repeat { None, Signed, Unconfirmed, Unchecked };
    Repeat findRepeat(const BillIdentity &asked, QString *url, QString *failure);
    // The cheque as the shop finds it in EGAIS (register, shift, number,
    // date, sum).
    static QString chequeText(const BillItem &bill);
    // What the cashier is told of a repeat of a recorded cheque (or of one
    // not known to be none, Unchecked): refused (the register got a
    // refusal), or passed on to the UTM where the register's bytes go
    // through unread. url: the stored receipt's. A signed repeat is never
    // refused (it is answered again with its receipt): its text is the one
    // of a repeat passed on.
    static QString repeatText(const BillItem &bill, Repeat repeat, bool refused,
                              const QString &url = QString());
    // Stores one position of the cheque its idBill names; the new id or -1.
    // Reported.
    qint64 insertPosition(const BillPositionItem &position);
    // Whether the bottle of that excise mark counts as sold: its sales
    // outnumber its returns over every stored cheque. Unchecked when the
    // read failed (logged): it may be sold or not.
    enum class Sale { NotSold, Sold, Unchecked };
    Sale bottleSale(const QString &pdf);
    // Sold as far as the check shows: false also when it failed.
    bool isBottleSold(const QString &pdf) { return bottleSale(pdf) == Sale::Sold; }
    // A register date before the year 2000 lost its century: it is moved 2000
    // years on, with a logged warning.
    void processWrongDate(QDateTime &date) const;

    // Stores the cheque with its positions; the new id, or -1 with nothing
    // stored.
    qint64 insertBill(const BillItem &bill);
    // A cheque the UTM signed, stored once whoever hands it over (the road
    // it came by, then the core): a stored row of that cheque with the same
    // receipt URL is this signing (Known); one with another URL means the
    // UTM signed the cheque twice (SignedAgain, nothing stored, that row's
    // URL in earlierUrl). A failed look-up stores all the same: a sale
    // without its row is the worse loss.
    enum class Recorded { Stored, Known, SignedAgain, Failed };
    Recorded recordSigned(const BillItem &bill, QString *earlierUrl = nullptr,
                          qint64 *id = nullptr);
    // The current client's next cheque to upload to the maker's server, with
    // its positions: the lowest id waiting, or received or sent more than 2400
    // seconds ago. False when there is none.
    bool loadBillToSend(BillItem &bill);
    // The insert statements of the cheque and its positions as text, for the
    // log when storing failed; nothing is run.
    QStringList insertStatements(const BillItem &bill);

    // The server's answer about a cheque, found by the register number,
    // cheque number and date in the answer's local GUID, else by its local
    // id.
    bool setSrvState(const DocsStompResponse &response) override;
    bool setSrvStateById(quint32 id, ServerSyncedItem::DocState state) override;

private:
    qint64 insertRows(const BillItem &bill);
    // Takes the marks of the cheque, or only the one made last.
    void removeMarks(const BillItem &bill, bool lastOnly);
    // The stored positions of the cheque, in their order; false, with the
    // database's text in error, when they cannot be read.
    bool loadPositions(qint64 idBill, QList<BillPositionItem> &positions, QString &error);
};

#endif // DBBILLSCONTROLLER_H
