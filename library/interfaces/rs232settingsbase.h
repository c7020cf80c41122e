#ifndef RS232SETTINGSBASE_H
#define RS232SETTINGSBASE_H

#include "interfaces/abstractsettings.h"

#include <QMetaType>
#include <QString>

// The settings of a serial line. The numbers are those of the serial
// library (the baud rate is the rate itself); the text forms are the ones
// the settings file keeps.
class RS232SettingsBase : public AbstractSettings
{
public:
    RS232SettingsBase();
    RS232SettingsBase(const RS232SettingsBase &other);
    RS232SettingsBase &operator=(const RS232SettingsBase &other);
    ~RS232SettingsBase() override;

    // Text to value: an unknown text gives the default of the field
    // (9600 baud, 8 data bits, no parity, one stop bit, no flow control).
    void setBaudRate(const QString &text);
    void setDataBits(const QString &text);
    void setParity(const QString &text);
    void setStopBits(const QString &text);
    void setFlowControl(const QString &text);

    // Value to text, as the settings file keeps it.
    QString baudRateString() const;
    QString dataBitsString() const;
    QString parityString() const;
    QString stopBitsString() const;
    QString flowControlString() const;

    QString portName;
    int baudRate = 9600;
    int dataBits = 8;
    // 0 none, 1 odd, 2 even.
    int parity = 0;
    // 0 one stop bit, 2 two stop bits.
    int stopBits = 0;
    // 0 none, 1 hardware (RTS/CTS), 2 XON/XOFF.
    int flowControl = 0;
};

Q_DECLARE_METATYPE(RS232SettingsBase)

#endif // RS232SETTINGSBASE_H
