#ifndef ECQUERYRELOAD_H
#define ECQUERYRELOAD_H

#include "commands/extcommand.h"

#include <QString>

class CommandContext;

// Has the maker's API transport load a document with that server id ("id")
// again. The reply says only that the reload was asked for: the document
// arrives later, outside the command.
class EcQueryReload : public ExtCommand
{
public:
    ExtCommandResponse execute() override;
    void parseParams() override;

protected:
    using ExtCommand::ExtCommand;

    virtual void reload(CommandContext &core, const QString &id) = 0;

private:
    QString m_id;
};

#endif // ECQUERYRELOAD_H
