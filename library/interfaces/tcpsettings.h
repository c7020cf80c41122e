#ifndef TCPSETTINGS_H
#define TCPSETTINGS_H

#include "interfaces/abstractsettings.h"

#include <QString>

// The settings of a TCP device link.
class TcpSettings : public AbstractSettings
{
public:
    TcpSettings();
    TcpSettings(const TcpSettings &other);
    TcpSettings &operator=(const TcpSettings &other);
    ~TcpSettings() override;

    QString host;
    int port = 0;
};

#endif // TCPSETTINGS_H
