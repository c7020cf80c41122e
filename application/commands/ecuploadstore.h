#ifndef ECUPLOADSTORE_H
#define ECUPLOADSTORE_H

#include "commands/extcommand.h"

// Starts the stock upload to the maker's server anew, but only when the last
// one has ended (finished or failed): one under way is left alone.
class EcUploadStore : public ExtCommand
{
public:
    static const QString Name;

    EcUploadStore(const QVariantMap &params, QObject *context);

    ExtCommandResponse execute() override;
};

#endif // ECUPLOADSTORE_H
