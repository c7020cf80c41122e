#ifndef DOCVALUESETS_H
#define DOCVALUESETS_H

#include <QSet>

// Classes of act types and document states that several parts of the program
// test against. Built on first use and only read afterwards.

// Acts that answer a received waybill: confirmation, rejection, discrepancy,
// repeal request.
const QSet<qint32> &waybillActTypes();
// Stock acts: charge-on, write-off, shop hall moves, barcode fixing.
const QSet<qint32> &storeActTypes();
// States of a local document on its way to the maker's server.
const QSet<qint32> &localDocStates();
// States of a document made on the maker's server.
const QSet<qint32> &serverDocStates();
// States of a local document not yet for the server.
const QSet<qint32> &localOnlyDocStates();

#endif // DOCVALUESETS_H
