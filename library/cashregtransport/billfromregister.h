#ifndef BILLFROMREGISTER_H
#define BILLFROMREGISTER_H

#include "cashregtransport/baseregtransport.h"
#include "cashregtransport/crbarcoderesponse.h"
#include "cashregtransport/crclosequeryresponse.h"
#include "cashregtransport/m130barcoderesponse.h"
#include "cashregtransport/m130closequeryresponse.h"
#include "records/billheader.h"
#include "records/billitem.h"
#include "records/billpositionitem.h"
#include "records/registerposition.h"

// The cheque records built from the answers of the M180 and M130 registers.
// The records know only plain values; these turn a register's answer into
// them, beside the answers themselves.

RegisterPosition registerPosition(const CrBarcodeResponse &response);
RegisterPosition registerPosition(const M130BarcodeResponse &response);

BaseRegTransport::PositionReport positionReport(const CrBarcodeResponse &response);
BaseRegTransport::PositionReport positionReport(const M130BarcodeResponse &response);

// The position a register registered; ean and pdf are left empty for the
// transport, which sets the codes it passed for the position.
BillPositionItem billPosition(const CrBarcodeResponse &response);
BillPositionItem billPosition(const M130BarcodeResponse &response);

BillHeader billHeader(const CrCloseQueryResponse &response);
BillHeader billHeader(const M130CloseQueryResponse &response);

// Fills the cheque's header from the register's close query; positions and
// every other field stay.
void setHeader(BillItem &bill, const CrCloseQueryResponse &response);
void setHeader(BillItem &bill, const M130CloseQueryResponse &response);

#endif // BILLFROMREGISTER_H
