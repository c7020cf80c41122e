#ifndef ACTEDITING_H
#define ACTEDITING_H

#include "records/actpositionitem.h"

#include <QList>
#include <QString>
#include <QVariant>

class ActItem;
class QComboBox;
class QDate;
class QObject;

// What the editors of stock acts (charge-on, write-off) share: the comment
// that carries the chosen list entry and the user's note, the checks before
// an act is handed over for sending, what becomes of the act once sent, and
// the quantity typed into a line.
namespace ActEditing {

// The act's comment: the chosen entry (base, reason) and the note, "%1|%2".
QString joinComment(const QString &entry, const QString &note);
// The parts before and after the first bar; without a bar both are the
// whole text.
QString commentEntry(const QString &comment);
QString commentNote(const QString &comment);
// Makes the comment's entry current in the list; the current one stays
// when the list has no such entry.
void showCommentEntry(QComboBox *entries, const QString &comment);

// The number and the date an act needs before it is sent; warns the user
// (the box's parent given) and returns false when one is missing.
bool headerIsComplete(const QString &number, const QDate &date, QObject *parent);
// Whether the act's number, note, names and lines are what its EGAIS
// document takes (DocumentBounds); tells the user what is not, as headerIsComplete
// does, and returns false.
bool fitsDocument(const ActItem &act, QObject *parent);

// After needSendAct has returned (the act is stored and sent by then):
// takes over the act as stored, so that a later save keeps its UTM state,
// GUID and URL, and tells whether it has gone to the UTM (queued, sent or
// processed: no save may change it any more). A failed send and a draft
// that could not go stay editable, to be sent again; an act that was not
// stored is left as it is.
bool followStoredAct(ActItem &act);

// The act goes to the UTM with each line's product as the directory holds
// it at the send. A line whose product was changed there since it was
// taken, in what the line shows or how its quantity is read (its name, the
// code, the capacity, the kind, the producer; ProductChanges), takes the
// product as it is now and the user is told
// (the box's parent given), with the road back: check the line, type its
// quantity again or take it again, and send again. False then, and the send
// stops, so that what goes is what the window showed. A product deleted
// meanwhile goes as the line holds it.
bool linesShowTheirProducts(QList<ActPositionItem> &lines, QObject *parent);

// The count typed into a quantity cell: a whole number, 0 for a text that
// is none; -1 for a negative number, which the cell refuses.
qint64 cellQuantity(const QVariant &value);

} // namespace ActEditing

#endif // ACTEDITING_H
