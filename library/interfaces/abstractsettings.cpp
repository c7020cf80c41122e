/*
 * Anchors the virtual destructor that makes settings polymorphic, as dynamic_cast requires.
 */
#include "interfaces/abstractsettings.h"

AbstractSettings::~AbstractSettings() = default;
