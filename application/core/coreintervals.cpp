/*
 * Keeps each default once, as a file-local constant that both initialises the static member and
 * restores it, so the two cannot drift apart. A new interval needs its line in restoreDefaults()
 * too, or a value changed by one test carries over into the next.
 */
#include "core/coreintervals.h"

namespace {

const int NewsMs = 1200000;
const int SendDocsMs = 1200000;
const int NextDocMs = 20000;
const int ActsQueueResetMs = 1200000;
const int StoreUploadTimeoutMs = 2400000;
// Seconds from here on, not milliseconds: 2400 is 40 minutes.
const int IncompleteQuerySecs = 2400;
const int StoreQueryGapSecs = 3600;

} // namespace

int CoreIntervals::newsMs = NewsMs;
int CoreIntervals::sendDocsMs = SendDocsMs;
int CoreIntervals::nextDocMs = NextDocMs;
int CoreIntervals::actsQueueResetMs = ActsQueueResetMs;
int CoreIntervals::storeUploadTimeoutMs = StoreUploadTimeoutMs;
int CoreIntervals::incompleteQuerySecs = IncompleteQuerySecs;
int CoreIntervals::storeQueryGapSecs = StoreQueryGapSecs;

void CoreIntervals::restoreDefaults()
{
    newsMs = NewsMs;
    sendDocsMs = SendDocsMs;
    nextDocMs = NextDocMs;
    actsQueueResetMs = ActsQueueResetMs;
    storeUploadTimeoutMs = StoreUploadTimeoutMs;
    incompleteQuerySecs = IncompleteQuerySecs;
    storeQueryGapSecs = StoreQueryGapSecs;
}
