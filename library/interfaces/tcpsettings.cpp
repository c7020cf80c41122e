/*
 * Defines the defaulted special members of the TCP settings out of line.
 */
#include "interfaces/tcpsettings.h"

TcpSettings::TcpSettings() = default;

TcpSettings::TcpSettings(const TcpSettings &other) = default;

TcpSettings &TcpSettings::operator=(const TcpSettings &other) = default;

TcpSettings::~TcpSettings() = default;
