#ifndef COREINTERVALS_H
#define COREINTERVALS_H

#include <QtGlobal>

// The fixed pauses of the core and its controllers, which the settings file
// does not name. They are plain process-wide values so that a test can
// lower them before it builds the core; the program never changes them.
struct CoreIntervals
{
    // The news query of the core's news timer.
    static int newsMs;
    // A new pass of the document queue over everything still due.
    static int sendDocsMs;
    // The next document of a pass of the document queue.
    static int nextDocMs;
    // The queue of acts to load is given up when it has not moved for so long.
    static int actsQueueResetMs;
    // A stock-upload step whose answer has not come back for so long is
    // started again.
    static int storeUploadTimeoutMs;
    // The completion queries of organisations and products wait so long
    // after the last one.
    static int incompleteQuerySecs;
    // A stock query to the UTM is refused so soon after the last one.
    static int storeQueryGapSecs;

    // Puts every value back to the program's own; for tests.
    static void restoreDefaults();
};

#endif // COREINTERVALS_H
