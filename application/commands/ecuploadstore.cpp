/*
 * Puts the stored upload state back to its start and then asks the core to run the upload. The
 * stored state is also the guard against a second upload.
 */
#include "commands/ecuploadstore.h"

#include "commands/commandcontext.h"
#include "db/dbsettingscontroller.h"
#include "db/dbstorecontroller.h"

namespace {

// Stock upload states.
const int UploadStart = 4;
const int UploadFinished = 7;
const int UploadFailed = 14;

} // namespace

const QString EcUploadStore::Name = QStringLiteral("uploadStore");

EcUploadStore::EcUploadStore(const QVariantMap &params, QObject *context)
    : ExtCommand(Name, params, context)
{
}

ExtCommandResponse EcUploadStore::execute()
{
    parseParams();
    // Without the core nothing would run the upload: the state stays.
    CommandContext *context = core();
    if (!context) {
        setError(NoAccessToCoreRu);
        return m_response;
    }
    const int state = DbSettingsController().storeState();
    // While the state is 4, as this command leaves it, a repeated command is refused.
    if (state != UploadFinished && state != UploadFailed) {
        setError(QStringLiteral("Склад не готов к выгрузке"));
        return m_response;
    }
    // Written before the core is called, so a failed write starts nothing.
    if (!DbStoreController::setStoreState(UploadStart)) {
        setError(DatabaseUpdateError);
        return m_response;
    }
    context->resendStore();
    setResult({});
    return m_response;
}
