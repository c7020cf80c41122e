#ifndef ECUPLOADFMARKS_H
#define ECUPLOADFMARKS_H

#include "commands/extcommand.h"

#include <QString>

// Hands the stored excise marks of one form B to the maker's API transport
// for upload. The reply has no verdict (status 0): the upload ends later.
class EcUploadFmarks : public ExtCommand
{
public:
    static const QString Name;

    EcUploadFmarks(const QVariantMap &params, QObject *context);

    ExtCommandResponse execute() override;
    void parseParams() override;

private:
    QString m_formBregId;
};

#endif // ECUPLOADFMARKS_H
