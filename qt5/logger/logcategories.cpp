/*
 * The string, not the variable's name, is what filter rules and log file keys use.
 */
#include "logger/logcategories.h"

Q_LOGGING_CATEGORY(lcDefault, "default")
Q_LOGGING_CATEGORY(lcProxy, "proxy")
Q_LOGGING_CATEGORY(lcPortExchange, "port.exchange")
Q_LOGGING_CATEGORY(lcStomp, "stomp")
Q_LOGGING_CATEGORY(lcNolvo, "nolvo")
Q_LOGGING_CATEGORY(lcBills, "bills")
