/*
 * Copies register answers field by field into plain records, with one template per kind of record
 * serving both models. The public overloads only pick the answer type; a position report wraps the
 * position built by the same template, and setHeader goes through billHeader, so each field is
 * mapped in one place. Nothing is checked or remembered here: judging a refused position or an
 * incomplete close request is left to the caller.
 */
#include "cashregtransport/billfromregister.h"

namespace {

// The two registers' answers carry the same fields under the same names.
template<typename Response>
RegisterPosition positionOf(const Response &response)
{
    // Built whatever the register decided: a refused position gives a record too, and only ok in
    // the report tells the two apart. The answer's text becomes the product name.
    RegisterPosition position;
    position.position = response.position();
    position.operation = response.operation();
    position.productCode = response.productCode();
    position.quantity = response.quantity();
    position.price = response.price();
    position.sum = response.sum();
    position.productName = response.text();
    position.section = response.section();
    return position;
}

template<typename Response>
BaseRegTransport::PositionReport reportOf(const Response &response)
{
    // The ok and alcohol flags are passed on without being acted on; positionRegistered needs both
    // to decide whether the position goes into the cheque.
    BaseRegTransport::PositionReport report;
    report.position = positionOf(response);
    report.billNumber = response.billNumber();
    report.ok = response.ok();
    report.alcohol = response.alcohol();
    return report;
}

template<typename Response>
BillHeader headerOf(const Response &response)
{
    // The counts are taken as sent and not reconciled with one another. A field added to
    // BillHeader must be copied here too: leaving it out still compiles, and it would keep its
    // initial value for both models.
    BillHeader header;
    header.crNumber = response.crNumber();
    header.shiftNumber = response.shiftNumber();
    header.billNumber = response.billNumber();
    header.crDate = response.crDate();
    header.operationType = response.operationType();
    header.positionsCount = response.positionsCount();
    header.alcPositionsCount = response.alcPositionsCount();
    header.nonAlcPositionsCount = response.nonAlcPositionsCount();
    header.totalSumm = response.totalSumm();
    header.totalDiscount = response.totalDiscount();
    header.totalExtras = response.totalExtras();
    header.paymentByCash = response.paymentByCash();
    header.paymentByCard = response.paymentByCard();
    return header;
}

} // namespace

RegisterPosition registerPosition(const CrBarcodeResponse &response)
{
    return positionOf(response);
}

RegisterPosition registerPosition(const M130BarcodeResponse &response)
{
    return positionOf(response);
}

BaseRegTransport::PositionReport positionReport(const CrBarcodeResponse &response)
{
    return reportOf(response);
}

BaseRegTransport::PositionReport positionReport(const M130BarcodeResponse &response)
{
    return reportOf(response);
}

BillPositionItem billPosition(const CrBarcodeResponse &response)
{
    return BillPositionItem(registerPosition(response));
}

BillPositionItem billPosition(const M130BarcodeResponse &response)
{
    return BillPositionItem(registerPosition(response));
}

BillHeader billHeader(const CrCloseQueryResponse &response)
{
    return headerOf(response);
}

BillHeader billHeader(const M130CloseQueryResponse &response)
{
    return headerOf(response);
}

void setHeader(BillItem &bill, const CrCloseQueryResponse &response)
{
    bill.setHeader(billHeader(response));
}

void setHeader(BillItem &bill, const M130CloseQueryResponse &response)
{
    bill.setHeader(billHeader(response));
}
