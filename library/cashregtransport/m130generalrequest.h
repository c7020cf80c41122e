#ifndef M130GENERALREQUEST_H
#define M130GENERALREQUEST_H

#include "cashregtransport/m130regmessage.h"

#include <QDataStream>

#include <memory>

// A message from the computer to the register. Each request builds its
// data frame once, in its constructor, with the frame counter of that
// moment: data() is then the whole frame, and a frame sent again keeps its
// number. A frame that would be longer than maxFrameSize is not built: data
// stays empty and a warning is logged.
class M130GeneralRequest : public M130RegMessage
{
public:
    static const int maxFrameSize = 600;

    explicit M130GeneralRequest(quint8 command);
    ~M130GeneralRequest() override;

    // A little-endian writer at the end of data.
    virtual std::unique_ptr<QDataStream> stream();
    // The request writes its payload into data and runs this: data becomes
    // the frame, which is returned.
    virtual QByteArray buildFrame();
};

#endif // M130GENERALREQUEST_H
