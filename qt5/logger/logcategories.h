#ifndef LOGCATEGORIES_H
#define LOGCATEGORIES_H

#include <QLoggingCategory>

// The program's logging categories. Records of "default" go to the day's
// main log file, every other category to a file of its own (log.<name>).
Q_DECLARE_LOGGING_CATEGORY(lcDefault) // "default", as plain qDebug and qWarning
Q_DECLARE_LOGGING_CATEGORY(lcProxy) // "proxy": the UTM proxy
Q_DECLARE_LOGGING_CATEGORY(lcPortExchange) // "port.exchange": device channel traffic
Q_DECLARE_LOGGING_CATEGORY(lcStomp) // "stomp": the STOMP client and worker
Q_DECLARE_LOGGING_CATEGORY(lcNolvo) // "nolvo": the maker API transport
Q_DECLARE_LOGGING_CATEGORY(lcBills) // "bills": cheques that could not be stored

#endif // LOGCATEGORIES_H
