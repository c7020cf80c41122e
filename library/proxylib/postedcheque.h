#ifndef POSTEDCHEQUE_H
#define POSTEDCHEQUE_H

#include <QByteArray>
#include <QString>

// A cheque a register posts to the UTM itself, through the proxy or the
// M115 relay, kept on record by the road it passes before the register
// hears anything: marked before it goes (the mark of the serial road, read
// back at the next start and by a repeat), and stored as soon as the UTM's
// signed answer is whole, before that answer is passed on. A kill at any
// moment leaves the sale stored or its mark. Called in the road's own
// thread, which gets a connection of its own to the database.
class PostedCheque
{
public:
    // What becomes of a cheque before it goes.
    enum class Before {
        Post, // on record: it goes
        Refuse, // a repeat of a recorded cheque, or one not known to be
                // none: it does not go, the register hears a refusal
                // (refusalAnswer)
        Unrecorded // could not be put on record: it must not go
    };
    // The request's XML, before the request goes to the UTM. What to tell
    // in told, left empty when nothing. A repeat of a cheque the UTM signed
    // or of one sent and never answered, or of one whose record could not
    // be read, is refused where the road holds the whole exchange
    // (mayRefuse), as on the serial road: posted again, the UTM would sign
    // a second sale. Where the register's bytes must pass through, it goes,
    // told.
    static Before beforePosting(const QByteArray &xmlRequest, bool mayRefuse, QString *told);
    // The HTTP answer a refused cheque gets: the UTM's own form of a
    // refusal (its answer document with an error and no receipt), so that
    // the register takes it as a cheque not signed.
    static QByteArray refusalAnswer(const QString &text);
    // The request never reached the UTM (nothing of it was sent): the mark
    // beforePosting made goes, as no sale can come of it.
    static void notSent(const QByteArray &xmlRequest);
    // The UTM's answer to it, before the answer goes on: a signed cheque is
    // stored (once), and its mark goes; an answer that is whole and unsigned
    // (a refusal) takes the mark too; a broken one leaves it.
    static void answered(const QByteArray &xmlRequest, const QByteArray &xmlResponse);
    // Whether the XML of a UTM's answer reached its end.
    static bool isWholeAnswer(const QByteArray &xmlResponse);
};

#endif // POSTEDCHEQUE_H
