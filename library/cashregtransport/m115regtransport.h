#ifndef M115REGTRANSPORT_H
#define M115REGTRANSPORT_H

#include "cashregtransport/baseregtransport.h"

class VcomWrapper;

// The Mercury M115/185 register (register type 3). Everything goes through
// its VCOM channel: scanned codes are sent to the register (excise marks
// with the product's name and volume), and the cheques the register posts to
// the UTM itself come out of the channel's relay. No poll cycle.
class M115RegTransport : public BaseRegTransport
{
    Q_OBJECT

public:
    static const int CheckAttempts = 5;

    explicit M115RegTransport(const CashboxSettings &settings, QObject *parent = nullptr);
    ~M115RegTransport() override;

    bool checkCr() override;
    int pollInterval() override { return 0; }
    void sendBarcode(const QString &code) override;
    void closeBill(quint8, const QString &, const QString &) override { }
    void poll() override { }
    void stateResponseToCr(const ServiceState &) override { }
    // Brings the channel up.
    bool open() override;
    void close() override { }
    bool isOpen() override { return true; }

private:
    void sendMark(const QString &mark);

    VcomWrapper *m_wrapper;
};

#endif // M115REGTRANSPORT_H
