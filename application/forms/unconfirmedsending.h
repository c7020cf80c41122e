#ifndef UNCONFIRMEDSENDING_H
#define UNCONFIRMEDSENDING_H

#include <QColor>

// How the lists show a document whose sending is not confirmed
// (PostingLedger::isUnconfirmed), the same for acts and waybills.
namespace UnconfirmedSending {

constexpr char Text[] = "отправка не подтверждена";
constexpr QRgb Background = qRgb(240, 176, 96);

} // namespace UnconfirmedSending

#endif // UNCONFIRMEDSENDING_H
