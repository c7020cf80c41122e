#include "main/sessionend.h"

// Windows ends a session through the window messages, which Qt's session
// management turns into the windows' close.
void quitWhenSessionEnds(TessarinMain *) { }
