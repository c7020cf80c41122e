#ifndef SERIALPORTLIST_H
#define SERIALPORTLIST_H

#include <QList>
#include <QString>

#include <functional>

// The serial ports the system lists, for the register finder and the device
// watcher. Pseudo-terminals never appear in the system's list, so tests give
// the list their own ports:
//
//     SerialPortList::setPorts({{pty.slavePath(), pty.slavePath(), "MERCURY"}});
//     ... run the code under test ...
//     SerialPortList::reset();
class SerialPortList
{
public:
    struct Port
    {
        QString name; // "ttyUSB0": what a channel opens (under /dev/)
        QString systemLocation; // "/dev/ttyUSB0"
        QString description; // the driver's or the device's own words
    };
    using Source = std::function<QList<Port>()>;

    // The ports, in the order the system lists them.
    static QList<Port> available();

    // Replaces the system's list, from any thread; an empty source restores it.
    static void setSource(Source source);
    // A fixed list in place of the system's.
    static void setPorts(const QList<Port> &ports);
    static void reset();
};

#endif // SERIALPORTLIST_H
