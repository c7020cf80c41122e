/*
 * Takes the answer as good only if the four-byte short form matches.
 */
#include "cashregtransport/m130indicateresponse.h"

M130IndicateResponse::M130IndicateResponse(const QByteArray &data)
    : M130GeneralResponse(data, Indicate)
{
    M130IndicateResponse::parse();
}

void M130IndicateResponse::parse()
{
    checkShortAnswer();
}
