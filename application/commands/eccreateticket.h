#ifndef ECCREATETICKET_H
#define ECCREATETICKET_H

#include "commands/extcommand.h"

#include <QDateTime>
#include <QString>

class TicketItem;

// A ticket row made on the server's word, for a waybill or an act: the
// document's local id, the verdict (1 accepted, 2 rejected, 3 repealed), its
// date and EGAIS's comment. The document itself is not looked for. Answers
// the new row's "localId".
class EcCreateTicket : public ExtCommand
{
public:
    ExtCommandResponse execute() override;
    void parseParams() override;

protected:
    // `docKey` names the parameter that holds the document's local id;
    // `docType` is the ticket's document type.
    EcCreateTicket(const QString &name, const QVariantMap &params, QObject *context,
                   const QString &docKey, int docType);

    // The stored row's id; 0 or less when it could not be stored.
    virtual int insertTicket(const TicketItem &ticket) = 0;

private:
    QString m_docKey;
    int m_docType;
    int m_docLocalId = 0;
    // Kept whole, so that a number outside the verdicts is refused rather
    // than cut to one of them.
    qint64 m_conclusionId = 0;
    QDateTime m_conclusionDate; // local time
    QString m_description;
};

#endif // ECCREATETICKET_H
