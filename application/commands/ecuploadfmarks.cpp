/*
 * Confirms that the form B is in the stock, gathers its marks into one item and passes that to the
 * core for sending. A missing core or parameter ends the command before the stock is opened.
 */
#include "commands/ecuploadfmarks.h"

#include "commands/commandcontext.h"
#include "db/dbstorecontroller.h"
#include "records/fmarksitem.h"

const QString EcUploadFmarks::Name = QStringLiteral("uploadFmarks");

EcUploadFmarks::EcUploadFmarks(const QVariantMap &params, QObject *context)
    : ExtCommand(Name, params, context)
{
}

void EcUploadFmarks::parseParams()
{
    ExtCommand::parseParams();
    m_formBregId = data().value(QStringLiteral("formBregId")).toString();
}

ExtCommandResponse EcUploadFmarks::execute()
{
    parseParams();
    CommandContext *context = core();
    if (!context) {
        setError(NoAccessToCoreRu);
        return m_response;
    }
    if (m_formBregId.isEmpty()) {
        setError(QStringLiteral("Параметр formBregId не задан"));
        return m_response;
    }
    DbStoreController store;
    if (!store.hasPosition(m_formBregId)) {
        setError(QStringLiteral("Такой справки Б нет в остатках"));
        return m_response;
    }
    FMarksItem marks;
    marks.setFormBRegId(m_formBregId);
    marks.setMarks(store.loadMarksByFormB(m_formBregId));
    context->sendStoreFmarks(marks);
    // Neither setResult() nor setError() is called on this path, so the response keeps its initial
    // status.
    return m_response;
}
