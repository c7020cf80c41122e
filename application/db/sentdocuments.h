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
// Whether a document in these states exists here alone, or may have gone
// nowhere, so that its list may delete it: a waybill that is a draft or
// that the UTM refused; an act that is a draft for the maker's server and
// that the UTM has not (a draft, one waiting to go, one the UTM refused);
// either whose sending is not confirmed (isUnconfirmed), after a question,
// unless the maker's server knows it by its id (srvId, the row's srv_id):
// the server finds it by that id when it asks for it again, so it stays and
// goes again on the user's word. The server id is what tells: the server
// state is rewritten by the server's verdicts and by the server listing the
// document again, and a document listed again that was deleted here would
// be stored as new and posted a second time. The core asks besides whether
// it is posting the document.
bool mayDeleteWaybill(qint64 srvId, int utmState, const QString &guid);
bool mayDeleteAct(int srvState, qint64 srvId, int utmState, const QString &guid);
// Whether the maker's server knows the document by a server id of its own.
bool knownToServer(qint64 srvId);

// Whether the document was marked as sent before its POST and what the UTM
// answered never reached its row (the program died while it posted): the
// mark clears the guid, and only the UTM's acceptance stores one. Whether
// the UTM holds it is not known; it is not shown as sent, and goes again or
// is deleted only on the user's word.
bool isUnconfirmed(int utmState, const QString &guid);
// Why such a document's fate is not known, for the user: one sentence, the
// same wherever it is told.
QString unconfirmedReason();
// The condition on the columns utm_state and guid of such rows, their
// table named by the alias (empty: none).
QString unconfirmedRows(const QString &alias = QString());

} // namespace SentDocuments

#endif // SENTDOCUMENTS_H
