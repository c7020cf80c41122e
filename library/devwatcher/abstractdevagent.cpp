/*
 * Anchors the agents' virtual destructor, letting owners delete through the base.
 */
#include "devwatcher/abstractdevagent.h"

AbstractDevAgent::~AbstractDevAgent() = default;
