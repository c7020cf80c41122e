#ifndef LOCALGUID_H
#define LOCALGUID_H

#include <QString>

// The maker's server knows this workstation's documents by local GUIDs: the
// terminal id and a document key, "<terminal id>_<key>".
namespace LocalGuid {

// The terminal id setting as it is now: the settings file is read again first.
quint64 terminalId();

// "<terminal id>_<key>" with the terminal id in decimal. A null text when the
// key is empty: a GUID without its key would name no document.
QString make(const QString &key);

// "<terminal id>_<rest>", also for an empty rest, for the GUIDs whose form
// the maker's server fixes whatever they hold.
QString withTerminalId(const QString &rest);

} // namespace LocalGuid

#endif // LOCALGUID_H
