/*
 * Maps the parameters of a serial line from text to the numbers that the port layer takes, and
 * back. The setters compare exactly, without trimming or changing case, and an unmatched text
 * overwrites an earlier value with the default. The fields are public and can hold numbers that no
 * setter produces; most string methods answer those with an "Unlisted" text, while data bits are
 * printed as they are.
 */
#include "interfaces/rs232settingsbase.h"

#include <QCoreApplication>

namespace {

QString translated(const char *text)
{
    // The class is no QObject and has no tr() of its own, so the translation context is named by
    // hand.
    return QCoreApplication::translate("RS232SettingsBase", text);
}

} // namespace

RS232SettingsBase::RS232SettingsBase() = default;

RS232SettingsBase::RS232SettingsBase(const RS232SettingsBase &other) = default;

RS232SettingsBase &RS232SettingsBase::operator=(const RS232SettingsBase &other) = default;

RS232SettingsBase::~RS232SettingsBase() = default;

void RS232SettingsBase::setBaudRate(const QString &text)
{
    // "19200" gives 19200, while "4800" or "19200 " with a trailing blank falls through to 9600.
    for (int rate : {9600, 19200, 38400, 57600, 115200}) {
        if (text == QString::number(rate)) {
            baudRate = rate;
            return;
        }
    }
    baudRate = 9600;
}

void RS232SettingsBase::setDataBits(const QString &text)
{
    // 8 needs no entry, because the fallback already covers it.
    for (int bits : {5, 6, 7}) {
        if (text == QString::number(bits)) {
            dataBits = bits;
            return;
        }
    }
    dataBits = 8;
}

void RS232SettingsBase::setParity(const QString &text)
{
    if (text == QLatin1String("odd"))
        parity = 1;
    else if (text == QLatin1String("even"))
        parity = 2;
    else
        parity = 0;
}

void RS232SettingsBase::setStopBits(const QString &text)
{
    // One stop bit is stored as 0, not 1: "2" gives 2, and "1" or any other text gives 0.
    stopBits = text == QLatin1String("2") ? 2 : 0;
}

void RS232SettingsBase::setFlowControl(const QString &text)
{
    if (text == QLatin1String("hardware"))
        flowControl = 1;
    else if (text == QLatin1String("xonxoff"))
        flowControl = 2;
    else
        flowControl = 0;
}

QString RS232SettingsBase::baudRateString() const
{
    switch (baudRate) {
    case 9600:
    case 19200:
    case 38400:
    case 57600:
    case 115200:
        return QString::number(baudRate);
    default:
        return translated("Unlisted baudrate");
    }
}

QString RS232SettingsBase::dataBitsString() const
{
    return QString::number(dataBits);
}

QString RS232SettingsBase::parityString() const
{
    switch (parity) {
    case 0:
        return translated("none");
    case 1:
        return translated("odd");
    case 2:
        return translated("even");
    default:
        return translated("Unlisted parity");
    }
}

QString RS232SettingsBase::stopBitsString() const
{
    switch (stopBits) {
    // Undoes the numbering of setStopBits, so "1" is stored as 0 and comes back as "1".
    case 0:
        return QStringLiteral("1");
    case 2:
        return QStringLiteral("2");
    default:
        return translated("Unlisted stopbits");
    }
}

QString RS232SettingsBase::flowControlString() const
{
    switch (flowControl) {
    case 0:
        return translated("none");
    case 1:
        return translated("hardware");
    case 2:
        return translated("xonxoff");
    default:
        return translated("Unlisted flowcontrol");
    }
}
