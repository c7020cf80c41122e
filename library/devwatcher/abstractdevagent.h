#ifndef ABSTRACTDEVAGENT_H
#define ABSTRACTDEVAGENT_H

#include "devwatcher/devevent.h"

// Looks once for one kind of device and tells what it sees.
class AbstractDevAgent
{
public:
    virtual ~AbstractDevAgent();

    virtual DevEvent probe() = 0;
};

#endif // ABSTRACTDEVAGENT_H
