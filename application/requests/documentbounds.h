#ifndef DOCUMENTBOUNDS_H
#define DOCUMENTBOUNDS_H

#include <QString>
#include <QStringList>

class ActItem;
class WaybillItem;

// What the EGAIS schemas take of the texts that the documents the program
// posts carry. Free text (notes, names, addresses) loses the characters XML
// cannot carry, which mean nothing there. A document's number, which EGAIS
// keeps as it is, and a note or a name longer than its element takes are
// told to the user instead: by the window before the document goes, and
// again by the request that would post it, which then posts nothing. The
// checks see the values as the request writes them: a stock act's or a
// waybill's identity is made of its number, so the number's bound is what
// the identity leaves of 50 characters.
namespace DocumentBounds {

// The text without the characters XML 1.0 cannot carry: the control
// characters but tab, line feed and carriage return, U+FFFE, U+FFFF and a
// half of a surrogate pair.
QString xmlText(const QString &text);

// What of the document its schema refuses, one sentence for the user each;
// none when it fits.
QStringList actProblems(const ActItem &act);
QStringList waybillProblems(const WaybillItem &waybill);
// What the schema refuses of a stock act's lines: none (any stock act), a
// charge-on's, write-off's or transfer's line of quantity 0, a charge-on
// line's form A of quantity 0 or without its TTN number. Asked by
// actProblems.
QStringList actLineProblems(const ActItem &act);
// What the user and the maker's server are told of a document its problems
// keep from the UTM; empty when there are none.
QString refusal(const QStringList &problems);

// What the schema of the queries refuses of a parameter's name and value;
// an empty one is posted as it stands.
QStringList queryProblems(const QString &name, const QString &value);

} // namespace DocumentBounds

#endif // DOCUMENTBOUNDS_H
