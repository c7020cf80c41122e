#include "requests/getrestsrequest.h"

#include "db/dbreportgroup.h"

#include <QElapsedTimer>
#include <QXmlStreamReader>

namespace {

// How long the reading of a reply may keep the thread's events waiting.
const qint64 SliceMs = 40;

} // namespace

GetRestsRequest::GetRestsRequest(const QVariantMap &parameters)
    : CommonUrlRequest(parameters)
{
}

void GetRestsRequest::parseReply()
{
    QXmlStreamReader reader;
    feedReply(reader);
    // A stock of ten thousand positions takes longer to read than the window
    // may stand still: its events run between slices of positions, as they
    // did while the reply was fetched. Nothing is stored yet at this point,
    // so no unit of work of the thread is open; what they do is not the
    // synchronisation's.
    QElapsedTimer slice;
    slice.start();
    m_store = Store::fromXml_v2WithPauses(reader, [&slice] {
        if (slice.elapsed() < SliceMs)
            return;
        DbReportGroup::handleEventsApart();
        slice.restart();
    });
    // The rest of the text is checked here, so that the whole reply is not
    // read a second time.
    readReplyToEnd(reader);
}
