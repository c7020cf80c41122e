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
    // The request's XML, before the request goes to the UTM. What to tell
    // in told, left empty when nothing: the cheque repeats one the UTM
    // signed or one sent and never answered, and passes through all the
    // same (the UTM may sign a second sale). False when the cheque could
    // not be put on record: it must not go (told says so).
    static bool beforePosting(const QByteArray &xmlRequest, QString *told);
    // The UTM's answer to it, before the answer goes on: a signed cheque is
    // stored (once), and its mark goes; an answer that is whole and unsigned
    // (a refusal) takes the mark too; a broken one leaves it.
    static void answered(const QByteArray &xmlRequest, const QByteArray &xmlResponse);
    // Whether the XML of a UTM's answer reached its end.
    static bool isWholeAnswer(const QByteArray &xmlResponse);
};

#endif // POSTEDCHEQUE_H
