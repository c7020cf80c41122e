#ifndef ABSTRACTSETTINGS_H
#define ABSTRACTSETTINGS_H

// The root of the device link settings. A channel is handed a pointer to it
// and checks the dynamic type for the record it needs (RS232SettingsBase for
// a serial line, TcpSettings for a TCP link).
class AbstractSettings
{
public:
    virtual ~AbstractSettings();
};

#endif // ABSTRACTSETTINGS_H
