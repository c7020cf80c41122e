#ifndef CRBOXCONTROLRESPONSE_H
#define CRBOXCONTROLRESPONSE_H

#include "cashregtransport/crgeneralresponse.h"

// A command from the register to the computer.
class CrBoxControlResponse : public CrGeneralResponse
{
public:
    static constexpr quint32 TypeCode = 0x76543210;
    static constexpr int PayloadSize = 6;

    enum Command : quint16 { Reboot = 0xAA01, Shutdown = 0xAA02 };

    explicit CrBoxControlResponse(const QByteArray &bytes)
        : CrGeneralResponse(bytes, TypeCode)
    {
        parse();
    }
    explicit CrBoxControlResponse(const CrGeneralResponse &general)
        : CrBoxControlResponse(general.data())
    {
    }

    // Four bytes before the command are not read.
    void parse() override { m_command = payloadU16(4); }

    quint16 command() const { return m_command; }
    // The command is there; a short frame would give its sum byte as one.
    bool isComplete() const { return payloadLength() >= PayloadSize; }

private:
    quint16 m_command = 0;
};

#endif // CRBOXCONTROLRESPONSE_H
