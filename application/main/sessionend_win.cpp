#include "main/sessionend.h"

// Windows ends a session through its session manager only, whose request
// the window takes itself.
void catchSessionEnd() { }

void quitWhenSessionEnds(TessarinMain *) { }
