#ifndef GETUTMINFOREQUEST_H
#define GETUTMINFOREQUEST_H

#include "records/utminfo.h"
#include "requests/abstractrequest.h"

// Reads the UTM's home page: its version, the id of its RSA key
// ("FSRAR-RSA-" and digits), the FSRAR ID that the id ends with, and a date of
// each of its two certificates. Two layouts of the page are known: the older
// one with preformatted blocks, tried first, and the newer one with Russian
// labels.
class getUtmInfoRequest : public AbstractRequest
{
public:
    getUtmInfoRequest();

    // The UTM root.
    QString url() const override;
    UtmInfo utmInfo() const { return m_utmInfo; }

protected:
    void parseReply() override;
    // The newer layout; true when every part was found.
    virtual bool parseNewHomePage();

private:
    UtmInfo m_utmInfo;
};

#endif // GETUTMINFOREQUEST_H
