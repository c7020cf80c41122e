#ifndef ECSERVERTABLECOMMAND_H
#define ECSERVERTABLECOMMAND_H

#include "commands/extcommand.h"

#include <QString>

// A command about one stored document named by its family ("table": 0
// waybills, 1 acts) and its id on the maker's server ("srv_id").
class EcServerTableCommand : public ExtCommand
{
public:
    void parseParams() override;

protected:
    enum Table : int { Waybills = 0, Acts = 1 };

    using ExtCommand::ExtCommand;

    // False, with UnsupportedDocType naming the value received, for any
    // family but the two. The value is kept whole so that no other number
    // passes for one of them.
    bool checkTable();
    // False, with WrongParamValue, for a missing or non-positive "srv_id":
    // rows made on this workstation are stored with server id 0, and the
    // first of them must not be taken for the document the server names.
    bool checkSrvId();

    qint64 m_table = 0;
    qint64 m_srvId = 0;
};

#endif // ECSERVERTABLECOMMAND_H
