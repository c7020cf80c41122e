#ifndef SENTDOCUMENTS_H
#define SENTDOCUMENTS_H

#include <QString>

// What of a waybill or an act stays as it is once it went to the UTM or
// waits in the queue to go: an editor's older copy must never replace what
// EGAIS gets.
namespace SentDocuments {

// Whether a document in that UTM state went to the UTM or waits to go
// (waiting, sent, processed, loaded from it): no save may change it. A
// failed send and a draft may still change.
bool isFinal(int utmState);
// The condition on the column utm_state of the rows whose content may
// still change, for the updates that save a document.
QString changeableRows();

} // namespace SentDocuments

#endif // SENTDOCUMENTS_H
