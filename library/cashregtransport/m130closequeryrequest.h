#ifndef M130CLOSEQUERYREQUEST_H
#define M130CLOSEQUERYREQUEST_H

#include "cashregtransport/m130generalrequest.h"

// The answer to the register's request to close its cheque.
class M130CloseQueryRequest : public M130GeneralRequest
{
public:
    explicit M130CloseQueryRequest(bool allowed);

    QByteArray buildFrame() override;

    bool allowed() const { return m_allowed; }

private:
    bool m_allowed = false;
};

#endif // M130CLOSEQUERYREQUEST_H
