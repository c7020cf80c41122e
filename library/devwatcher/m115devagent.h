#ifndef M115DEVAGENT_H
#define M115DEVAGENT_H

#include "devwatcher/abstractdevagent.h"

// The Mercury M115/185 register, which shows up as a USB serial port
// described MERCURY: connected on the first such port of the system's list,
// disconnected when there is none.
class M115DevAgent : public AbstractDevAgent
{
public:
    // The port is named by its system location, which is what the register's
    // channel opens.
    DevEvent probe() override;
};

#endif // M115DEVAGENT_H
