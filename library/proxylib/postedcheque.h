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
        Answer, // a repeat of a cheque the UTM signed: it does not go, the
                // register hears the UTM's answer again (answer)
        Refuse, // a repeat of a cheque never answered, or of one not known
                // to be none: it does not go, the register hears a refusal
                // (answer)
        Unrecorded // could not be put on record: it must not go
    };
    // The request's XML, before the request goes to the UTM. What to tell
    // in told, left empty when nothing. Where the road holds the whole
    // exchange (mayRefuse), a repeat does not go, as on the serial road:
    // posted again, the UTM would sign a second sale. One the UTM signed
    // and that is stored is answered again with its receipt (the table
    // keeps no signature); one sent and never answered, or one whose record
    // could not be read, is refused and told; answer holds the HTTP answer
    // the register gets. Where the register's bytes must pass through, a
    // repeat goes, told.
    static Before beforePosting(const QByteArray &xmlRequest, bool mayRefuse, QString *told,
                                QByteArray *answer = nullptr);
    // The UTM's answer whose XML came whole, the end of its HTTP framing
    // cut: the XML in a whole HTTP answer of the status line it came with.
    static QByteArray framedAnswer(const QByteArray &came, const QByteArray &xmlAnswer);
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
